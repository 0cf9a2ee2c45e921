#pragma once

#include <QFile>

#include <sodium.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The minisign file formats, shared by the launcher's verification, which reads them, and the
// release tool's signer, which writes them, so that the two cannot drift apart.
namespace platform::minisign {

inline constexpr std::size_t kAlgorithmBytes = 2;
inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kPublicKeyBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
inline constexpr std::size_t kSignatureBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES;

using KeyId = std::array<unsigned char, kKeyIdBytes>;
using Ed25519Signature = std::array<unsigned char, crypto_sign_BYTES>;
// What a prehashed ("ED") signature signs, which is the BLAKE2b-512 of the file.
using Prehash = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

// Starts libsodium once. Throws core::Error when it cannot.
void ensureSodium();

// The bytes of a base64 line, or none when the line is not entirely base64.
std::vector<unsigned char> decodeBase64(std::string_view text);

// minisign shows key ids as the little-endian 64-bit number in upper-case hex.
std::string keyIdText(const KeyId& id);

// The text without the blanks and line ends around it.
std::string_view trimmed(std::string_view text);

// Opens the file for reading, or throws core::Error naming it.
void openForReading(QFile& file);

// The hash of an open file, read from its start in pieces.
Prehash blake2b512(QFile& opened);

// The bytes of a signature of file, and of its trusted comment, that the global signature covers.
std::vector<unsigned char> globallySigned(const Ed25519Signature& fileSignature, const std::string& trustedComment);

} // namespace platform::minisign
