#include "platform/Signature.h"

#include "platform/Error.h"
#include "platform/SecretWipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES;
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::size_t kSecretKeyBytes = crypto_sign_SECRETKEYBYTES;
constexpr std::size_t kChecksumBytes = crypto_generichash_BYTES;
constexpr std::size_t kSaltBytes = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
// What a secret key file encrypts: key id, secret key and their checksum.
constexpr std::size_t kKeyMaterialBytes = kKeyIdBytes + kSecretKeyBytes + kChecksumBytes;
// Signature, key derivation and checksum algorithms, salt, opslimit and memlimit, key material.
constexpr std::size_t kSecretKeyFileBytes = 3 * kAlgorithmBytes + kSaltBytes + 8 + 8 + kKeyMaterialBytes;

using KeyId = std::array<unsigned char, kKeyIdBytes>;

struct PublicKey
{
    KeyId keyId{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct SignatureFile
{
    bool prehashed = true;
    KeyId keyId{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trustedComment;
    std::array<unsigned char, crypto_sign_BYTES> globalSignature{};
};

void ensureSodium()
{
    // sodium_init answers 1 when already done; only a negative answer is a failure.
    static const bool ready = [] {
        if (sodium_init() < 0)
            throw Error("sodium_init failed");
        return true;
    }();
    (void)ready;
}

std::vector<unsigned char> decodeBase64(std::string_view text)
{
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // Without an end pointer libsodium refuses any byte that is not part of the encoding.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        length = 0;
    // The same buffer either way, so that a caller's SecretWipe also reaches what a failed
    // decoding of a secret key left in it.
    bytes.resize(length);
    return bytes;
}

// minisign shows key ids as the little-endian 64-bit number in upper-case hex.
std::string keyIdText(const KeyId& id)
{
    std::string text;
    for (std::size_t i = id.size(); i-- > 0;) {
        std::array<char, 3> pair{};
        std::snprintf(pair.data(), pair.size(), "%02X", static_cast<unsigned>(id[i]));
        text += pair.data();
    }
    return text;
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

PublicKey parsePublicKey(const std::string& text)
{
    const std::vector<unsigned char> bytes = decodeBase64(trimmed(text));
    if (bytes.size() != kPublicKeyBytes)
        throw Error("Malformed public key: not the base64 of a minisign public key");
    if (bytes[0] != 'E' || bytes[1] != 'd')
        throw Error("Malformed public key: unsupported algorithm");
    PublicKey key;
    std::copy_n(bytes.begin() + kAlgorithmBytes, kKeyIdBytes, key.keyId.begin());
    std::copy_n(bytes.begin() + kAlgorithmBytes + kKeyIdBytes, key.key.size(), key.key.begin());
    return key;
}

SignatureFile parseSignature(const std::string& text)
{
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.size() != 4)
        throw Error("Malformed signature: expected 4 lines, found " + std::to_string(lines.size()));

    constexpr std::string_view untrustedPrefix = "untrusted comment: ";
    constexpr std::string_view trustedPrefix = "trusted comment: ";
    if (!lines[0].starts_with(untrustedPrefix))
        throw Error("Malformed signature: the first line is not an untrusted comment");
    if (!lines[2].starts_with(trustedPrefix))
        throw Error("Malformed signature: the third line is not a trusted comment");

    const std::vector<unsigned char> signature = decodeBase64(lines[1]);
    if (signature.size() != kSignatureBytes)
        throw Error("Malformed signature: the signature line is not a minisign signature");
    SignatureFile parsed;
    if (signature[0] == 'E' && signature[1] == 'D')
        parsed.prehashed = true;
    else if (signature[0] == 'E' && signature[1] == 'd')
        parsed.prehashed = false;
    else
        throw Error("Malformed signature: unsupported algorithm");
    std::copy_n(signature.begin() + kAlgorithmBytes, kKeyIdBytes, parsed.keyId.begin());
    std::copy_n(signature.begin() + kAlgorithmBytes + kKeyIdBytes, parsed.signature.size(), parsed.signature.begin());

    parsed.trustedComment = std::string(lines[2].substr(trustedPrefix.size()));
    const std::vector<unsigned char> global = decodeBase64(lines[3]);
    if (global.size() != parsed.globalSignature.size())
        throw Error("Malformed signature: the trusted comment's signature line is not a signature");
    std::copy(global.begin(), global.end(), parsed.globalSignature.begin());
    return parsed;
}

// Reads an open file from its start; reads are checked to the last byte.
class OpenedFile final
{
public:
    explicit OpenedFile(QFile& file) : m_file(file), m_name(QDir::toNativeSeparators(file.fileName()).toStdString())
    {
        if (!m_file.seek(0))
            throw Error("Cannot read " + m_name + ": " + m_file.errorString().toStdString());
    }

    // Bytes read into buffer, 0 at the end of the file.
    std::size_t read(std::vector<unsigned char>& buffer)
    {
        const qint64 got = m_file.read(reinterpret_cast<char*>(buffer.data()), qint64(buffer.size()));
        if (got < 0)
            throw Error("Cannot read " + m_name + ": " + m_file.errorString().toStdString());
        return std::size_t(got);
    }

    // Legacy signatures cover the file itself, and Ed25519 needs the whole message at once; a
    // read-only mapping lets the system page it through instead of copying it onto our heap.
    std::basic_string_view<unsigned char> map()
    {
        if (m_file.size() == 0)
            return {};
        const uchar* data = m_file.map(0, m_file.size());
        if (!data)
            throw Error("Cannot read " + m_name + ": " + m_file.errorString().toStdString());
        return {data, std::size_t(m_file.size())};
    }

private:
    QFile& m_file;
    std::string m_name;
};

std::array<unsigned char, crypto_generichash_BYTES_MAX> blake2b512(QFile& opened)
{
    OpenedFile file(opened);
    crypto_generichash_state state;
    if (crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX) != 0)
        throw Error("crypto_generichash_init failed");
    std::vector<unsigned char> buffer(kReadBytes);
    while (const std::size_t got = file.read(buffer)) {
        if (crypto_generichash_update(&state, buffer.data(), got) != 0)
            throw Error("crypto_generichash_update failed");
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    if (crypto_generichash_final(&state, digest.data(), digest.size()) != 0)
        throw Error("crypto_generichash_final failed");
    return digest;
}

bool fileSignatureVerifies(const SignatureFile& signature, const PublicKey& key, QFile& opened)
{
    if (signature.prehashed) {
        const auto digest = blake2b512(opened);
        return crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) ==
               0;
    }
    OpenedFile file(opened);
    const auto contents = file.map();
    return crypto_sign_verify_detached(signature.signature.data(), contents.data(), contents.size(), key.key.data()) ==
           0;
}

// Opens the file for reading, or throws naming it.
void openForReading(QFile& file)
{
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Error("Cannot open " + QDir::toNativeSeparators(file.fileName()).toStdString() + ": " +
                    file.errorString().toStdString());
}

using SecretKeyBytes = std::array<unsigned char, kSecretKeyBytes>;

// Neither copied nor moved: the key exists once, where it is declared, and is wiped there.
struct SecretKey
{
    // From decrypted key material: the key id, then the key.
    explicit SecretKey(const unsigned char* material)
    {
        std::copy_n(material, kKeyIdBytes, keyId.begin());
        std::copy_n(material + kKeyIdBytes, kSecretKeyBytes, key.begin());
    }

    KeyId keyId{};
    SecretKeyBytes key{};
    const SecretWipe<SecretKeyBytes> keyWipe{key};
};

// Keeps a secret's pages out of swap while it lives. Unlocking zeroes the bytes too, which the
// buffer's own SecretWipe does again.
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

// A comment, then the base64 of bytes on a line of its own. Sized whole at first, so that a
// secret key's text leaves no copy behind in memory freed while growing.
std::string withBase64Line(std::string_view comment, const unsigned char* bytes, std::size_t size)
{
    const std::size_t encoded = sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL);
    std::string text(comment.size() + encoded, '\0');
    std::copy(comment.begin(), comment.end(), text.begin());
    sodium_bin2base64(text.data() + comment.size(), encoded, bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.back() = '\n'; // in place of the terminating zero
    return text;
}

std::uint64_t littleEndian64(const unsigned char* bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 8; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

// Over the signature algorithm, key id and secret key, as minisign checks a decrypted key.
std::array<unsigned char, kChecksumBytes> secretKeyChecksum(const unsigned char* keyIdAndKey)
{
    std::array<unsigned char, kChecksumBytes> checksum{};
    crypto_generichash_state state;
    if (crypto_generichash_init(&state, nullptr, 0, checksum.size()) != 0 ||
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), kAlgorithmBytes) != 0 ||
        crypto_generichash_update(&state, keyIdAndKey, kKeyIdBytes + kSecretKeyBytes) != 0 ||
        crypto_generichash_final(&state, checksum.data(), checksum.size()) != 0)
        throw Error("crypto_generichash failed");
    return checksum;
}

SecretKey parseSecretKey(const std::string& text, const std::string& password)
{
    const std::size_t lineEnd = text.find('\n');
    std::vector<unsigned char> bytes = decodeBase64(
        trimmed(lineEnd == std::string::npos ? std::string_view() : std::string_view(text).substr(lineEnd)));
    const SecretWipe wipeBytes(bytes);
    if (bytes.size() != kSecretKeyFileBytes)
        throw Error("Malformed secret key: not the base64 of a minisign secret key");
    const LockedInMemory locked(bytes);
    const std::string_view algorithms(reinterpret_cast<const char*>(bytes.data()), 3 * kAlgorithmBytes);
    const unsigned char* const salt = bytes.data() + 3 * kAlgorithmBytes;
    unsigned char* const material = bytes.data() + kSecretKeyFileBytes - kKeyMaterialBytes;
    if (algorithms.substr(0, 2) != "Ed" || algorithms.substr(4, 2) != "B2")
        throw Error("Malformed secret key: unsupported algorithm");
    if (algorithms.substr(2, 2) == "Sc") {
        std::array<unsigned char, kKeyMaterialBytes> stream{};
        const SecretWipe wipeStream(stream);
        const bool derived =
            crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(), salt,
                                               littleEndian64(salt + kSaltBytes),
                                               std::size_t(littleEndian64(salt + kSaltBytes + 8))) == 0;
        for (std::size_t i = 0; i < stream.size(); ++i)
            material[i] ^= stream[i];
        if (!derived)
            throw Error("Cannot derive the secret key's encryption key: out of memory");
    } else if (algorithms.substr(2, 2) != std::string_view("\0\0", 2)) {
        throw Error("Malformed secret key: unsupported key derivation");
    }
    const auto checksum = secretKeyChecksum(material);
    if (sodium_memcmp(checksum.data(), material + kKeyIdBytes + kSecretKeyBytes, checksum.size()) != 0)
        throw Error("Wrong password for the secret key, or a damaged key");
    return SecretKey(material);
}

