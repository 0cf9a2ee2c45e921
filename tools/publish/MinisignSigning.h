#pragma once

#include <QString>

#include <string>

// Making minisign keys and signatures belongs to the release tool alone: the launcher and the
// update service only verify (platform/Signature.h).
namespace publish {

// A new key pair, as the files "minisign -G -W" writes: the public key file and the secret key
// file, unencrypted, for the caller to wipe once written.
struct MinisignKeyPair
{
    std::string publicKeyFile;
    std::string secretKeyFile;
};
MinisignKeyPair generateMinisignKey();

// Signs file as current minisign does (prehashed, "ED") and returns the whole .minisig text.
// secretKeyFile is the text of a minisign secret key file; an encrypted one needs its password.
// Throws platform::Error for a malformed key, a wrong password or an unreadable file.
std::string signMinisign(const std::string& secretKeyFile, const std::string& password, const QString& file,
                         const std::string& trustedComment);

} // namespace publish
