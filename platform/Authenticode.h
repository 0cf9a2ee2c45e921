#pragma once

#include <QFile>
#include <QString>

namespace platform {

// Returns the subject common name of the certificate that signed program, a file open for reading,
// with Authenticode, once Windows' trust policy accepts the signature. The check uses
// WinVerifyTrust through the file's own handle, shows no UI, and checks revocation as the PC's
// policy says. Throws core::Error saying why the signature was refused, for example because the
// file is not signed, was changed after signing, or has a certificate that the PC does not trust.
// Other systems have no Authenticode, so there it always throws.
QString authenticodeSigner(QFile& program);

} // namespace platform