std::array<unsigned char, crypto_sign_BYTES> signDetached(const unsigned char* message, std::size_t size,
                                                          const SecretKey& key)
{
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    if (crypto_sign_detached(signature.data(), nullptr, message, size, key.key.data()) != 0)
        throw Error("crypto_sign_detached failed");
    return signature;
}

// The bytes of a signature of file, and of its trusted comment, that verifyMinisign checks.
std::vector<unsigned char> globallySigned(const std::array<unsigned char, crypto_sign_BYTES>& fileSignature,
                                          const std::string& trustedComment)
{
    std::vector<unsigned char> global(fileSignature.begin(), fileSignature.end());
    global.insert(global.end(), trustedComment.begin(), trustedComment.end());
    return global;
}

} // namespace

bool isMinisignPublicKey(const std::string& publicKey)
{
    try {
        parsePublicKey(publicKey);
    } catch (const Error&) {
        return false;
    }
    return true;
}

std::string unverifiedTrustedComment(const std::string& signatureText)
{
    ensureSodium();
    return parseSignature(signatureText).trustedComment;
}

std::string verifyMinisign(const std::string& publicKey, const QString& path, const std::string& signatureText)
{
    QFile file(path);
    openForReading(file);
    return verifyMinisign(publicKey, file, signatureText);
}

