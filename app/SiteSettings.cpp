/*
 * Turns the site.ini beside the executable into settings. load() reads the file and parse() starts
 * from defaults(), letting a table of setters, one per key, overwrite single values. A line that
 * cannot be used throws SiteSettingsError with the file and line number, so a caller gets complete
 * settings or none. Whether the program folder exists is a separate question, answered by
 * requireInstallDir().
 */
#include "app/SiteSettings.h"
#include "app/SiteDefaults.h"

#include "platform/Error.h"
#include "platform/SharedFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace app {

namespace {

constexpr int kDefaultDbPort = 5067;
// A site.ini is a few lines written by hand; anything far larger is not one, and showing it in
// an error box would take the machine.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
constexpr qsizetype kMaxLineBytes = 4096;

// Accepts either slash as an ending and adds the platform's own otherwise: on Windows "C:\ERP"
// becomes "C:\ERP\", while "C:/ERP/" stays as it is.
QString withTrailingSeparator(QString path)
{
    if (!path.endsWith(QLatin1Char('/')) && !path.endsWith(QLatin1Char('\\')))
        path += QDir::separator();
    return path;
}

// A relative folder would be the one the shortcut starts in; on Windows "\ERP" and "C:ERP" also
// depend on the current drive and its folder.
bool isAbsoluteFolder(const QString& path)
{
#ifdef Q_OS_WIN
    // Takes a drive with a slash after it, or a network path with both a server and the start of a
    // share name: "C:\ERP" and "\\srv\erp" pass, "C:ERP" and "\\srv" do not.
    static const QRegularExpression absolute(QStringLiteral(R"(^([A-Za-z]:[\\/]|[\\/]{2}[^\\/]+[\\/][^\\/]))"));
    return absolute.match(path).hasMatch();
#else
    return path.startsWith(QLatin1Char('/'));
#endif
}

// The port is optional, but a separator must have a port from 1 to 65535 after it. With ':' as
// separator, "[::1]" ends in a bracket and counts as a host alone, "[::1]:80" splits into "[::1]"
// and 80, and "db:" fails because its port is empty.
bool isHostAndPort(const QString& text, QChar portSeparator)
{
    static const QRegularExpression host(QStringLiteral("^[A-Za-z0-9._-]+$|^\\[[0-9A-Fa-f:.]+\\]$"));
    const qsizetype at = text.lastIndexOf(portSeparator);
    const QString name = at < 0 || text.endsWith(QLatin1Char(']')) ? text : text.left(at);
    if (!host.match(name).hasMatch())
        return false;
    if (name.size() == text.size())
        return true;
    bool ok = false;
    const int port = text.mid(at + 1).toInt(&ok);
    return ok && port > 0 && port < 65536;
}

// Accepts whole seconds from 1 to 3600. The number is returned even when it is out of range, so
// the caller must look at ok, which must not be null.
std::chrono::seconds seconds(const QString& value, bool* ok)
{
    const int n = value.toInt(ok);
    *ok = *ok && n > 0 && n <= 3600;
    return std::chrono::seconds(n);
}

} // namespace

SiteSettings SiteSettings::defaults()
{
    SiteSettings site;
    site.installDir = QString::fromLatin1(kDefaultInstallDir);
    site.updateServer = QStringLiteral("zelvora-update");
    site.dbServer = QStringLiteral("zelvora-db,%1").arg(kDefaultDbPort);
    return site;
}

QString SiteSettings::fileBesideExecutable()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("site.ini"));
}

// parse() looks only at the form of the path, and defaults() is not checked at all, so this is
// where a folder missing from the disk is noticed.
void SiteSettings::requireInstallDir(const QString& settingsFile) const
{
    if (!QFileInfo(installDir).isDir())
        throw SiteSettingsError(
            QStringLiteral("프로그램 폴더 %1 이(가) 없습니다.\n설정 파일 %2 의 install_dir 을(를) 확인하세요.")
                .arg(QDir::toNativeSeparators(installDir), QDir::toNativeSeparators(settingsFile))
                .toStdString());
}

