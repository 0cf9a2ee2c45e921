#pragma once

#include "platform/HttpGet.h"
#include "update/ProgramTrust.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <string>

namespace update {

// A version list is a few lines: a larger one is none.
inline constexpr std::int64_t kMaxVersionListBytes = 1024 * 1024;

// Where a download cut short goes on: the bytes from `from` on, as long as the file is still the
// one ifRange, its validator then, names; else the server sends it whole.
struct RestOfFile
{
    std::int64_t from = 0; // 0: the whole file
    std::string ifRange;
};

// The update server as this site reaches it: every file lies in the release folder (MainProgram.h), fetched with
// the request update servers have always seen from us and the site's time-outs. The site's settings come from
// site.ini, whose defaults are in site/SiteDefaults.h.
class UpdateServer final
{
public:
    struct Settings
    {
        QString baseUrl; // "http://host[:port]" or "https://host[:port]", no trailing slash
        platform::HttpTimeouts timeouts;
        std::chrono::milliseconds versionListDeadline{}; // 0: none
        ProgramTrust trust;
        // Slower than this for a whole window is a line that will not deliver a program today.
        std::int64_t programLowSpeedBytesPerSecond = 1024;
        std::chrono::seconds programLowSpeedWindow{60};
        // Larger than this, announced or received, is no program of ours; -1: no limit.
        std::int64_t programMaxBytes = -1;
    };

    explicit UpdateServer(Settings settings);

    std::string url(const QString& fileName) const;

    // The version list is a few bytes: a big or slow one is no version list, so both its size
    // and its time are bounded. Throws platform::Error when the transfer fails in any way.
    void getVersionList(const QString& fileName, const platform::HttpBodySink& sink,
                        const platform::HttpProgress& progress) const;

    // A program may be big and a branch office's line slow, so a speed floor and the site's
    // largest program size bound it, not a deadline. beforeBody may refuse what the head says.
    // Only the rest is asked for when rest says so, with "Range" and "If-Range".
    void getProgramFile(const QString& fileName, const platform::HttpBodySink& sink,
                        const platform::HttpProgress& progress, const platform::HttpBodyCheck& beforeBody = {},
                        const RestOfFile& rest = {}) const;

    // The whole minisign signature published beside signedFileName, over the line that file came
    // by: within the version list's time for the list, with the program's speed floor for the
    // program, and at most a signature's size, kMaxSignatureBytes. Throws platform::Error saying
    // that it is no signature, and why.
    std::string getSignature(const QString& signedFileName, const platform::HttpProgress& progress) const;

    const ProgramTrust& trust() const { return m_settings.trust; }
    // The largest program the site takes, whole; -1: no limit.
    std::int64_t programMaxBytes() const { return m_settings.programMaxBytes; }

private:
    platform::HttpRequest request(const QString& fileName) const;
    // Within the version list's deadline.
    platform::HttpRequest versionListRequest(const QString& fileName) const;
    // With the speed floor a transfer over a branch office's line needs.
    platform::HttpRequest programRequest(const QString& fileName) const;

    Settings m_settings;
};

} // namespace update
