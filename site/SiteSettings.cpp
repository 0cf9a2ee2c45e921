/*
 * Turns the bytes of a site.ini into settings, starting from the defaults and letting each entry
 * overwrite one field. Two tables drive this: kSiteKeys holds the defaults as text, and kKeys
 * holds the setter that checks and stores a key's text, so defaults and file values pass through
 * the same checks. load reads the file and hands its bytes to parse, which stops at the first
 * fault. Faults of the file reach the caller as SiteSettingsError, while a default that its own
 * setter refuses is a std::logic_error.
 */
#include "site/SiteSettings.h"

#include "site/SiteDefaults.h"
#include "site/SiteIniSyntax.h"
#include "site/SiteTexts.h"

#include "core/Error.h"
#include "platform/FolderPath.h"
#include "platform/HostName.h"
#include "platform/HttpGet.h"
#include "platform/Signature.h"
#include "platform/SmallFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace site {

namespace {

// A db_server without a port gets the port of the default.
constexpr std::string_view kDefaultDbPort = [] {
    // "zelvora-db,5067" gives "5067". The view points into a string literal, so it stays valid for
    // the whole run.
    const std::string_view server = siteDefault("db_server");
    return server.substr(server.rfind(',') + 1);
}();

// SQL Server's clients take a server as "host" or "host,port".
bool isDatabaseServer(const QString& text)
{
    // Without a comma the whole text must be a host name. With one, the port must be a number from
    // 1 to 65535, so "erp-db," is refused for its empty port.
    const qsizetype comma = text.lastIndexOf(QLatin1Char(','));
    if (comma < 0)
        return platform::isHostName(text.toStdString());
    bool ok = false;
    const int port = text.mid(comma + 1).toInt(&ok);
    return platform::isHostName(text.left(comma).toStdString()) && ok && port > 0 && port < 65536;
}

// Turns site.ini's update_server, which may leave out the scheme, into "http://host[:port]" or
// "https://host[:port]". Returns nothing when the HTTP client would not read it as such an origin.
std::optional<QString> baseUrl(const QString& updateServer)
{
    const QString url =
        updateServer.contains(QLatin1String("://")) ? updateServer : QStringLiteral("http://") + updateServer;
    try {
        return QString::fromStdString(platform::parseHttpOrigin(url.toStdString()).url());
    } catch (const core::Error&) {
        return std::nullopt;
    }
}

// Sets what a key's value means, and returns false when the text is not a valid value for the key.
// A fault that needs a message of its own throws KeyFault with it.
using Setter = bool (*)(SiteSettings& site, const QString& value);

// Carries a setter's own message up to parse, which adds the file and line. defaults() does not
// catch it, so a key whose setter throws this for a value must not get that value as its default.
class KeyFault : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A time-out of the network or the database, in whole seconds from 1 to 3600.
template <typename Duration> bool setSeconds(Duration& target, const QString& text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    // The target is written before the range is checked. That is harmless because defaults() and
    // parse both throw on false, and the half-set settings are dropped. Several setters in kKeys
    // rely on the same rule.
    target = std::chrono::seconds(n);
    return ok && n > 0 && n <= 3600;
}

// One of a few words, in upper or lower case.
template <typename Value>
bool setWord(Value& target, const QString& text, std::initializer_list<std::pair<const char*, Value>> words)
{
    for (const auto& [word, value] : words) {
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) {
            target = value;
            return true;
        }
    }
    // An unknown word leaves the target as it was.
    return false;
}

// Pairs a key's name with its setter. The setter is a plain function pointer, so the lambdas in
// kKeys must capture nothing; that also lets the table be constexpr and be checked at compile
// time.
struct Key
{
    const char* name;
    Setter set;
};

