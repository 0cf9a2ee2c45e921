#include "update/UpdateServer.h"

namespace update {

UpdateServer::UpdateServer(const platform::SiteSettings& site)
    : m_baseUrl(site.updateBaseUrl()), m_timeouts{site.connectTimeout, site.stallTimeout},
      m_publicKey(site.updatePublicKey)
{
}

std::string UpdateServer::url(const QString& fileName) const
{
    return (m_baseUrl + QStringLiteral("/quenlo/") + fileName).toStdString();
}

void UpdateServer::get(const QString& fileName, const platform::HttpBodySink& sink,
                       const platform::HttpProgress& progress) const
{
    platform::httpGet(url(fileName), m_timeouts, sink, progress);
}

} // namespace update
