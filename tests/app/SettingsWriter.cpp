// Plays another launcher, in another session on the PC, whose user keeps changing the ID field.
// It stores "ID" in the settings file named by its first argument, the way the launcher does,
// with the values WRITER1 to WRITER<count>. It waits 200 ms after each write, about as fast as a
// user leaves a field. It prints "writing" when it begins and "written" once it is done.
#include "core/Error.h"
#include "login/SettingsFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char* argv[])
{
    if (argc != 3)
        return 2;
    login::SettingsFile settings(QString::fromLocal8Bit(argv[1]));
    std::puts("writing");
    std::fflush(stdout);
    try {
        for (int i = 1; i <= std::atoi(argv[2]); ++i) {
            settings.writeString(QStringLiteral("LOGIN"), QStringLiteral("ID"), QStringLiteral("WRITER%1").arg(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    } catch (const core::Error& error) {
        std::fprintf(stderr, "%s\n", error.withCause().c_str());
        return 1;
    }
    std::puts("written");
    std::fflush(stdout);
    return 0;
}
