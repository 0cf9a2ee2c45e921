#include "site/SiteSettings.h"

#include "site/SiteDefaults.h"
#include "site/SiteIniSyntax.h"

#include "platform/Error.h"
#include "platform/FolderPath.h"
#include "platform/HostName.h"
#include "platform/HttpGet.h"
#include "platform/Signature.h"
#include "platform/SmallFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace site {

namespace {

constexpr int kDefaultDbPort = 5067;

// "host" or "host,port", as SQL Server's clients take a server.
bool isDatabaseServer(const QString& text)
{
    const qsizetype comma = text.lastIndexOf(QLatin1Char(','));
    if (comma < 0)
        return platform::isHostName(text.toStdString());
    bool ok = false;
    const int port = text.mid(comma + 1).toInt(&ok);
    return platform::isHostName(text.left(comma).toStdString()) && ok && port > 0 && port < 65536;
}

// "http://host[:port]" or "https://host[:port]" for what site.ini says, which may leave out the
// scheme; none when it is no such thing, as the HTTP client reads it.
std::optional<QString> baseUrl(const QString& updateServer)
{
    const QString url =
        updateServer.contains(QLatin1String("://")) ? updateServer : QStringLiteral("http://") + updateServer;
    try {
        return QString::fromStdString(platform::parseHttpOrigin(url.toStdString()).url());
    } catch (const platform::Error&) {
        return std::nullopt;
    }
}

// Sets a value from its text; false when the text is no such value.
using Setter = std::function<bool(const QString&)>;

// Whole seconds, 1 to 3600: a time-out of the network or the database.
template <typename Duration> Setter secondsInto(Duration& target)
{
    return [&target](const QString& text) {
        bool ok = false;
        const int n = text.toInt(&ok);
        target = std::chrono::seconds(n);
        return ok && n > 0 && n <= 3600;
    };
}

// One of a few words, in any case.
template <typename Value> Setter wordInto(Value& target, std::vector<std::pair<const char*, Value>> words)
{
    return [&target, words = std::move(words)](const QString& text) {
        for (const auto& [word, value] : words) {
            if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) {
                target = value;
                return true;
            }
        }
        return false;
    };
}

} // namespace

SiteSettings SiteSettings::defaults()
{
    SiteSettings site;
    site.installDir = QString::fromLatin1(kDefaultInstallDir);
    site.update.baseUrl = *baseUrl(QStringLiteral("zelvora-update"));
    site.database.server = QStringLiteral("zelvora-db,%1").arg(kDefaultDbPort);
    return site;
}

QString SiteSettings::fileBesideExecutable()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("site.ini"));
}

void SiteSettings::requireInstallDir(const QString& settingsFile) const
{
    if (!QFileInfo(installDir).isDir())
        throw SiteSettingsError(
            QStringLiteral("프로그램 폴더 %1 이(가) 없습니다.\n설정 파일 %2 의 install_dir 을(를) 확인하세요.")
                .arg(QDir::toNativeSeparators(installDir), QDir::toNativeSeparators(settingsFile))
                .toStdString());
}

SiteSettings SiteSettings::load(const QString& fileName)
{
    std::optional<std::string> bytes;
    try {
        bytes = platform::readSmallFile(fileName, kSiteIniMaxBytes);
    } catch (const platform::Error& error) {
        throw SiteSettingsError(QStringLiteral("설정 파일을 읽을 수 없습니다.\n%1").arg(error.what()).toStdString());
    }
    if (!bytes)
        return defaults();
    return parse(QByteArray::fromStdString(*bytes), fileName);
}

