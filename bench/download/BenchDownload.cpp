// Fetches one large file over loopback twice in the same run: with our update GET, streaming it to
// disk as the launcher does, and with the curl tool from the same server. Prints both times, their
// ratio and how much our process grew while it downloaded.
//
//   bench_download [--size-mib N] [--rounds N]     (defaults: 256 MiB, best of 3)

#include "core/Error.h"
#include "platform/HttpGet.h"
#include "servers/http/HttpTestServer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// POSIX leaves this declaration to the program; curl is started with the same environment as this
// process.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno as it stands, so call it straight after the failing call. It does not suit functions
// that return their error code instead, such as posix_spawnp below.
[[noreturn]] void throwErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// A folder under /tmp that is removed with everything in it when the object goes.
class TempFolder final
{
public:
    TempFolder()
    {
        // mkdtemp replaces the six X's in place, so this must be a writable string; on success it
        // holds the name of the folder made.
        std::string pattern = "/tmp/bench-download-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throwErrno("mkdtemp");
        m_path = pattern;
    }
    ~TempFolder()
    {
        // The overload taking an error code reports failure without throwing, which a destructor
        // must not do; a folder that cannot be removed stays behind.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class FileDescriptor final
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        // Negative after a failed open or after release(), when there is nothing left to close.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Gives up ownership, so that the caller can close the descriptor itself and see whether that
    // failed; the destructor then does nothing.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Returns only when all bytes are written: write() may take fewer than asked, and a signal may
// interrupt it before it takes any.
void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("write");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void makeFile(const std::filesystem::path& path, std::size_t size)
{
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0)
        throwErrno("open " + path.string());
    std::vector<char> block(1024 * 1024);
    std::size_t done = 0;
    while (done < size) {
        // Each byte follows from its offset in the whole file, so every run serves the same
        // contents. Offset 0 gives 0; offset 1 gives 2654435761 >> 13 = 324027, whose low byte is
        // 187.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((done + i) * 2654435761u >> 13);
        // The last block is cut to what remains, so the file ends at exactly size bytes; a size of
        // 0 leaves it empty.
        const std::size_t part = std::min(block.size(), size - done);
        writeAll(file.get(), block.data(), part);
        done += part;
    }
    // Closed by hand because a delayed write error may surface only here, where the destructor
    // would drop it.
    if (::close(file.release()) != 0)
        throwErrno("close " + path.string());
}

// Reads the kilobytes from a line of /proc/self/status, such as "VmHWM:     1234 kB".
long statusKiB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon keeps a key from matching a longer name that starts with it. stol skips the
        // blanks and stops before " kB".
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    }
    throw std::runtime_error("no " + key + " in /proc/self/status");
}

// Writing 5 to clear_refs restarts the peak (VmHWM) from the current size.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The number sits in the stream's buffer until now, so a refusal by the kernel shows only
    // after the flush. If the file could not be opened, the result is false as well.
    clear.flush();
    return static_cast<bool>(clear);
}

struct OurRun
{
    double seconds = 0;
    long growthKiB = 0;
};

OurRun fetchWithHttpGet(const std::string& url, const std::filesystem::path& target)
{
    FileDescriptor file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0)
        throwErrno("open " + target.string());

    const bool peakWasReset = resetPeak();
    const long before = peakWasReset ? statusKiB("VmRSS") : statusKiB("VmHWM");
    const Clock::time_point start = Clock::now();
    platform::httpGet(
        {url, {}, platform::HttpTimeouts{std::chrono::seconds(5), std::chrono::seconds(15)}, {}},
        [&](std::string_view chunk) { writeAll(file.get(), chunk.data(), chunk.size()); },
        [](std::int64_t, std::int64_t) { return true; });
    if (::close(file.release()) != 0)
        throwErrno("close " + target.string());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {seconds, statusKiB("VmHWM") - before};
}

