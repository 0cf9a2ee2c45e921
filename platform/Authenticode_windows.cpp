#include "platform/Authenticode.h"

#include "core/Error.h"
#include "platform/Win32.h"

#include <QDir>

#include <windows.h>
// These headers come after windows.h, because they need it.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <io.h>

namespace platform {

namespace {

std::string refusal(LONG status)
{
    switch (status) {
    case LONG(TRUST_E_NOSIGNATURE):
    case LONG(TRUST_E_SUBJECT_FORM_UNKNOWN):
    case LONG(TRUST_E_PROVIDER_UNKNOWN):
        return "it carries no Authenticode signature";
    case LONG(TRUST_E_BAD_DIGEST):
        return "it was changed after it was signed";
    case LONG(CERT_E_UNTRUSTEDROOT):
    case LONG(CERT_E_CHAINING):
        return "its certificate does not lead to a root this PC trusts";
    case LONG(CERT_E_EXPIRED):
        return "its certificate had expired when it was signed, or has expired and the signature has no timestamp";
    case LONG(CERT_E_REVOKED):
        return "its certificate has been revoked";
    case LONG(TRUST_E_EXPLICIT_DISTRUST):
        return "its certificate is marked as not trusted on this PC";
    case LONG(CRYPT_E_SECURITY_SETTINGS):
    case LONG(TRUST_E_SUBJECT_NOT_TRUSTED):
        return "this PC's policy does not trust it";
    default:
        return win32::systemMessageUtf8(DWORD(status));
    }
}

// Ends a verification whatever its result, because its state holds the file's certificates.
class TrustState final
{
public:
    explicit TrustState(WINTRUST_DATA& data) : m_data(data) {}
    ~TrustState()
    {
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        m_data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &m_data);
    }
    TrustState(const TrustState&) = delete;
    TrustState& operator=(const TrustState&) = delete;

private:
    WINTRUST_DATA& m_data;
};

} // namespace

QString authenticodeSigner(QFile& program)
{
    const QString nativePath = QDir::toNativeSeparators(program.fileName());
    const std::wstring path = nativePath.toStdWString();
    const auto refuse = [&](const std::string& why) {
        return core::Error("Windows does not accept the Authenticode signature of " + nativePath.toStdString() + ": " +
                           why);
    };

    // Use the caller's handle rather than letting WinVerifyTrust open the file itself. Its own open
    // refuses a file that is still open for writing, as a download is until it is installed, and a
    // link swapped in meanwhile would lead it elsewhere.
    const auto handle = HANDLE(_get_osfhandle(program.handle()));
    if (handle == INVALID_HANDLE_VALUE)
        throw core::Error("Cannot read " + nativePath.toStdString() + ": it is not open");
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    file.hFile = handle;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // No revocation check is forced either way, so the PC's policy decides, as it does for Explorer.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    const TrustState state(data);
    if (status != ERROR_SUCCESS)
        throw refuse(refusal(status));

    // The signer is the one whose signature was just verified, read from the same state.
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* certificate = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (!certificate || !certificate->pCert)
        throw refuse("it names no signing certificate");
    char commonName[] = szOID_COMMON_NAME;
    const DWORD size = CertGetNameStringW(certificate->pCert, CERT_NAME_ATTR_TYPE, 0, commonName, nullptr, 0);
    std::wstring name(size, L'\0');
    CertGetNameStringW(certificate->pCert, CERT_NAME_ATTR_TYPE, 0, commonName, name.data(), size);
    name.resize(size > 0 ? size - 1 : 0); // without its terminating null
    return QString::fromStdWString(name);
}

} // namespace platform
