#pragma once

#include "platform/HttpGet.h"
#include "update/ProgramTrust.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <string>

namespace update {

// A version list is a few lines long; anything larger is refused as not being one.
inline constexpr std::int64_t kMaxVersionListBytes = 1024 * 1024;

// Where a download that was cut short resumes. The server sends the bytes from `from` on as long as
// the file is still the one that ifRange, the validator it had then, names; otherwise it sends the
// whole file.
struct RestOfFile
{
    std::int64_t from = 0; // 0 asks for the whole file
    std::string ifRange;
};

// The update server as this site reaches it. Every file lies in the release folder (MainProgram.h)
// and is fetched with the request that update servers have always seen from us, and with the
// site's time-outs. The site's settings come from site.ini, whose defaults are in
// site/SiteDefaults.h.
class UpdateServer final
{
public:
    struct Settings
    {
        QString baseUrl; // "http://host[:port]" or "https://host[:port]", no trailing slash
        platform::HttpTimeouts timeouts;
        std::chrono::milliseconds versionListDeadline{}; // 0 means no deadline
        ProgramTrust trust;
        // A line slower than this for a whole window will not deliver a program today, so the
        // download is given up.
        std::int64_t programLowSpeedBytesPerSecond = 1024;
        std::chrono::seconds programLowSpeedWindow{60};
        // A file larger than this, announced or received, is not a program of ours. -1 means no
        // limit.
        std::int64_t programMaxBytes = -1;
    };

    explicit UpdateServer(Settings settings);

    std::string url(const QString& fileName) const;

    // The version list is a few bytes, so a big or slow one is not a version list, and both its
    // size and its time are bounded. Throws core::Error when the transfer fails in any way.
    void getVersionList(const QString& fileName, const platform::HttpBodySink& sink,
                        const platform::HttpProgress& progress) const;

    // A program may be big and a branch office's line slow, so the download is bounded by a speed
    // floor and the site's largest program size, not by a deadline. beforeBody may refuse the
    // response from its head. When rest says so, only the rest is asked for, with "Range" and
    // "If-Range".
    void getProgramFile(const QString& fileName, const platform::HttpBodySink& sink,
                        const platform::HttpProgress& progress, const platform::HttpBodyCheck& beforeBody = {},
                        const RestOfFile& rest = {}) const;

    // Fetches the whole minisign signature published beside signedFileName, with the same bounds
    // as that file: the version list's deadline for the list, and the program's speed floor for
    // the program. It may be at most kMaxSignatureBytes long. Throws core::Error saying that
    // it is not a signature, and why.
    std::string getSignature(const QString& signedFileName, const platform::HttpProgress& progress) const;

    const ProgramTrust& trust() const { return m_settings.trust; }
    // The largest whole program the site takes; -1 means no limit.
    std::int64_t programMaxBytes() const { return m_settings.programMaxBytes; }

private:
    platform::HttpRequest request(const QString& fileName) const;
    // A request bounded by the version list's deadline.
    platform::HttpRequest versionListRequest(const QString& fileName) const;
    // A request with the speed floor that a transfer over a branch office's line needs.
    platform::HttpRequest programRequest(const QString& fileName) const;

    Settings m_settings;
};

} // namespace update