std::string verifyMinisign(const std::string& publicKey, QFile& file, const std::string& signatureText)
{
    ensureSodium();
    const PublicKey key = parsePublicKey(publicKey);
    const SignatureFile signature = parseSignature(signatureText);
    if (signature.keyId != key.keyId)
        throw Error("Signature made with another key (key id " + keyIdText(signature.keyId) + ", expected " +
                    keyIdText(key.keyId) + ")");

    if (!fileSignatureVerifies(signature, key, file))
        throw Error("Signature verification failed: " + QFileInfo(file.fileName()).fileName().toStdString() +
                    " is not what was signed");

    // The trusted comment is signed together with the file's signature.
    const std::vector<unsigned char> global = globallySigned(signature.signature, signature.trustedComment);
    if (crypto_sign_verify_detached(signature.globalSignature.data(), global.data(), global.size(), key.key.data()) !=
        0)
        throw Error("Signature verification failed: the trusted comment was altered");
    return signature.trustedComment;
}

MinisignKeyPair generateMinisignKey()
{
    ensureSodium();
    std::array<unsigned char, kSecretKeyFileBytes> secret{};
    const SecretWipe wipeSecret(secret);
    const LockedInMemory locked(secret);
    // The key derivation algorithm stays zero: the key is stored as it is, as "minisign -W" does.
    std::copy_n("Ed", 2, secret.begin());
    std::copy_n("B2", 2, secret.begin() + 2 * kAlgorithmBytes);
    unsigned char* const material = secret.data() + kSecretKeyFileBytes - kKeyMaterialBytes;
    randombytes_buf(material, kKeyIdBytes);
    std::array<unsigned char, kPublicKeyBytes> publicKey{'E', 'd'};
    std::copy_n(material, kKeyIdBytes, publicKey.begin() + kAlgorithmBytes);
    if (crypto_sign_keypair(publicKey.data() + kAlgorithmBytes + kKeyIdBytes, material + kKeyIdBytes) != 0)
        throw Error("crypto_sign_keypair failed");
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
        throw Error("A trusted comment is one line");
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

} // namespace platform
