#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>

// Imitates what other programs on our users' PCs do to files. A virus scanner or a backup agent
// opens a file so that others may read and write it, but not rename or delete it.
// stand-in-scanner does this on both systems. Linux itself lets such files be renamed, but a
// Windows share refuses, and Linux reports that as EBUSY. The share-modes library, preloaded
// into the program under test, makes renames and removals under one folder fail that way while
// another process has the file open.

// While this object lives, files under folder behave as on a Windows share for a program that has
// the share-modes library preloaded (Linux). Windows needs nothing for this.
class ShareModesUnder final
{
public:
    explicit ShareModesUnder(const QString& folder)
    {
#ifndef _WIN32
        qputenv("SHARE_MODES_UNDER", QFile::encodeName(QDir(folder).absolutePath()));
#else
        Q_UNUSED(folder);
#endif
    }
    ~ShareModesUnder()
    {
#ifndef _WIN32
        qunsetenv("SHARE_MODES_UNDER");
#endif
    }
    ShareModesUnder(const ShareModesUnder&) = delete;
    ShareModesUnder& operator=(const ShareModesUnder&) = delete;
};

// Another program that holds one file, as a backup agent does, until release(). With letGoAfter
// it lets go by itself that long after it reports holding the file, so that the test's own work
// can wait for it.
class HoldingProgram final
{
public:
    explicit HoldingProgram(const QString& file, std::optional<std::chrono::milliseconds> letGoAfter = std::nullopt)
    {
        QStringList arguments{QStringLiteral("--hold"), QDir::toNativeSeparators(file)};
        if (letGoAfter)
            arguments << QString::number(letGoAfter->count());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(STAND_IN_SCANNER), arguments);
    }
    ~HoldingProgram() { release(); }
    HoldingProgram(const HoldingProgram&) = delete;
    HoldingProgram& operator=(const HoldingProgram&) = delete;

    // True once the program reports that it holds the file.
    bool holds() { return m_process.waitForReadyRead(20000) && m_process.readLine().trimmed() == "holding"; }
    qint64 processId() const { return m_process.processId(); }
    bool release()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.closeWriteChannel();
        return m_process.waitForFinished(20000);
    }

private:
    QProcess m_process;
};
