// Preloaded into a program under test (LD_PRELOAD). Every fsync takes 300 ms, as on a busy disk,
// so that a test can act while a file is being flushed.
#include <dlfcn.h>

#include <ctime>

extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    const timespec pause{0, 300'000'000};
    nanosleep(&pause, nullptr);
    return real(fd);
}
