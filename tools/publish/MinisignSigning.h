#pragma once

#include <QString>

#include <string>

// Only the release tool makes minisign keys and signatures. The launcher and the update service
// only verify them (platform/Signature.h).
namespace publish {

// A new key pair, as the texts of the two files that "minisign -G -W" writes. The secret key file
// is unencrypted, and the caller wipes it once it is written.
struct MinisignKeyPair
{
    std::string publicKeyFile;
    std::string secretKeyFile;
};
MinisignKeyPair generateMinisignKey();

// Signs file as current minisign does (prehashed, "ED") and returns the whole .minisig text.
// secretKeyFile is the text of a minisign secret key file; an encrypted one needs its password.
// Throws core::Error for a malformed key, a wrong password or an unreadable file.
std::string signMinisign(const std::string& secretKeyFile, const std::string& password, const QString& file,
                         const std::string& trustedComment);

} // namespace publish