// What the value of each key sets, in the same order as kSiteKeys.
constexpr Key kKeys[] = {
    {"install_dir",
     [](SiteSettings& site, const QString& v) {
         // The separator is added to the stored path, but the check below sees the text as
         // written. On Windows "C:" is therefore refused, although with a separator it would read
         // as the drive's root.
         site.installDir = QString::fromStdString(platform::withTrailingSeparator(v.toStdString()));
         return isAbsoluteFolder(v.toStdString());
     }},
    {"update_server",
     [](SiteSettings& site, const QString& v) {
         const std::optional<QString> url = baseUrl(v);
         site.update.baseUrl = url.value_or(QString());
         return url.has_value();
     }},
    {"connect_timeout",
     [](SiteSettings& site, const QString& v) { return setSeconds(site.update.timeouts.connect, v); }},
    {"stall_timeout", [](SiteSettings& site, const QString& v) { return setSeconds(site.update.timeouts.stall, v); }},
    {"version_list_timeout",
     [](SiteSettings& site, const QString& v) { return setSeconds(site.update.versionListDeadline, v); }},
    {"db_server",
     [](SiteSettings& site, const QString& v) {
         QString& server = site.database.server;
         // "erp-db" becomes "erp-db,5067", and "erp-db,1433" stays as it is. The check then runs
         // on the completed text.
         server = v.contains(QLatin1Char(',')) ? v : v + QLatin1Char(',') + QLatin1String(kDefaultDbPort);
         return isDatabaseServer(server);
     }},
    {"db_login_check",
     [](SiteSettings& site, const QString& v) {
         return setWord(site.database.loginCheck, v,
                        {{"query", login::LoginCheck::Query}, {"procedure", login::LoginCheck::Procedure}});
     }},
    {"query_timeout", [](SiteSettings& site, const QString& v) { return setSeconds(site.database.queryTimeout, v); }},
    {"db_password",
     [](SiteSettings& site, const QString& v) {
         // Any text is accepted, even an empty one. The line reader has already trimmed it, so
         // blanks at either end are not part of the password.
         site.database.password = v;
         return true;
     }},
    {"db_driver",
     [](SiteSettings& site, const QString& v) {
         site.database.driver = v;
         // An empty value is refused; to have the driver picked automatically, the key has to be
         // left out.
         return !v.isEmpty();
     }},
    {"db_encrypt",
     [](SiteSettings& site, const QString& v) {
         return setWord(site.database.encryption, v,
                        {{"request", platform::OdbcEncryption::Request},
                         {"require", platform::OdbcEncryption::Require},
                         {"verify", platform::OdbcEncryption::Verify}});
     }},
    {"update_public_key",
     [](SiteSettings& site, const QString& v) {
         site.update.trust.publicKey = v;
         // The fault does not quote the value, because what was pasted there may be the secret key.
         if (!platform::isMinisignPublicKey(v.toStdString()))
             throw KeyFault(texts::notAPublicKey());
         return true;
     }},
    {"update_publisher",
     [](SiteSettings& site, const QString& v) -> bool {
#ifdef _WIN32
         // toUcs4 below counts code points, so a character that takes two UTF-16 units still
         // counts as one.
         site.update.trust.publisher = v;
         // A certificate's common name holds at most 64 characters.
         return !v.isEmpty() && v.toUcs4().size() <= 64;
#else
         // Only Windows checks Authenticode. If the key were accepted here, every start would fail.
         Q_UNUSED(site);
         Q_UNUSED(v);
         throw KeyFault(texts::publisherOnWindowsOnly());
#endif
     }},
    {"allow_unsigned_updates",
     [](SiteSettings& site, const QString& v) {
         return setWord(site.update.trust.allowUnsigned, v, {{"0", false}, {"1", true}});
     }},
    {"max_program_size",
     [](SiteSettings& site, const QString& v) {
         bool ok = false;
         const int mebibytes = v.toInt(&ok);
         // Widened before multiplying, because the largest allowed value, 65536 MiB, is
         // 68,719,476,736 bytes and would overflow an int. The default of 1024 gives 1,073,741,824
         // bytes.
         site.update.programMaxBytes = std::int64_t(mebibytes) * 1024 * 1024;
         return ok && mebibytes > 0 && mebibytes <= 64 * 1024;
     }},
};

// defaults() pairs the two tables by index, so a key added to one of them must be added to the
// other at the same place. The sizes are compared first to keep the loop inside both tables.
constexpr bool sameKeysAsTheTable()
{
    if (std::size(kKeys) != std::size(kSiteKeys))
        return false;
    for (std::size_t i = 0; i < std::size(kKeys); ++i)
        if (std::string_view(kKeys[i].name) != kSiteKeys[i].name)
            return false;
    return true;
}
static_assert(sameKeysAsTheTable(), "kKeys sets the keys of kSiteKeys, in its order");

// Matches the exact spelling, so the name must already be in lower case, as readSiteIniLine
// delivers it. Returns nullptr for an unknown key.
const Key* findKey(std::string_view name)
{
    for (const Key& key : kKeys)
        if (name == key.name)
            return &key;
    return nullptr;
}

