// Holds a FileLock on the file its argument names, as another launcher would: says "locked" on its
// output once it holds it, and holds it until its input ends.
#include "platform/FileLock.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 2)
        return 2;
    const platform::FileLock lock(QString::fromLocal8Bit(argv[1]));
    std::puts("locked");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
