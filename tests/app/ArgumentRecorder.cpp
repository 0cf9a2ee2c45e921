// Stands in for the main program. It writes the arguments it was started with, one per line, into
// "started.txt" beside itself. The Windows build's road tests start it under Wine, and the update
// road tests publish it as the new main program, on Linux too.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path ownPath()
{
#ifdef _WIN32
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return path;
#else
    return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    const std::filesystem::path record = ownPath().parent_path() / "started.txt";
#ifdef _WIN32
    std::FILE* file = _wfopen(record.c_str(), L"wb");
#else
    std::FILE* file = std::fopen(record.c_str(), "wb");
#endif
    if (!file)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", argv[i]);
    return std::fclose(file) == 0 ? 0 : 1;
}