SiteSettings SiteSettings::parse(const QByteArray& bytes, const QString& fileName)
{
    SiteSettings site = defaults();
    int lineNumber = 0;
    const auto fail = [&](const QString& why) {
        return SiteSettingsError(QStringLiteral("설정 파일 %1 의 %2번째 줄이 잘못되었습니다.\n%3")
                                     .arg(QDir::toNativeSeparators(fileName))
                                     .arg(lineNumber)
                                     .arg(why)
                                     .toStdString());
    };

    const std::map<QString, Setter> keys = {
        {QStringLiteral("install_dir"),
         [&](const QString& v) {
             site.installDir = QString::fromStdString(platform::withTrailingSeparator(v.toStdString()));
             return isAbsoluteFolder(v.toStdString());
         }},
        {QStringLiteral("update_server"),
         [&](const QString& v) {
             const std::optional<QString> url = baseUrl(v);
             site.update.baseUrl = url.value_or(QString());
             return url.has_value();
         }},
        {QStringLiteral("db_server"),
         [&](const QString& v) {
             QString& server = site.database.server;
             server = v.contains(QLatin1Char(',')) ? v : QStringLiteral("%1,%2").arg(v).arg(kDefaultDbPort);
             return isDatabaseServer(server);
         }},
        {QStringLiteral("db_password"),
         [&](const QString& v) {
             site.database.password = v;
             return true;
         }},
        {QStringLiteral("db_driver"),
         [&](const QString& v) {
             site.database.driver = v;
             return !v.isEmpty();
         }},
        {QStringLiteral("db_encrypt"),
         wordInto(site.database.encryption, {{"request", platform::OdbcEncryption::Request},
                                             {"require", platform::OdbcEncryption::Require},
                                             {"verify", platform::OdbcEncryption::Verify}})},
        {QStringLiteral("db_login_check"),
         wordInto(site.database.loginCheck,
                  {{"query", login::LoginCheck::Query}, {"procedure", login::LoginCheck::Procedure}})},
        {QStringLiteral("connect_timeout"), secondsInto(site.update.timeouts.connect)},
        {QStringLiteral("stall_timeout"), secondsInto(site.update.timeouts.stall)},
        {QStringLiteral("version_list_timeout"), secondsInto(site.update.versionListDeadline)},
        {QStringLiteral("query_timeout"), secondsInto(site.database.queryTimeout)},
        {QStringLiteral("max_program_size"),
         [&](const QString& v) {
             bool ok = false;
             const int mebibytes = v.toInt(&ok);
             site.update.programMaxBytes = std::int64_t(mebibytes) * 1024 * 1024;
             return ok && mebibytes > 0 && mebibytes <= 64 * 1024;
         }},
        {QStringLiteral("update_public_key"),
         [&](const QString& v) {
             site.update.trust.publicKey = v;
             // Named without its value: what was pasted there may be the secret key.
             if (!platform::isMinisignPublicKey(v.toStdString()))
                 throw fail(QStringLiteral("update_public_key 의 값이 minisign 공개 키(RW로 시작하는 줄)가 아닙니다"));
             return true;
         }},
        {QStringLiteral("allow_unsigned_updates"),
         wordInto(site.update.trust.allowUnsigned, {{"0", false}, {"1", true}})},
        {QStringLiteral("update_publisher"),
         [&](const QString& v) -> bool {
#ifdef _WIN32
             site.update.trust.publisher = v;
             // A certificate's common name holds at most 64 characters.
             return !v.isEmpty() && v.toUcs4().size() <= 64;
#else
             // Only Windows checks Authenticode: accepted here, the key would stop every start.
             Q_UNUSED(v);
             throw fail(QStringLiteral("update_publisher 은(는) Windows 에서만 확인할 수 있습니다 (Authenticode)"));
#endif
         }},
    };

    bool inSite = false;
    std::map<QString, int> keyLines;
    const std::string text = bytes.toStdString();
    for (const std::string_view line : siteIniLines(text)) {
        ++lineNumber;
        if (line.size() > kSiteIniMaxLineBytes)
            throw fail(QStringLiteral("줄이 %1 바이트보다 깁니다").arg(kSiteIniMaxLineBytes));
        const SiteIniLine read = readSiteIniLine(line);
        switch (read.kind) {
        case SiteIniLine::Kind::Blank:
        case SiteIniLine::Kind::Comment:
            continue;
        case SiteIniLine::Kind::Section:
            if (!read.isSiteSection())
                throw fail(QStringLiteral("알 수 없는 섹션 %1")
                               .arg(QString::fromUtf8(line.data(), qsizetype(line.size())).trimmed()));
            inSite = true;
            continue;
        case SiteIniLine::Kind::Malformed:
            throw fail(QStringLiteral("\"키=값\" 형식이 아닙니다"));
        case SiteIniLine::Kind::Entry:
            break;
        }
        if (!inSite)
            throw fail(QStringLiteral("[site] 섹션 앞에 값이 있습니다"));
        const QString key = QString::fromStdString(read.key);
        const QString value = QString::fromStdString(read.value);
        const auto setter = keys.find(key);
        if (setter == keys.end())
            throw fail(QStringLiteral("알 수 없는 키 \"%1\"").arg(key));
        // Which of two values the site meant, nobody can tell.
        if (const auto [earlier, isNew] = keyLines.emplace(key, lineNumber); !isNew)
            throw fail(QStringLiteral("%1 이(가) %2번째 줄에도 있습니다").arg(key).arg(earlier->second));
        if (hasControlCharacter(read.value))
            throw fail(QStringLiteral("%1 의 값에 제어 문자가 있습니다").arg(key));
        if (!setter->second(value))
            throw fail(QStringLiteral("%1 의 값 \"%2\" 을(를) 쓸 수 없습니다").arg(key, value));
    }
    return site;
}

} // namespace site
