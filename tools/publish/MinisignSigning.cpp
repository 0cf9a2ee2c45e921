#include "tools/publish/MinisignSigning.h"

#include "core/Error.h"
#include "platform/MinisignFormat.h"
#include "platform/SecretWipe.h"

#include <QFile>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace publish {

namespace {

using namespace platform::minisign;
using core::Error;
using platform::SecretWipe;

constexpr std::size_t kSecretKeyBytes = crypto_sign_SECRETKEYBYTES;
constexpr std::size_t kChecksumBytes = crypto_generichash_BYTES;
constexpr std::size_t kSaltBytes = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
// A secret key file encrypts the key id, the secret key and their checksum.
constexpr std::size_t kKeyMaterialBytes = kKeyIdBytes + kSecretKeyBytes + kChecksumBytes;
// The file holds the signature, key derivation and checksum algorithms, the salt, opslimit and
// memlimit, and then the key material.
constexpr std::size_t kSecretKeyFileBytes = 3 * kAlgorithmBytes + kSaltBytes + 8 + 8 + kKeyMaterialBytes;

using SecretKeyBytes = std::array<unsigned char, kSecretKeyBytes>;

// The key is neither copied nor moved, so that it exists only where it is declared and is wiped there.
struct SecretKey
{
    // Takes decrypted key material, which holds the key id followed by the key.
    explicit SecretKey(const unsigned char* material)
    {
        std::copy_n(material, kKeyIdBytes, keyId.begin());
        std::copy_n(material + kKeyIdBytes, kSecretKeyBytes, key.begin());
    }

    KeyId keyId{};
    SecretKeyBytes key{};
    const SecretWipe<SecretKeyBytes> keyWipe{key};
};

// Keeps a secret's pages out of swap while it lives. Unlocking also zeroes the bytes, and the
// buffer's own SecretWipe then does so again.
class LockedInMemory final
{
public:
    explicit LockedInMemory(std::span<unsigned char> bytes) : m_bytes(bytes)
    {
        sodium_mlock(m_bytes.data(), m_bytes.size());
    }
    ~LockedInMemory() { sodium_munlock(m_bytes.data(), m_bytes.size()); }
    LockedInMemory(const LockedInMemory&) = delete;
    LockedInMemory& operator=(const LockedInMemory&) = delete;

private:
    std::span<unsigned char> m_bytes;
};

// Returns the comment followed by the base64 of bytes on a line of its own. The text gets its full
// size at once, because a string that grows leaves copies of a secret key behind in freed memory.
std::string withBase64Line(std::string_view comment, const unsigned char* bytes, std::size_t size)
{
    const std::size_t encoded = sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL);
    std::string text(comment.size() + encoded, '\0');
    std::copy(comment.begin(), comment.end(), text.begin());
    sodium_bin2base64(text.data() + comment.size(), encoded, bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.back() = '\n'; // replaces the terminating zero
    return text;
}

std::uint64_t littleEndian64(const unsigned char* bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 8; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

// The checksum covers the signature algorithm, key id and secret key, as minisign checks a
// decrypted key.
std::array<unsigned char, kChecksumBytes> secretKeyChecksum(const unsigned char* keyIdAndKey)
{
    std::array<unsigned char, kChecksumBytes> checksum{};
    crypto_generichash_state state;
    if (crypto_generichash_init(&state, nullptr, 0, checksum.size()) != 0 ||
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), kAlgorithmBytes) != 0 ||
        crypto_generichash_update(&state, keyIdAndKey, kKeyIdBytes + kSecretKeyBytes) != 0 ||
        crypto_generichash_final(&state, checksum.data(), checksum.size()) != 0)
        throw core::Error("crypto_generichash failed");
    return checksum;
}

// Whether an Ed25519 secret key (its seed, then its public key) is whole: the seed makes the
// public key it carries.
bool isWhole(const unsigned char* secretKey)
{
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> remade{};
    const SecretWipe wipeRemade(remade);
    return crypto_sign_seed_keypair(publicKey.data(), remade.data(), secretKey) == 0 &&
           sodium_memcmp(publicKey.data(), secretKey + crypto_sign_SEEDBYTES, publicKey.size()) == 0;
}

