#pragma once

#include <QFile>
#include <QString>

namespace platform {

// The subject common name of the certificate that signed program, a file open for reading, with
// Authenticode, once Windows' trust policy accepts the signature (WinVerifyTrust through the
// file's own handle, no UI, revocation as the PC's policy says). Throws core::Error saying why it was refused: not
// signed, changed after signing, a certificate the PC does not trust. Other systems have no Authenticode: there it
// always throws.
QString authenticodeSigner(QFile& program);

} // namespace platform
