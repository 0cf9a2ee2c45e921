#pragma once

#include <QString>

namespace platform {

// The subject common name of the certificate that signed program with Authenticode, once
// Windows' trust policy accepts the signature (WinVerifyTrust, no UI, revocation as the PC's
// policy says). Throws platform::Error saying why it was refused: not signed, changed after
// signing, a certificate the PC does not trust. Other systems have no Authenticode: there it
// always throws.
QString authenticodeSigner(const QString& program);

} // namespace platform
