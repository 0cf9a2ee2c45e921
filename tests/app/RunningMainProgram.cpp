// Stands in for a main program the user keeps open while the launcher updates it: says "running"
// on its output once it runs, and runs until its input ends, as it would until the user closes it.
#include <cstdio>

int main()
{
    std::puts("running");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
