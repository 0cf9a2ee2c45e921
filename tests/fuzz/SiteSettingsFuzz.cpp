/*
 * Hands each fuzz input to the settings loader as a site.ini and checks how the load ends.
 * Settings that load must meet the requirements below, and a SiteSettingsError must name the file;
 * an exception of another type is not caught here and leaves the entry point.
 */
#include "fuzz/FuzzInput.h"
#include "site/SiteSettings.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

namespace {

bool isSeconds(std::chrono::milliseconds value)
{
    // The remainder test refuses fractions of a second: 1500 ms lies in the range but leaves 500
    // ms and fails, while both limits, 1000 ms and 3600000 ms, pass.
    return value >= std::chrono::seconds(1) && value <= std::chrono::seconds(3600) &&
           value % std::chrono::seconds(1) == std::chrono::milliseconds(0);
}

} // namespace

// Each company writes its site.ini by hand, so any bytes must either load as settings the launcher
// can use or stop it with a message that names the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = fuzz::inputFile("site.ini", std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        const site::SiteSettings site = site::SiteSettings::load(path);
        fuzz::require(site.installDir.endsWith(QLatin1Char('/')) || site.installDir.endsWith(QLatin1Char('\\')),
                      "install_dir does not end in a separator");
        fuzz::require(site.database.server.contains(QLatin1Char(',')), "db_server has no port");
        fuzz::require(site.update.baseUrl.startsWith(QLatin1String("http://")) ||
                          site.update.baseUrl.startsWith(QLatin1String("https://")),
                      "the update server is no http(s) address");
        fuzz::require(isSeconds(site.update.timeouts.connect) && isSeconds(site.update.timeouts.stall) &&
                          isSeconds(site.update.versionListDeadline) && isSeconds(site.database.queryTimeout),
                      "a time-out outside 1..3600 seconds");
    } catch (const site::SiteSettingsError& error) {
        // The message is searched for the path with native separators, so on Windows it has to
        // show backslashes.
        fuzz::require(QString::fromUtf8(error.what()).contains(QDir::toNativeSeparators(path)),
                      "a site.ini error does not name the file");
    }
    return 0;
}
