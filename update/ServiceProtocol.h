#pragma once

#include "update/ServiceName.h"
#include "update/Version.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

// What the launcher and the update service say to each other on the service's pipe. A caller can
// only ask for the main program to be brought up to date: no path, URL or file crosses. The
// service answers with the versions it found, the download's progress, then done or failed, and
// closes.
//
// Each message is a frame: its length (2 bytes, little-endian, 1 to kMaxMessageBytes), then that
// many bytes, the first of which says what it is. Strings are a 2-byte length and UTF-8 bytes
// (the versions: their own bytes, as the version list holds them).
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
    std::string listFailure; // why the version list was not had; empty when it was
    bool signatureMissing = false;
    bool updateNeeded = false;
    bool operator==(const VersionsChecked&) const = default;
};

struct Progress
{
    std::int64_t received = 0;
    std::int64_t total = -1; // -1 while unknown
    bool operator==(const Progress&) const = default;
};

// Up to date now: installed, or nothing to install.
struct Done
{
    bool operator==(const Done&) const = default;
};

struct Failed
{
    std::string reason;
    bool operator==(const Failed&) const = default;
};

using Message = std::variant<UpdateRequest, VersionsChecked, Progress, Done, Failed>;

// A frame that breaks the rules above: the connection that sent it is closed.
class ProtocolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The message's frame. Strings too long for it are cut, at a character's end.
std::string encode(const Message& message);

// Takes bytes as they come, in pieces of any size, and hands out whole messages.
class MessageReader final
{
public:
    void append(std::string_view bytes);
    // The next whole message, none while it has not all come. Throws ProtocolError.
    std::optional<Message> next();

private:
    std::string m_pending;
};

} // namespace update::service