SecretKey parseSecretKey(const std::string& text, const std::string& password)
{
    const std::size_t lineEnd = text.find('\n');
    std::vector<unsigned char> bytes = decodeBase64(
        trimmed(lineEnd == std::string::npos ? std::string_view() : std::string_view(text).substr(lineEnd)));
    const SecretWipe wipeBytes(bytes);
    if (bytes.size() != kSecretKeyFileBytes)
        throw core::Error("Malformed secret key: not the base64 of a minisign secret key");
    const LockedInMemory locked(bytes);
    const std::string_view algorithms(reinterpret_cast<const char*>(bytes.data()), 3 * kAlgorithmBytes);
    const unsigned char* const salt = bytes.data() + 3 * kAlgorithmBytes;
    unsigned char* const material = bytes.data() + kSecretKeyFileBytes - kKeyMaterialBytes;
    if (algorithms.substr(0, 2) != "Ed" || algorithms.substr(4, 2) != "B2")
        throw core::Error("Malformed secret key: unsupported algorithm");
    const bool encrypted = algorithms.substr(2, 2) == "Sc";
    if (encrypted) {
        std::array<unsigned char, kKeyMaterialBytes> stream{};
        const SecretWipe wipeStream(stream);
        const bool derived =
            crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(), salt,
                                               littleEndian64(salt + kSaltBytes),
                                               std::size_t(littleEndian64(salt + kSaltBytes + 8))) == 0;
        for (std::size_t i = 0; i < stream.size(); ++i)
            material[i] ^= stream[i];
        if (!derived)
            throw core::Error("Cannot derive the secret key's encryption key: out of memory");
    } else if (algorithms.substr(2, 2) != std::string_view("\0\0", 2)) {
        throw core::Error("Malformed secret key: unsupported key derivation");
    }
    const auto checksum = secretKeyChecksum(material);
    const unsigned char* const stored = material + kKeyIdBytes + kSecretKeyBytes;
    // minisign leaves the checksum of a key it does not encrypt all zeros and never checks it;
    // such a key is taken when its secret half still makes its public half.
    const bool unencryptedWithoutChecksum =
        !encrypted && sodium_is_zero(stored, checksum.size()) && isWhole(material + kKeyIdBytes);
    if (sodium_memcmp(checksum.data(), stored, checksum.size()) != 0 && !unencryptedWithoutChecksum)
        throw core::Error("Wrong password for the secret key, or a damaged key");
    return SecretKey(material);
}

Ed25519Signature signDetached(const unsigned char* message, std::size_t size, const SecretKey& key)
{
    Ed25519Signature signature{};
    if (crypto_sign_detached(signature.data(), nullptr, message, size, key.key.data()) != 0)
        throw core::Error("crypto_sign_detached failed");
    return signature;
}

} // namespace

MinisignKeyPair generateMinisignKey()
{
    ensureSodium();
    std::array<unsigned char, kSecretKeyFileBytes> secret{};
    const SecretWipe wipeSecret(secret);
    const LockedInMemory locked(secret);
    // The key derivation algorithm stays zero, so the key is stored unencrypted, as "minisign -W"
    // does.
    std::copy_n("Ed", 2, secret.begin());
    std::copy_n("B2", 2, secret.begin() + 2 * kAlgorithmBytes);
    unsigned char* const material = secret.data() + kSecretKeyFileBytes - kKeyMaterialBytes;
    randombytes_buf(material, kKeyIdBytes);
    std::array<unsigned char, kPublicKeyBytes> publicKey{'E', 'd'};
    std::copy_n(material, kKeyIdBytes, publicKey.begin() + kAlgorithmBytes);
    if (crypto_sign_keypair(publicKey.data() + kAlgorithmBytes + kKeyIdBytes, material + kKeyIdBytes) != 0)
        throw core::Error("crypto_sign_keypair failed");
    const auto checksum = secretKeyChecksum(material);
    std::copy(checksum.begin(), checksum.end(), material + kKeyIdBytes + kSecretKeyBytes);

    KeyId keyId{};
    std::copy_n(material, kKeyIdBytes, keyId.begin());
    return {withBase64Line("untrusted comment: minisign public key " + keyIdText(keyId) + "\n", publicKey.data(),
                           publicKey.size()),
            withBase64Line("untrusted comment: minisign secret key\n", secret.data(), secret.size())};
}

std::string signMinisign(const std::string& secretKeyFile, const std::string& password, const QString& file,
                         const std::string& trustedComment)
{
    ensureSodium();
    if (trustedComment.find_first_of("\r\n") != std::string::npos)
        throw core::Error("A trusted comment is one line");
    const SecretKey key = parseSecretKey(secretKeyFile, password);
    std::array<unsigned char, kSignatureBytes> signature{'E', 'D'};
    std::copy(key.keyId.begin(), key.keyId.end(), signature.begin() + kAlgorithmBytes);
    QFile opened(file);
    openForReading(opened);
    const auto digest = blake2b512(opened);
    const auto fileSignature = signDetached(digest.data(), digest.size(), key);
    std::copy(fileSignature.begin(), fileSignature.end(), signature.begin() + kAlgorithmBytes + kKeyIdBytes);
    const std::vector<unsigned char> global = globallySigned(fileSignature, trustedComment);
    const auto globalSignature = signDetached(global.data(), global.size(), key);
    return withBase64Line("untrusted comment: signature from minisign secret key\n", signature.data(),
                          signature.size()) +
           withBase64Line("trusted comment: " + trustedComment + "\n", globalSignature.data(), globalSignature.size());
}

} // namespace publish
