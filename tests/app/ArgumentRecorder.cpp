// Stands in for the main program when the Windows build's road tests run the launcher under Wine:
// writes the arguments it was started with, one a line, into "started.txt" beside itself.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char* argv[])
{
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    path = path.substr(0, path.find_last_of(L'\\') + 1) + L"started.txt";
    std::FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", argv[i]);
    return std::fclose(file) == 0 ? 0 : 1;
}
