// Another launcher, in another session of the PC, whose user keeps changing the ID field: stores
// "ID" in the settings file its argument names as the launcher does, WRITER1 to WRITER<count>, one
// every 200 ms besides the write itself, as fast as a user leaves a field, and says "writing" on
// its output as it begins and "written" once it is done.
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