// The time covers starting the process and waiting for its end as well as the transfer, so curl's
// figure carries a small fixed cost that ours does not.
double fetchWithCurlTool(const std::string& url, const std::filesystem::path& target)
{
    const std::string output = target.string();
    std::vector<std::string> arguments{"curl", "-s", "-o", output, url};
    // These pointers lead into the strings of arguments, which must stay unchanged until the
    // spawn; the list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns its error number rather than setting errno, hence no throwErrno here.
    if (spawned != 0)
        throw std::system_error(spawned, std::generic_category(), "posix_spawnp curl");
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            throwErrno("waitpid");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Without its fail option curl also exits with 0 on an HTTP error page; the size check after
    // the call catches that.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("curl failed with status " + std::to_string(status));
    return seconds;
}

// Compares sizes only, not contents; it runs outside both timed stretches.
void expectSize(const std::filesystem::path& path, std::uintmax_t size, const char* who)
{
    if (std::filesystem::file_size(path) != size)
        throw std::runtime_error(std::string(who) + " saved " + std::to_string(std::filesystem::file_size(path)) +
                                 " bytes, expected " + std::to_string(size));
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t sizeMiB = 256;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size-mib")
            sizeMiB = std::stoul(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::stoi(argv[i + 1]);
        else {
            std::cerr << "usage: bench_download [--size-mib N] [--rounds N]\n";
            return 2;
        }
    }

    try {
        // Declared before the server, so it is destroyed after it: the served file outlives the
        // server, also when an exception ends the run.
        const TempFolder folder;
        const std::size_t size = sizeMiB * 1024 * 1024;
        const std::filesystem::path served = folder.path() / "ExZelvora.exe";
        const std::filesystem::path ours = folder.path() / "ours.exe";
        const std::filesystem::path theirs = folder.path() / "curl.exe";
        makeFile(served, size);

        // Our own server sends with sendfile(), so neither client waits on it.
        testservers::HttpTestServer server;
        server.serveFile("/quenlo/ExZelvora.exe", served);
        const std::string url = server.url("/quenlo/ExZelvora.exe");

        // Larger than any real run in seconds, so the first round replaces it.
        double bestOurs = 1e9;
        double bestCurl = 1e9;
        long peakGrowthKiB = 0;
        // Both clients run in each round, so a slow spell of the machine is likely to touch both.
        // Each copy is removed after its check, so every download creates a new file.
        for (int round = 0; round < rounds; ++round) {
            const OurRun run = fetchWithHttpGet(url, ours);
            expectSize(ours, size, "httpGet");
            std::filesystem::remove(ours);
            bestOurs = std::min(bestOurs, run.seconds);
            // Times keep the best round but memory keeps the worst, since a single large growth
            // already matters.
            peakGrowthKiB = std::max(peakGrowthKiB, run.growthKiB);

            bestCurl = std::min(bestCurl, fetchWithCurlTool(url, theirs));
            expectSize(theirs, size, "curl");
            std::filesystem::remove(theirs);
        }

        const double mib = static_cast<double>(sizeMiB);
        // Above 1 means we are slower: 0.33 s against 0.30 s gives 1.10, just at the target.
        const double ratio = bestOurs / bestCurl;
        const double growthMiB = static_cast<double>(peakGrowthKiB) / 1024.0;
        std::printf("download of %zu MiB from a loopback server to a file in /tmp, best of %d\n", sizeMiB, rounds);
        std::printf("  httpGet   %8.3f s  %8.1f MiB/s\n", bestOurs, mib / bestOurs);
        std::printf("  curl -o   %8.3f s  %8.1f MiB/s\n", bestCurl, mib / bestCurl);
        std::printf("  ratio     %8.3f     (target: at most 1.10)\n", ratio);
        std::printf("  peak memory growth during httpGet %.1f MiB (target: under 32 MiB)\n", growthMiB);
        // The targets are only printed; missing one does not change the exit code.
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_download: " << error.what() << "\n";
        return 1;
    }
}
