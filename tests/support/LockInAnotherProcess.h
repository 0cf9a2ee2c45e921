#pragma once

#include <QDir>
#include <QProcess>
#include <QString>

// Another launcher (range-lock-holder) that holds the RangeLock on one byte of a file until end()
// or kill().
class LockInAnotherProcess final
{
public:
    LockInAnotherProcess(const QString& path, int byte)
    {
        m_process.start(QStringLiteral(RANGE_LOCK_HOLDER), {QDir::toNativeSeparators(path), QString::number(byte)});
    }
    ~LockInAnotherProcess() { end(); }
    LockInAnotherProcess(const LockInAnotherProcess&) = delete;
    LockInAnotherProcess& operator=(const LockInAnotherProcess&) = delete;

    // True once the other process reports that it holds the lock.
    bool holds() { return m_process.waitForReadyRead(20000) && m_process.readAll().trimmed() == "locked"; }
    bool end()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(20000);
    }
    bool kill()
    {
        m_process.kill();
        return m_process.waitForFinished(20000);
    }

private:
    QProcess m_process;
};
