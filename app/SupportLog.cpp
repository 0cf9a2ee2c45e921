#include "app/SupportLog.h"

#include "platform/AppendFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <memory>

namespace app {

QString SupportLog::userFolder()
{
#ifdef Q_OS_WIN
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG tools ignore a relative XDG_STATE_HOME; so do we.
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
#endif
    return QDir::cleanPath(base + QStringLiteral("/zelvora-launcher"));
}

SupportLog::SupportLog(QString folder, qint64 cap) : m_folder(std::move(folder)), m_cap(cap) {}

QString SupportLog::filePath() const
{
    return m_folder + QStringLiteral("/launcher.log");
}

void SupportLog::write(const QString& event, const Fields& fields) const noexcept
{
    try {
        const QByteArray line = (core::formatLogLine(QDateTime::currentDateTime(), event, fields) + u'\n').toUtf8();
        const QString path = filePath();
        QDir().mkpath(m_folder);
        auto file = std::make_unique<platform::AppendFile>(path);
        if (file->size() + line.size() > m_cap) {
            file.reset();
            // Another launcher of the same user may have rotated the log a moment ago. Then
            // this rename fails and the line goes into the new file. If something else keeps the
            // log from being renamed (a folder with the older file's name, say), the log starts
            // over, so that it never grows past the cap.
            const QString older = path + QStringLiteral(".1");
            QFile::remove(older);
            if (!QFile::rename(path, older) && QFileInfo(path).size() + line.size() > m_cap)
                QFile::remove(path);
            file = std::make_unique<platform::AppendFile>(path);
        }
        file->append(line.toStdString());
    } catch (...) {
        // The log cannot be written or memory ran out. The launcher goes on without this line.
    }
}

} // namespace app
