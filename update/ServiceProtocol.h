#pragma once

#include "update/DownloadRoute.h"
#include "update/Release.h"
#include "update/ServiceName.h"
#include "update/Version.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

// The messages an update tells as it goes, in this process or from the update service on its
// pipe. A caller can only ask for the main program to be brought up to date; no path, URL or file
// crosses the pipe. The update answers with the versions it found and the download's progress,
// then with done or failed, and the service closes the pipe.
//
// Each message is a frame: its length (2 bytes, little-endian, 1 to kMaxMessageBytes), then that
// many bytes, the first of which gives the message's kind. A string is a 2-byte length followed by
// UTF-8 bytes, except that versions keep their own bytes, as the version list holds them.
namespace update::service {

inline constexpr std::size_t kMaxMessageBytes = 1024;

struct UpdateRequest
{
    bool operator==(const UpdateRequest&) const = default;
};

struct VersionsChecked
{
    Version localVersion;
    Version remoteVersion;
    std::string listFailure; // why the version list could not be fetched; empty when it was
    bool signatureMissing = false;
    bool updateNeeded = false;
    // When the installed and the listed program were published, where the site signs its updates.
    std::optional<PublicationTime> localPublished;
    std::optional<PublicationTime> remotePublished;
    bool operator==(const VersionsChecked&) const = default;
};

struct Progress
{
    std::int64_t received = 0;
    std::int64_t total = -1; // -1 while unknown
    bool operator==(const Progress&) const = default;
};

// How a downloaded program came and how installing it went.
struct Delivery
{
    DownloadRoute route;
    std::chrono::milliseconds waited{}; // how long other programs that held the files were waited for
    std::string holders;                // who held the files when the install gave up
    bool operator==(const Delivery&) const = default;
};

// The program is up to date now, either installed or with nothing to install (and then there is
// no delivery).
struct Done
{
    std::optional<Delivery> delivery;
    bool operator==(const Done&) const = default;
};

// The update failed, and reason says why. It carries a delivery when a program came but could not
// be installed.
struct Failed
{
    std::string reason;
    std::optional<Delivery> delivery;
    bool operator==(const Failed&) const = default;
};

using Message = std::variant<UpdateRequest, VersionsChecked, Progress, Done, Failed>;

// Done and Failed end an update, and nothing comes after them.
bool isEnd(const Message& message);

// Thrown for a frame that breaks the rules above; the connection that sent it is closed.
class ProtocolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Encodes the message as a frame. Strings too long for it are cut at the end of a character.
std::string encode(const Message& message);

// Takes bytes as they come, in pieces of any size, and hands out whole messages.
class MessageReader final
{
public:
    void append(std::string_view bytes);
    // Returns the next whole message, or nothing while it has not all come. Throws ProtocolError.
    std::optional<Message> next();

private:
    std::string m_pending;
};

} // namespace update::service
