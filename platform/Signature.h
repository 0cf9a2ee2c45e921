#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Checks a minisign signature (Ed25519) of a file. publicKey is the base64 key line ("RW...");
// signatureText is the whole .minisig file: untrusted comment, signature ("ED": BLAKE2b-512 of
// the file, as current minisign signs; "Ed": the file itself), trusted comment and its global
// signature. Throws platform::Error saying what is wrong; returns only when both signatures
// verify with that key. The file is read in pieces, never held whole in memory.
void verifyMinisign(const std::string& publicKey, const std::filesystem::path& file, const std::string& signatureText);

} // namespace platform