QString SiteSettings::updateBaseUrl() const
{
    if (updateServer.startsWith(QLatin1String("http://")) || updateServer.startsWith(QLatin1String("https://")))
        return updateServer;
    return QStringLiteral("http://") + updateServer;
}

SiteSettings SiteSettings::load(const QString& fileName)
{
    std::optional<std::string> bytes;
    try {
        bytes = platform::readSmallFile(fileName, kMaxFileBytes);
    } catch (const platform::Error& error) {
        throw SiteSettingsError(QStringLiteral("설정 파일을 읽을 수 없습니다.\n%1").arg(error.what()).toStdString());
    }
    // No content at all is not an error: the defaults then apply. An empty file ends up with the
    // same settings by way of parse().
    if (!bytes)
        return defaults();
    return parse(QByteArray::fromStdString(*bytes), fileName);
}

SiteSettings SiteSettings::parse(const QByteArray& bytes, const QString& fileName)
{
    SiteSettings site = defaults();
    int lineNumber = 0;
    // Only builds the error; the caller throws it. lineNumber is captured by reference, so the
    // message names the line being read at that moment.
    const auto fail = [&](const QString& why) {
        return SiteSettingsError(QStringLiteral("설정 파일 %1 의 %2번째 줄이 잘못되었습니다.\n%3")
                                     .arg(QDir::toNativeSeparators(fileName))
                                     .arg(lineNumber)
                                     .arg(why)
                                     .toStdString());
    };

    using Setter = std::function<bool(const QString&)>;
    // Each setter stores the value first and then says whether it is usable. A bad value may sit
    // in site for a moment, but the false makes the loop throw and site is dropped. Keys must be
    // lower case here, because the loop lowers what it looks up.
    const std::map<QString, Setter> keys = {
        {QStringLiteral("install_dir"),
         [&](const QString& v) {
             site.installDir = withTrailingSeparator(v);
             return isAbsoluteFolder(v);
         }},
        {QStringLiteral("update_server"),
         [&](const QString& v) {
             site.updateServer = v;
             // The scheme is removed only for the check; the stored value keeps it for
             // updateBaseUrl(). A path after the host is refused, since a slash is not part of a
             // host name.
             QString hostPart = v;
             hostPart.remove(QRegularExpression(QStringLiteral("^https?://")));
             return isHostAndPort(hostPart, QLatin1Char(':'));
         }},
        {QStringLiteral("db_server"),
         [&](const QString& v) {
             // The port is added before the check, so "db1" is stored and checked as "db1,5067". A
             // value with a comma is left alone, and "db1," fails for want of a port.
             site.dbServer = v.contains(QLatin1Char(',')) ? v : QStringLiteral("%1,%2").arg(v).arg(kDefaultDbPort);
             return isHostAndPort(site.dbServer, QLatin1Char(','));
         }},
        {QStringLiteral("db_password"),
         [&](const QString& v) {
             site.dbPassword = v;
             return true;
         }},
        {QStringLiteral("db_driver"),
         [&](const QString& v) {
             site.dbDriver = v;
             return !v.isEmpty();
         }},
        {QStringLiteral("db_encrypt"),
         [&](const QString& v) {
             const std::pair<const char*, platform::OdbcEncryption> modes[] = {
                 {"request", platform::OdbcEncryption::Request},
                 {"require", platform::OdbcEncryption::Require},
                 {"verify", platform::OdbcEncryption::Verify},
             };
             for (const auto& [name, mode] : modes) {
                 if (v.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
                     site.dbEncrypt = mode;
                     return true;
                 }
             }
             return false;
         }},
        {QStringLiteral("connect_timeout"),
         [&](const QString& v) {
             bool ok = false;
             site.connectTimeout = seconds(v, &ok);
             return ok;
         }},
        {QStringLiteral("stall_timeout"),
         [&](const QString& v) {
             bool ok = false;
             site.stallTimeout = seconds(v, &ok);
             return ok;
         }},
        {QStringLiteral("version_list_timeout"),
         [&](const QString& v) {
             bool ok = false;
             site.versionListTimeout = seconds(v, &ok);
             return ok;
         }},
        {QStringLiteral("query_timeout"),
         [&](const QString& v) {
             bool ok = false;
             site.queryTimeout = seconds(v, &ok);
             return ok;
         }},
        {QStringLiteral("max_program_size"),
         [&](const QString& v) {
             bool ok = false;
             const int mebibytes = v.toInt(&ok);
             // Widened before multiplying: 4096 MiB is 4294967296 bytes, more than a 32-bit int
             // can hold. The limit below is 64 GiB.
             site.maxProgramBytes = std::int64_t(mebibytes) * 1024 * 1024;
             return ok && mebibytes > 0 && mebibytes <= 64 * 1024;
         }},
        {QStringLiteral("update_public_key"),
         [&](const QString& v) {
             site.updatePublicKey = v;
             return !v.isEmpty();
         }},
    };

    bool inSite = false;
    std::map<QString, int> keyLines;
    const QString text = QString::fromUtf8(bytes);
    // "\r\n" stands first in the pattern so that it counts as one line break; otherwise the line
    // numbers in the messages would run ahead of those in an editor.
    for (QString line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        ++lineNumber;
        // The cheap length test comes first and spares converting a huge line. The second is
        // needed because a Hangul syllable is one QChar but three UTF-8 bytes: 1365 of them make
        // 4095 bytes and pass, 1366 make 4098 and do not.
        if (line.size() > kMaxLineBytes || line.toUtf8().size() > kMaxLineBytes)
            throw fail(QStringLiteral("줄이 %1 바이트보다 깁니다").arg(kMaxLineBytes));
        line = line.trimmed();
        // trimmed() does not treat a byte order mark as space; left in place, it would hide the
        // '[' or the comment sign of the first line.
        if (lineNumber == 1 && line.startsWith(QChar(0xFEFF)))
            line = line.mid(1).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (line.compare(QLatin1String("[site]"), Qt::CaseInsensitive) != 0)
                throw fail(QStringLiteral("알 수 없는 섹션 %1").arg(line));
            inSite = true;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            throw fail(QStringLiteral("\"키=값\" 형식이 아닙니다"));
        if (!inSite)
            throw fail(QStringLiteral("[site] 섹션 앞에 값이 있습니다"));
        const QString key = line.left(equals).trimmed().toLower();
        // Only the first '=' splits the line, so a value may contain more of them. A ';' or '#'
        // after a value is part of the value; comments need a line of their own.
        const QString value = line.mid(equals + 1).trimmed();
        const auto setter = keys.find(key);
        if (setter == keys.end())
            throw fail(QStringLiteral("알 수 없는 키 \"%1\"").arg(key));
        // Which of two values the site meant, nobody can tell.
        if (const auto [earlier, isNew] = keyLines.emplace(key, lineNumber); !isNew)
            throw fail(QStringLiteral("%1 이(가) %2번째 줄에도 있습니다").arg(key).arg(earlier->second));
        // A NUL or control character in a path, host or password is a damaged file, never a value.
        if (std::ranges::any_of(value, [](QChar c) { return c.category() == QChar::Other_Control; }))
            throw fail(QStringLiteral("%1 의 값에 제어 문자가 있습니다").arg(key));
        // This message quotes the value. The setter of db_password accepts whatever it gets, so a
        // password does not end up in it.
        if (!setter->second(value))
            throw fail(QStringLiteral("%1 의 값 \"%2\" 을(를) 쓸 수 없습니다").arg(key, value));
    }
    return site;
}

} // namespace app
