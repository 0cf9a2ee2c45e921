#pragma once

#include <QFile>
#include <QString>

#include <string>

namespace platform {

// Checks a minisign signature (Ed25519) of a file. publicKey is the base64 key line ("RW...").
// signatureText is the whole .minisig file: the untrusted comment, the signature, the trusted
// comment and its global signature. An "ED" signature signs the BLAKE2b-512 of the file, as current
// minisign does, and an "Ed" signature signs the file itself. Throws core::Error saying what is
// wrong. Returns only when both signatures verify with that key, and then returns the trusted
// comment, which says what the signer meant to sign. The file is read in pieces and never held
// whole in memory.
std::string verifyMinisign(const std::string& publicKey, const QString& path, const std::string& signatureText);
// The same through a file already open for reading, read from its start.
std::string verifyMinisign(const std::string& publicKey, QFile& file, const std::string& signatureText);

// The trusted comment of a whole .minisig file, without any check. Use it only for decisions that
// may be made without trusting it. Throws core::Error for a malformed signature file.
std::string unverifiedTrustedComment(const std::string& signatureText);

// Whether publicKey is a minisign public key line ("RW...") that verifyMinisign takes.
bool isMinisignPublicKey(const std::string& publicKey);

} // namespace platform
