// Stands in for a main program that the user keeps open while the launcher updates it. It prints
// "running" once it runs, and keeps running until its input ends, as a real one would until the
// user closes it.
#include <cstdio>

int main()
{
    std::puts("running");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
