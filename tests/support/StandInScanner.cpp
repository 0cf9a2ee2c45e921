// Stands in for what other programs on a crowded Windows PC do to the launcher's files.
//
//   stand-in-scanner <folder> <small-hold-ms> <large-hold-ms>
// acts as an on-access virus scanner. Every regular file that appears in the folder after the start is opened at
// once and held until its size has stayed the same for the hold time (the large hold time for files of 1 MiB or
// more), as a scanner reads what was written. Then it prints "released <file name> <ms held>".
//
//   stand-in-scanner --hold <file> [<ms>]
// acts as a backup agent that keeps one file open for a long time, until its input ends or for that many
// milliseconds, and then prints "released".
//
// Both modes hold files as these programs do on Windows: others may read and write them, but not rename or delete
// them. Both print "watching" or "holding" once ready and run until their input ends.
#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The volume and file index on Windows, or the device and inode on Linux, plus the time the file was created. A
// renamed file keeps all three. A new file may get the number of one just removed (ext4 does that, and Wine reports
// the inode as the file index), and the creation time tells the two apart.
struct FileId
{
    std::uint64_t volume;
    std::uint64_t index;
    std::int64_t made;
    auto operator<=>(const FileId&) const = default;
};

struct FoundFile
{
    fs::path path;
    FileId id;
};

#ifdef _WIN32
class ReadHandle final
{
public:
    // Without FILE_SHARE_DELETE, renaming or deleting the file fails with a sharing violation while we hold it.
    explicit ReadHandle(const fs::path& path)
        : m_handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~ReadHandle()
    {
        if (isOpen())
            CloseHandle(m_handle);
    }
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;
    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    std::int64_t size() const
    {
        LARGE_INTEGER size;
        return GetFileSizeEx(m_handle, &size) ? size.QuadPart : -1;
    }

private:
    HANDLE m_handle;
};

