#pragma once

#include "platform/HttpGet.h"
#include "platform/SiteSettings.h"

#include <QString>

#include <string>

namespace update {

// The update server as this site reaches it: every file lies under "/quenlo/", fetched with
// the update GET and the site's time-outs.
class UpdateServer final
{
public:
    explicit UpdateServer(const platform::SiteSettings& site);

    std::string url(const QString& fileName) const;

    // Throws platform::Error when the transfer fails in any way.
    void get(const QString& fileName, const platform::HttpBodySink& sink,
             const platform::HttpProgress& progress = {}) const;

    // Empty when the site installs updates unsigned.
    const QString& publicKey() const { return m_publicKey; }

private:
    QString m_baseUrl;
    platform::HttpTimeouts m_timeouts;
    QString m_publicKey;
};

} // namespace update