QString text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace

SiteSettings SiteSettings::defaults()
{
    SiteSettings site;
    for (std::size_t i = 0; i < std::size(kSiteKeys); ++i) {
        const char* value = kSiteKeys[i].defaultValue;
        // A key without a default is skipped, and its field keeps the value it was constructed
        // with. A refused default is a mistake in the program's own tables, hence the logic_error.
        if (value && !kKeys[i].set(site, QString::fromUtf8(value)))
            throw std::logic_error(std::string("The default of ") + kSiteKeys[i].name + " is no value of it");
    }
    return site;
}

QString SiteSettings::fileBesideExecutable()
{
    // Qt knows the executable's folder only once a QCoreApplication exists, so that has to be
    // created first.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("site.ini"));
}

// Neither load nor parse calls this, so a caller that depends on the folder must do so itself. A
// plain file at that path fails the check as well.
void SiteSettings::requireInstallDir(const QString& settingsFile) const
{
    if (!QFileInfo(installDir).isDir())
        throw SiteSettingsError(texts::missingInstallDir(QDir::toNativeSeparators(installDir).toStdString(),
                                                         QDir::toNativeSeparators(settingsFile).toStdString()));
}

SiteSettings SiteSettings::load(const QString& fileName)
{
    std::optional<std::string> bytes;
    try {
        bytes = platform::readSmallFile(fileName, kSiteIniMaxBytes);
    } catch (const core::Error& error) {
        // A file that cannot be read is an error and does not fall back to the defaults, which
        // would silently replace what the administrators configured.
        throw SiteSettingsError(texts::unreadableFile(error.what()));
    }
    if (!bytes)
        return defaults();
    return parse(QByteArray::fromStdString(*bytes), fileName);
}

SiteSettings SiteSettings::parse(const QByteArray& bytes, const QString& fileName)
{
    SiteSettings site = defaults();
    const std::string file = QDir::toNativeSeparators(fileName).toStdString();
    bool inSite = false;
    int lineNumber = 0;
    std::map<std::string, int, std::less<>> keyLines;
    // Captures lineNumber by reference, so the message names the line being read when the fault is
    // found. Blank lines and comments count too, which keeps the number in step with a text
    // editor.
    const auto fail = [&](const std::string& fault) {
        return SiteSettingsError(texts::faultyLine(file, lineNumber, fault));
    };
    // The lines below are views into this string, so it needs a name that lives as long as the
    // loop.
    const std::string whole = bytes.toStdString();
    for (const std::string_view line : siteIniLines(whole)) {
        ++lineNumber;
        if (line.size() > kSiteIniMaxLineBytes)
            throw fail(texts::lineTooLong(kSiteIniMaxLineBytes));
        const SiteIniLine read = readSiteIniLine(line);
        switch (read.kind) {
        case SiteIniLine::Kind::Blank:
        case SiteIniLine::Kind::Comment:
            continue;
        case SiteIniLine::Kind::Section:
            if (!read.isSiteSection())
                throw fail(texts::unknownSection(
                    QString::fromUtf8(line.data(), qsizetype(line.size())).trimmed().toStdString()));
            inSite = true;
            continue;
        case SiteIniLine::Kind::Malformed:
            throw fail(texts::notKeyAndValue());
        case SiteIniLine::Kind::Entry:
            break;
        }
        if (!inSite)
            throw fail(texts::valueBeforeSection());
        const Key* key = findKey(read.key);
        if (!key)
            throw fail(texts::unknownKey(read.key));
        // A key given twice is refused, because nobody can tell which of the two values was meant.
        if (const auto [earlier, isNew] = keyLines.emplace(read.key, lineNumber); !isNew)
            throw fail(texts::keyAgain(read.key, earlier->second));
        // Tested before the setter runs, so neither a setter nor the message that quotes an
        // unusable value gets such a character.
        if (hasControlCharacter(read.value))
            throw fail(texts::controlCharacter(read.key));
        // The SiteSettingsError thrown inside this block passes the handler below, which takes
        // KeyFault alone. Catching their common base, std::runtime_error, would put the file and
        // line into the message twice.
        try {
            if (!key->set(site, text(read.value)))
                throw fail(texts::unusableValue(read.key, read.value));
        } catch (const KeyFault& fault) {
            throw fail(fault.what());
        }
    }
    return site;
}

} // namespace site
