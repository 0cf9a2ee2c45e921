#pragma once

#include "platform/Odbc.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace app {

// What differs from one company's installation to the next, read from "site.ini" beside the
// executable. A missing file means the defaults; the launcher takes no options or variables.
struct SiteSettings
{
    QString installDir;   // with a trailing separator
    QString updateServer; // "host[:port]", "http://host[:port]" or "https://host[:port]"
    QString dbServer;     // "host,port"
    QString dbPassword;   // empty when the site has not set one
    QString dbDriver;     // an ODBC driver's name; empty: the first installed of the usual ones
    platform::OdbcEncryption dbEncrypt = platform::OdbcEncryption::Request;
    std::chrono::seconds connectTimeout{5};
    std::chrono::seconds stallTimeout{15};
    std::chrono::seconds versionListTimeout{10};                     // the whole version list fetch
    std::chrono::seconds queryTimeout{30};                           // each database statement
    QString updatePublicKey;                                         // empty: updates are installed unsigned
    std::int64_t maxProgramBytes = std::int64_t(1024) * 1024 * 1024; // a larger download is refused

    static SiteSettings defaults();
    // Throws SiteSettingsError naming the file and line of the first fault.
    static SiteSettings load(const QString& file);
    // The same for a file's bytes; fileName only names it in the error.
    static SiteSettings parse(const QByteArray& bytes, const QString& fileName);
    static QString fileBesideExecutable();

    // Throws SiteSettingsError naming installDir and settingsFile when installDir is no existing
    // folder: nothing the launcher does can work without it.
    void requireInstallDir(const QString& settingsFile) const;

    // "http://host[:port]" or "https://host[:port]", no trailing slash.
    QString updateBaseUrl() const;
};

class SiteSettingsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace app
