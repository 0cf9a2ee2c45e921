// Asks the Windows version functions (GetFileVersionInfoSizeA, GetFileVersionInfoA, VerQueryValueA)
// for "\StringFileInfo\<block>\FileVersion" of each file named on standard input, one per line in the
// ANSI code page. For each file it prints one line with a tab-separated field per block given on the
// command line: "-" when there is no version information, else "=" and the value's bytes in hex
// ("=" alone when the query finds nothing).
//
// It runs as a process of its own for VersionResourceDifferentialTest, because Wine's functions
// fault on some damaged files. A fault here ends only this process (exit code 3), after the answers
// printed so far.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr UINT kFaulted = 3;

LONG WINAPI endOnFault(EXCEPTION_POINTERS*)
{
    std::cout.flush();
    TerminateProcess(GetCurrentProcess(), kFaulted);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A buffer whose end touches a page that cannot be written. The functions write past their buffer on
// some damaged files, and they must fault there rather than damage memory that the next answers
// depend on.
class GuardedBuffer final
{
public:
    explicit GuardedBuffer(DWORD size)
    {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const SIZE_T page = system.dwPageSize;
        const SIZE_T rounded = (SIZE_T{size} + 7) & ~SIZE_T{7};
        const SIZE_T pages = (rounded + page - 1) / page * page;
        m_base = static_cast<char*>(VirtualAlloc(nullptr, pages + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        // A size too large to allocate ends the process just as a fault would.
        if (!m_base || !VirtualProtect(m_base + pages, page, PAGE_NOACCESS, &old))
            endOnFault(nullptr);
        m_data = m_base + pages - rounded;
    }
    ~GuardedBuffer() { VirtualFree(m_base, 0, MEM_RELEASE); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    char* data() const { return m_data; }

private:
    char* m_base = nullptr;
    char* m_data = nullptr;
};

std::string hex(const char* bytes, std::size_t count)
{
    std::string out;
    char digits[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(bytes[i]));
        out += digits;
    }
    return out;
}

std::string answers(const std::string& file, const std::vector<std::string>& blocks)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
    const GuardedBuffer info(size == 0 ? 1 : size);
    const bool readable = size != 0 && GetFileVersionInfoA(file.c_str(), 0, size, info.data());
    std::string line;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            line += '\t';
        if (!readable) {
            line += '-';
            continue;
        }
        const std::string query = "\\StringFileInfo\\" + blocks[i] + "\\FileVersion";
        char* value = nullptr;
        UINT length = 0;
        line += '=';
        if (VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value)
            line += hex(value, strnlen(value, length));
    }
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(endOnFault);
    const std::vector<std::string> blocks(argv + 1, argv + argc);
    std::string file;
    while (std::getline(std::cin, file)) {
        if (!file.empty() && file.back() == '\r')
            file.pop_back();
        std::cout << answers(file, blocks) << std::endl;
    }
    return 0;
}
