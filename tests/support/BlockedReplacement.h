#pragma once

#include <QString>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#endif

// Makes replacing the file at path fail while this object lives, the way it fails at a user's
// desk. On Windows a reader or a virus scanner holds the file open without FILE_SHARE_DELETE,
// which forbids renaming it as well; a file being written may be held this way too. Elsewhere the
// disk seems to fill up: every write past 64 bytes fails with EFBIG, so a test must write more
// than that.
class BlockedReplacement final
{
public:
    explicit BlockedReplacement(const QString& path)
    {
#ifdef _WIN32
        m_file = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        (void)path;
        getrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{64, m_old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lowered);
#endif
    }
    ~BlockedReplacement()
    {
        release();
    }
    BlockedReplacement(const BlockedReplacement&) = delete;
    BlockedReplacement& operator=(const BlockedReplacement&) = delete;

    bool isBlocking() const
    {
#ifdef _WIN32
        return m_file != INVALID_HANDLE_VALUE;
#else
        return true;
#endif
    }

    void release()
    {
#ifdef _WIN32
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
#else
        setrlimit(RLIMIT_FSIZE, &m_old);
#endif
    }

private:
#ifdef _WIN32
    HANDLE m_file = INVALID_HANDLE_VALUE;
#else
    rlimit m_old{};
#endif
};