// The listing carries each file's index, so no file is opened just to learn which file it is. Under Wine a rename
// cannot replace a file that anyone has open, even if only to read its attributes.
std::vector<FoundFile> regularFiles(const fs::path& folder)
{
    std::vector<FoundFile> files;
    const HANDLE dir =
        CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE)
        return files;
    std::vector<std::uint64_t> buffer(8192);
    for (auto part = FileIdBothDirectoryRestartInfo;
         GetFileInformationByHandleEx(dir, part, buffer.data(), buffer.size() * sizeof(buffer[0]));
         part = FileIdBothDirectoryInfo) {
        for (auto* entry = reinterpret_cast<const char*>(buffer.data());;) {
            const auto& info = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(entry);
            if (!(info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
                // All files in one folder are on one volume, so the volume is left at 0.
                files.push_back({folder / std::wstring(info.FileName, info.FileNameLength / sizeof(wchar_t)),
                                 {0, static_cast<std::uint64_t>(info.FileId.QuadPart), info.CreationTime.QuadPart}});
            if (info.NextEntryOffset == 0)
                break;
            entry += info.NextEntryOffset;
        }
    }
    CloseHandle(dir);
    return files;
}

std::vector<fs::path::string_type> arguments(int, char*[])
{
    // Korean folder names need the wide command line, because argv holds the ANSI code page's version.
    int count = 0;
    wchar_t** const wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<fs::path::string_type> args(wide, wide + (wide ? count : 0));
    LocalFree(wide);
    return args;
}
#else
class ReadHandle final
{
public:
    explicit ReadHandle(const fs::path& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadHandle()
    {
        if (isOpen())
            close(m_fd);
    }
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;
    bool isOpen() const { return m_fd >= 0; }
    std::int64_t size() const
    {
        struct stat info;
        return fstat(m_fd, &info) == 0 ? info.st_size : -1;
    }

private:
    int m_fd;
};

std::vector<FoundFile> regularFiles(const fs::path& folder)
{
    std::vector<FoundFile> files;
    std::error_code error;
    // A file that vanishes while we list the folder is simply left out.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct statx info;
        const unsigned wanted = STATX_TYPE | STATX_INO | STATX_BTIME;
        if (statx(AT_FDCWD, it->path().c_str(), AT_SYMLINK_NOFOLLOW, wanted, &info) != 0 || !S_ISREG(info.stx_mode))
            continue;
        const std::uint64_t device = static_cast<std::uint64_t>(info.stx_dev_major) << 32 | info.stx_dev_minor;
        const std::int64_t made =
            info.stx_mask & STATX_BTIME ? info.stx_btime.tv_sec * 1'000'000'000LL + info.stx_btime.tv_nsec : 0;
        files.push_back({it->path(), {device, info.stx_ino, made}});
    }
    return files;
}

std::vector<fs::path::string_type> arguments(int argc, char* argv[])
{
    return {argv, argv + argc};
}
#endif

struct HoldTimes
{
    std::chrono::milliseconds small;
    std::chrono::milliseconds large;
};

constexpr std::int64_t largeFileSize = 1048576;

void say(const char* line)
{
    std::puts(line);
    std::fflush(stdout);
}

void waitForEndOfInput()
{
    while (std::getchar() != EOF) {
    }
}

// Returns -1 for anything but a plain count of milliseconds.
long long parseMilliseconds(const fs::path::string_type& text)
{
    if (text.empty() || text.size() > 9)
        return -1;
    long long value = 0;
    for (const auto c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

void scan(const FoundFile& file, HoldTimes times, const std::atomic<bool>& stop)
{
    const auto start = Clock::now();
    std::optional<ReadHandle> handle;
    // The writer may still hold the file without sharing it for a moment after creating it.
    for (handle.emplace(file.path); !handle->isOpen(); handle.emplace(file.path)) {
        if (Clock::now() - start > 50ms)
            return;
        std::this_thread::sleep_for(5ms);
    }
    auto size = handle->size();
    auto quietSince = Clock::now();
    while (!stop) {
        std::this_thread::sleep_for(5ms);
        const auto now = Clock::now();
        if (const auto current = handle->size(); current != size) {
            size = current;
            quietSince = now;
        }
        if (now - quietSince >= (size < largeFileSize ? times.small : times.large))
            break;
    }
    handle.reset();
    if (stop)
        return;
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const auto name = file.path.filename().u8string();
    std::printf("released %s %lld\n", reinterpret_cast<const char*>(name.c_str()), static_cast<long long>(held));
    std::fflush(stdout);
}

int watch(const fs::path& folder, HoldTimes times)
{
    // A folder that does not exist yet is watched until it does, and every file in it then counts as new.
    std::set<FileId> seen;
    for (const auto& file : regularFiles(folder))
        seen.insert(file.id);
    std::atomic<bool> stop = false;
    std::thread input([&stop] {
        waitForEndOfInput();
        stop = true;
    });
    say("watching");
    std::vector<std::thread> holders;
    while (!stop) {
        for (const auto& file : regularFiles(folder))
            if (seen.insert(file.id).second)
                holders.emplace_back(scan, file, times, std::cref(stop));
        std::this_thread::sleep_for(5ms);
    }
    input.join();
    for (auto& holder : holders)
        holder.join();
    return 0;
}

int holdOne(const fs::path& file, std::optional<std::chrono::milliseconds> letGoAfter)
{
    std::optional<ReadHandle> handle(std::in_place, file);
    if (!handle->isOpen()) {
        const auto name = file.u8string();
        std::fprintf(stderr, "stand-in-scanner: cannot open %s\n", reinterpret_cast<const char*>(name.c_str()));
        return 2;
    }
    std::atomic<bool> ended = false;
    std::thread input([&ended] {
        waitForEndOfInput();
        ended = true;
    });
    say("holding");
    const auto start = Clock::now();
    while (!ended && (!letGoAfter || Clock::now() - start < *letGoAfter))
        std::this_thread::sleep_for(5ms);
    handle.reset();
    if (!ended)
        say("released");
    input.join();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
#ifdef _WIN32
    // Lines end in a bare line feed, so that tests read the same output from both builds.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const auto args = arguments(argc, argv);
    const bool hold = args.size() >= 3 && args[1] == fs::path("--hold").native();
    if (hold && args.size() == 3)
        return holdOne(args[2], std::nullopt);
    if (hold && args.size() == 4 && parseMilliseconds(args[3]) >= 0)
        return holdOne(args[2], std::chrono::milliseconds(parseMilliseconds(args[3])));
    if (args.size() == 4 && parseMilliseconds(args[2]) >= 0 && parseMilliseconds(args[3]) >= 0)
        return watch(args[1], {std::chrono::milliseconds(parseMilliseconds(args[2])),
                               std::chrono::milliseconds(parseMilliseconds(args[3]))});
    std::fputs("usage: stand-in-scanner <folder> <small-hold-ms> <large-hold-ms>\n"
               "       stand-in-scanner --hold <file> [<ms>]\n",
               stderr);
    return 2;
}
