// Preloaded into a program under test (LD_PRELOAD). It makes Linux treat a file that another process has open the way
// Windows treats a file that another program opened without letting others delete it: renaming or removing it fails.
// A Windows share, or an SMB share seen from Linux, behaves the same way. The server refuses with a sharing
// violation, which Linux reports as EBUSY, and so do we.
// Only paths under the folder named by SHARE_MODES_UNDER are checked, because each check scans /proc for a few
// milliseconds; the rest of the program is untouched. The variable is read on each call, so that a test may set it
// after the program has started.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Whether one of the descriptors listed in a /proc/<pid>/fd/ folder refers to the file.
bool listedIn(const std::string& fds, const struct stat& file)
{
    DIR* const list = opendir(fds.c_str());
    if (!list)
        return false;
    bool found = false;
    while (const dirent* fd = readdir(list)) {
        struct stat target;
        if (fd->d_name[0] != '.' && stat((fds + fd->d_name).c_str(), &target) == 0 && target.st_dev == file.st_dev &&
            target.st_ino == file.st_ino) {
            found = true;
            break;
        }
    }
    closedir(list);
    return found;
}

// Processes of other users, and processes that end while we look, cannot be read and are skipped.
bool openInAnotherProcess(const struct stat& file)
{
    DIR* const processes = opendir("/proc");
    if (!processes)
        return false;
    const std::string self = std::to_string(getpid());
    bool found = false;
    while (const dirent* process = readdir(processes)) {
        const bool isProcess = process->d_name[0] >= '0' && process->d_name[0] <= '9';
        if (isProcess && process->d_name != self && listedIn(std::string("/proc/") + process->d_name + "/fd/", file)) {
            found = true;
            break;
        }
    }
    closedir(processes);
    return found;
}

// The folder that a path relative to dirfd starts from, or an empty string if it is unknown.
std::string base(int dirfd)
{
    char path[4096];
    if (dirfd == AT_FDCWD)
        return getcwd(path, sizeof path) ? path : "";
    const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    const ssize_t length = readlink(link.c_str(), path, sizeof path);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
}

bool heldElsewhere(int dirfd, const char* path)
{
    const char* const under = std::getenv("SHARE_MODES_UNDER");
    if (!under || !*under || !path || !*path)
        return false;
    std::string folder = under;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string absolute = path[0] == '/' ? path : base(dirfd) + "/" + path;
    if (absolute.compare(0, folder.size() + 1, folder + "/") != 0)
        return false;
    struct stat file;
    return fstatat(dirfd, path, &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode) && openInAnotherProcess(file);
}

template <typename Function> Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int refused()
{
    errno = EBUSY;
    return -1;
}

} // namespace

extern "C" int rename(const char* from, const char* to) noexcept
{
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    return heldElsewhere(AT_FDCWD, from) || heldElsewhere(AT_FDCWD, to) ? refused() : next(from, to);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept
{
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    return heldElsewhere(fromDir, from) || heldElsewhere(toDir, to) ? refused() : next(fromDir, from, toDir, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept
{
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (heldElsewhere(fromDir, from) || heldElsewhere(toDir, to))
        return refused();
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(fromDir, from, toDir, to, flags);
}

extern "C" int unlink(const char* path) noexcept
{
    static const auto next = real<int (*)(const char*)>("unlink");
    return heldElsewhere(AT_FDCWD, path) ? refused() : next(path);
}

extern "C" int unlinkat(int dir, const char* path, int flags) noexcept
{
    static const auto next = real<int (*)(int, const char*, int)>("unlinkat");
    return heldElsewhere(dir, path) ? refused() : next(dir, path, flags);
}

// glibc's remove calls its own unlink directly, bypassing the one above, and std::filesystem::remove calls remove.
extern "C" int remove(const char* path) noexcept
{
    static const auto next = real<int (*)(const char*)>("remove");
    return heldElsewhere(AT_FDCWD, path) ? refused() : next(path);
}
