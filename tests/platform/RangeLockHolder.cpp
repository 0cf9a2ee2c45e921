// Holds a RangeLock on one byte of the file that its arguments name, as another launcher would. It
// writes "locked" to its output once it holds the lock, and holds it until its input ends.
#include "platform/RangeLock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    if (argc != 3)
        return 2;
    platform::Patience patience(std::chrono::seconds(30));
    const auto lock = platform::RangeLock::acquire(QString::fromLocal8Bit(argv[1]), patience, std::atoi(argv[2]));
    if (!lock)
        return 1;
    std::puts("locked");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
