/*
 * Checks minisign signatures of files, with libsodium doing the Ed25519 and BLAKE2b work.
 * verifyMinisign parses the key line and the signature text, compares their key ids, checks the
 * signature of the file and then the global signature that covers the trusted comment. Each stage
 * throws core::Error when it fails, so the comment is returned only after both signatures have
 * passed. The parsers turn text into fixed-size arrays first, which lets the later steps work
 * without checking lengths again.
 */
#include "platform/Signature.h"

#include "core/Error.h"
#include "platform/MinisignFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

namespace platform {

namespace {

using namespace minisign;

constexpr std::size_t kReadBytes = 64 * 1024;

struct PublicKey
{
    KeyId keyId{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// The decoded signature text. The untrusted comment is checked for its prefix but not kept,
// because neither signature covers it.
struct SignatureFile
{
    bool prehashed = true;
    KeyId keyId{};
    Ed25519Signature signature{};
    std::string trustedComment;
    Ed25519Signature globalSignature{};
};

PublicKey parsePublicKey(const std::string& text)
{
    const std::vector<unsigned char> bytes = decodeBase64(trimmed(text));
    // decodeBase64 returns nothing for text it cannot decode, so this one check catches bad base64
    // as well as a wrong length. It also keeps the fixed offsets below inside the buffer.
    if (bytes.size() != kPublicKeyBytes)
        throw core::Error("Malformed public key: not the base64 of a minisign public key");
    // A key is marked "Ed" whichever kind of signature it checks; "ED" is accepted only in
    // signatures.
    if (bytes[0] != 'E' || bytes[1] != 'd')
        throw core::Error("Malformed public key: unsupported algorithm");
    PublicKey key;
    std::copy_n(bytes.begin() + kAlgorithmBytes, kKeyIdBytes, key.keyId.begin());
    std::copy_n(bytes.begin() + kAlgorithmBytes + kKeyIdBytes, key.key.size(), key.key.begin());
    return key;
}

SignatureFile parseSignature(const std::string& text)
{
    // These views point into text, so the trusted comment is copied into a string before
    // returning.
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        // A final newline leaves rest empty and adds no line: "a\r\nb\n" gives just "a" and "b".
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // Extra newlines at the end do add empty lines, which are dropped here before the count. An
    // empty line further up still counts.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.size() != 4)
        throw core::Error("Malformed signature: expected 4 lines, found " + std::to_string(lines.size()));

    constexpr std::string_view untrustedPrefix = "untrusted comment: ";
    constexpr std::string_view trustedPrefix = "trusted comment: ";
    if (!lines[0].starts_with(untrustedPrefix))
        throw core::Error("Malformed signature: the first line is not an untrusted comment");
    if (!lines[2].starts_with(trustedPrefix))
        throw core::Error("Malformed signature: the third line is not a trusted comment");

    const std::vector<unsigned char> signature = decodeBase64(lines[1]);
    if (signature.size() != kSignatureBytes)
        throw core::Error("Malformed signature: the signature line is not a minisign signature");
    SignatureFile parsed;
    // The second letter's case picks what was signed: "ED" the digest of the file, "Ed" the file's
    // own bytes.
    if (signature[0] == 'E' && signature[1] == 'D')
        parsed.prehashed = true;
    else if (signature[0] == 'E' && signature[1] == 'd')
        parsed.prehashed = false;
    else
        throw core::Error("Malformed signature: unsupported algorithm");
    std::copy_n(signature.begin() + kAlgorithmBytes, kKeyIdBytes, parsed.keyId.begin());
    std::copy_n(signature.begin() + kAlgorithmBytes + kKeyIdBytes, parsed.signature.size(), parsed.signature.begin());

    parsed.trustedComment = std::string(lines[2].substr(trustedPrefix.size()));
    const std::vector<unsigned char> global = decodeBase64(lines[3]);
    // This line holds a bare signature with no algorithm or key id before it, so nothing is
    // skipped when copying.
    if (global.size() != parsed.globalSignature.size())
        throw core::Error("Malformed signature: the trusted comment's signature line is not a signature");
    std::copy(global.begin(), global.end(), parsed.globalSignature.begin());
    return parsed;
}

// Reads an open file from its start. Every read is checked to the last byte.
class OpenedFile final
{
public:
    // Keeps a reference, so the QFile must outlive this object. Seeking to the start makes the
    // check cover the whole file even when the caller has already read from it.
    explicit OpenedFile(QFile& file) : m_file(file), m_name(QDir::toNativeSeparators(file.fileName()).toStdString())
    {
        if (!m_file.seek(0))
            throw core::Error("Cannot read " + m_name + ": " + m_file.errorString().toStdString());
    }

    // Reads into buffer and returns the number of bytes read, or 0 at the end of the file.
    std::size_t read(std::vector<unsigned char>& buffer)
    {
        const qint64 got = m_file.read(reinterpret_cast<char*>(buffer.data()), qint64(buffer.size()));
        // Must come before the cast, which would turn -1 into a huge byte count.
        if (got < 0)
            throw core::Error("Cannot read " + m_name + ": " + m_file.errorString().toStdString());
        return std::size_t(got);
    }

    // Legacy signatures cover the file itself, and Ed25519 needs the whole message at once. A
    // read-only mapping lets the system page the file through instead of copying it onto our heap.
    std::basic_string_view<unsigned char> map()
    {
        // An empty file cannot be mapped, but it can be signed, so it yields an empty message
        // instead of an error.
        if (m_file.size() == 0)
            return {};
        // The mapping belongs to the QFile and lasts until that is destroyed or opened anew, so
        // the view must not be used after that.
        const uchar* data = m_file.map(0, m_file.size());
        if (!data)
            throw core::Error("Cannot read " + m_name + ": " + m_file.errorString().toStdString());
        return {data, std::size_t(m_file.size())};
    }

private:
    QFile& m_file;
    std::string m_name;
};

// Returns false when the signature does not match and throws when the file cannot be read, so the
// two are reported differently.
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

} // namespace

namespace minisign {

// The static is initialised once, even with several threads calling. If the lambda throws, it
// stays uninitialised and the next call tries again.
void ensureSodium()
{
    // sodium_init returns 1 when it has already run, so only a negative result is a failure.
    static const bool ready = [] {
        if (sodium_init() < 0)
            throw core::Error("sodium_init failed");
        return true;
    }();
    (void)ready;
}

std::vector<unsigned char> decodeBase64(std::string_view text)
{
    // Room for three bytes per four characters, plus three for a remainder: 56 characters get 45
    // bytes, of which at most 42 are used.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // Without an end pointer libsodium refuses any byte that is not part of the encoding.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        length = 0;
    // Return the same buffer whether decoding worked or not, so that a caller's SecretWipe also
    // reaches what a failed decoding of a secret key left in it.
    bytes.resize(length);
    return bytes;
}

// Prints the last byte first, as the hex of a little-endian number: an id of bytes 01 02 up to 08
// reads "0807060504030201".
std::string keyIdText(const KeyId& id)
{
    std::string text;
    // The test runs before the decrement, so index 0 is still visited and the unsigned counter
    // never wraps inside the body.
    for (std::size_t i = id.size(); i-- > 0;) {
        std::array<char, 3> pair{};
        std::snprintf(pair.data(), pair.size(), "%02X", static_cast<unsigned>(id[i]));
        text += pair.data();
    }
    return text;
}

// Returns a view into the caller's text, which must outlive it. Blanks inside the text stay.
std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

void openForReading(QFile& file)
{
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw core::Error("Cannot open " + QDir::toNativeSeparators(file.fileName()).toStdString() + ": " +
                          file.errorString().toStdString());
}

// Feeds the file to the hash in pieces, so memory use does not grow with its size. A read of 0
// bytes ends the loop; a failed read throws, so a partial digest is never returned.
Prehash blake2b512(QFile& opened)
{
    OpenedFile file(opened);
    crypto_generichash_state state;
    if (crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX) != 0)
        throw core::Error("crypto_generichash_init failed");
    std::vector<unsigned char> buffer(kReadBytes);
    while (const std::size_t got = file.read(buffer)) {
        if (crypto_generichash_update(&state, buffer.data(), got) != 0)
            throw core::Error("crypto_generichash_update failed");
    }
    Prehash digest{};
    if (crypto_generichash_final(&state, digest.data(), digest.size()) != 0)
        throw core::Error("crypto_generichash_final failed");
    return digest;
}

// Joins the raw signature and the comment without its "trusted comment: " prefix: 64 bytes and
// "hello" give 69. Including the signature ties the comment to this one file signature.
std::vector<unsigned char> globallySigned(const Ed25519Signature& fileSignature, const std::string& trustedComment)
{
    std::vector<unsigned char> global(fileSignature.begin(), fileSignature.end());
    global.insert(global.end(), trustedComment.begin(), trustedComment.end());
    return global;
}

} // namespace minisign

// Runs the real parser and drops its result, so the answer cannot differ from what verifyMinisign
// accepts. It tells only that the form is right.
bool isMinisignPublicKey(const std::string& publicKey)
{
    try {
        parsePublicKey(publicKey);
    } catch (const core::Error&) {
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
    // Comparing ids before touching the file gives a clear message for a wrong key without reading
    // anything. Matching ids prove nothing yet; the signatures decide.
    if (signature.keyId != key.keyId)
        throw core::Error("Signature made with another key (key id " + keyIdText(signature.keyId) + ", expected " +
                          keyIdText(key.keyId) + ")");

    if (!fileSignatureVerifies(signature, key, file))
        throw core::Error("Signature verification failed: " + QFileInfo(file.fileName()).fileName().toStdString() +
                          " is not what was signed");

    // The trusted comment is signed together with the file's signature.
    const std::vector<unsigned char> global = globallySigned(signature.signature, signature.trustedComment);
    if (crypto_sign_verify_detached(signature.globalSignature.data(), global.data(), global.size(), key.key.data()) !=
        0)
        throw core::Error("Signature verification failed: the trusted comment was altered");
    return signature.trustedComment;
}

} // namespace platform
