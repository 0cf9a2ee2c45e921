#include "update/UpdateServer.h"

#include "core/Error.h"
#include "update/MainProgram.h"

namespace update {

UpdateServer::UpdateServer(Settings settings) : m_settings(std::move(settings)) {}

std::string UpdateServer::url(const QString& fileName) const
{
    // Joined as it stands, with no escaping: a baseUrl ending in a slash would give two in a row.
    return (m_settings.baseUrl + QLatin1Char('/') + kServerFolder + QLatin1Char('/') + fileName).toStdString();
}

platform::HttpRequest UpdateServer::request(const QString& fileName) const
{
    platform::HttpRequest request;
    request.url = url(fileName);
    // identity asks for the body uncompressed, since the sinks take it as the file's own bytes.
    request.headers = {"Accept: text/html, */*", "Accept-Encoding: identity",
                       "User-Agent: Mozilla/3.0 (compatible; Indy Library)"};
    request.timeouts = m_settings.timeouts;
    return request;
}

platform::HttpRequest UpdateServer::versionListRequest(const QString& fileName) const
{
    platform::HttpRequest versionList = request(fileName);
    versionList.limits.deadline = m_settings.versionListDeadline;
    return versionList;
}

void UpdateServer::getVersionList(const QString& fileName, const platform::HttpBodySink& sink,
                                  const platform::HttpProgress& progress) const
{
    platform::HttpRequest versionList = versionListRequest(fileName);
    versionList.limits.maxBodyBytes = kMaxVersionListBytes;
    platform::httpGet(versionList, sink, progress);
}

platform::HttpRequest UpdateServer::programRequest(const QString& fileName) const
{
    // Leaves the size limit to the callers, because a program and its signature have different
    // ones.
    platform::HttpRequest program = request(fileName);
    program.limits.lowSpeedBytesPerSecond = m_settings.programLowSpeedBytesPerSecond;
    program.limits.lowSpeedWindow = m_settings.programLowSpeedWindow;
    return program;
}

void UpdateServer::getProgramFile(const QString& fileName, const platform::HttpBodySink& sink,
                                  const platform::HttpProgress& progress, const platform::HttpBodyCheck& beforeBody,
                                  const RestOfFile& rest) const
{
    platform::HttpRequest program = programRequest(fileName);
    program.limits.maxBodyBytes = m_settings.programMaxBytes;
    if (rest.from > 0) {
        program.headers.push_back("Range: bytes=" + std::to_string(rest.from) + "-");
        program.headers.push_back("If-Range: " + rest.ifRange);
    }
    platform::httpGet(program, sink, progress, beforeBody);
}

std::string UpdateServer::getSignature(const QString& signedFileName, const platform::HttpProgress& progress) const
{
    const QString fileName = signedFileName + kSignatureSuffix;
    platform::HttpRequest request =
        signedFileName == kVersionListName ? versionListRequest(fileName) : programRequest(fileName);
    request.limits.maxBodyBytes = std::int64_t(kMaxSignatureBytes);
    std::string signature;
    try {
        platform::httpGet(
            request, [&signature](std::string_view chunk) { signature += chunk; }, progress);
    } catch (const core::Error& error) {
        throw core::Error(fileName.toStdString() + " as received is no signature", error.withCause());
    }
    return signature;
}

} // namespace update
