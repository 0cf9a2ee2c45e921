#pragma once

#include "login/EmployeeCheck.h"
#include "update/UpdateServer.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace site {

// The settings that differ from one company's installation to the next, read from "site.ini"
// beside the executable. A missing file means the defaults; the launcher takes no command-line
// options or environment variables. Each key sets a field of the settings that the update server
// and the employee check take. Every key's default is in the one table in site/SiteDefaults.h.
struct SiteSettings
{
    QString installDir; // with a trailing separator
    // Set by update_server, connect_timeout, stall_timeout, version_list_timeout, max_program_size,
    // update_public_key, update_publisher (Windows only) and allow_unsigned_updates.
    update::UpdateServer::Settings update;
    // Set by db_server, db_password, db_driver, db_encrypt, db_login_check and query_timeout.
    login::EmployeeDatabase database;

    static SiteSettings defaults();
    // Throws SiteSettingsError naming the file and line of the first fault.
    static SiteSettings load(const QString& file);
    // Like load, for a file's bytes; fileName is used only to name the file in the error.
    static SiteSettings parse(const QByteArray& bytes, const QString& fileName);
    static QString fileBesideExecutable();

    // Throws SiteSettingsError naming installDir and settingsFile when installDir is not an existing
    // folder, because nothing the launcher does can work without it.
    void requireInstallDir(const QString& settingsFile) const;
};

class SiteSettingsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace site
