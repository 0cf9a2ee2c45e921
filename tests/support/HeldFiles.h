#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>

// What other programs on our users' PCs do to files: a virus scanner or a backup agent opens a
// file so that others may read and write it, but not rename or delete it. stand-in-scanner does
// so on both systems. Linux itself lets such files be renamed; a Windows share refuses, and Linux
// tells that as EBUSY: the share-modes library, preloaded into the program under test, makes
// renames and removals under one folder fail so while another process has the file open.

// Files under folder behave as on a Windows share while this lives, for a program that has the
// share-modes library preloaded (Linux); Windows needs nothing.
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

// Another program holding one file, as a backup agent does, until release(), or until it lets go
// by itself letGoAfter after it says it holds it: then the test's own work may wait it out.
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

    // Once it says so, it holds the file.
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
