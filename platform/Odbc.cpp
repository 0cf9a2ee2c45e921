#include "platform/Odbc.h"

#include "platform/SecretWipe.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <QString>
#include <QStringDecoder>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <list>
#include <utility>

namespace platform {

namespace {

// When the settings name no driver, the first installed driver of this list is used. The Windows
// list is ordered by the age of the drivers, newest first.
#ifdef _WIN32
constexpr std::array PreferredDrivers = {"ODBC Driver 18 for SQL Server",
                                         "ODBC Driver 17 for SQL Server",
                                         "SQL Server Native Client 11.0",
                                         "SQL Server Native Client 10.0",
                                         "SQL Native Client",
                                         "SQL Server"};
#else
constexpr std::array PreferredDrivers = {"FreeTDS"};
#endif

// Every text crosses the ODBC API as UTF-16 through the wide functions, because the ANSI ones
// would use the system's code page on Windows, and Wine does not implement them at all.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's SQLWCHAR must be UTF-16");

using WideText = std::vector<SQLWCHAR>;

// Returns a zero-terminated text. It decodes straight into the result, the way QString::fromUtf8
// decodes, so that a connection string leaves no copy of the password in a QString on the way.
WideText toWide(std::string_view utf8)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    WideText wide(static_cast<std::size_t>(decoder.requiredSpace(static_cast<qsizetype>(utf8.size()))) + 1, 0);
    auto* const start = reinterpret_cast<QChar*>(wide.data());
    const QChar* const end =
        decoder.appendToBuffer(start, QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
    wide.resize(static_cast<std::size_t>(end - start) + 1);
    return wide;
}

std::string fromWide(const SQLWCHAR* text, std::size_t length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), static_cast<qsizetype>(length)).toStdString();
}

// Reads a zero-terminated text from a buffer of its own.
template <std::size_t Size> std::string fromWide(const std::array<SQLWCHAR, Size>& text)
{
    return fromWide(text.data(),
                    static_cast<std::size_t>(std::find(text.begin(), text.end(), SQLWCHAR{0}) - text.begin()));
}

// A VARCHAR parameter longer than this does not fit SQL Server's varchar(n).
constexpr SQLULEN LargestVarchar = 8000;

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct Diagnostics
{
    std::string text;
    bool connectionLevel = false; // SQLSTATE class 08, meaning the link is gone or was never made
};

Diagnostics diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    Diagnostics d;
    if (!handle)
        return d;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER native = 0;
        WideText message(512);
        SQLSMALLINT length = 0; // in characters, like the buffer's size
        SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message.data(),
                                      static_cast<SQLSMALLINT>(message.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
            message.assign(static_cast<std::size_t>(length) + 1, 0);
            rc = SQLGetDiagRecW(type, handle, record, state, &native, message.data(),
                                static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        if (!d.text.empty())
            d.text += '\n';
        d.text += fromWide(message.data(), std::min(static_cast<std::size_t>(length), message.size() - 1));
        if (state[0] == u'0' && state[1] == u'8')
            d.connectionLevel = true;
    }
    return d;
}

// One ODBC handle, freed when its owner goes.
class Handle final
{
public:
    Handle() = default;
    Handle(SQLSMALLINT type, SQLHANDLE parent, SQLSMALLINT parentType) : m_type(type)
    {
        const SQLRETURN rc = SQLAllocHandle(type, parent, &m_handle);
        if (!SQL_SUCCEEDED(rc)) {
            m_handle = SQL_NULL_HANDLE;
            const Diagnostics d = diagnostics(parentType, parent);
            throw core::Error(d.text.empty() ? "SQLAllocHandle failed" : d.text);
        }
    }
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : m_type(other.m_type), m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_type = other.m_type;
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    SQLHANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != SQL_NULL_HANDLE; }
    void reset()
    {
        if (m_handle != SQL_NULL_HANDLE)
            SQLFreeHandle(m_type, m_handle);
        m_handle = SQL_NULL_HANDLE;
    }

private:
    SQLSMALLINT m_type = SQL_HANDLE_ENV;
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

// Connection-string values go in braces so that no value can end its field early or add a keyword
// of its own. The ODBC rule doubles a "}" inside. FreeTDS instead ends a braced value only at "};"
// and takes everything before it as it is, so for FreeTDS a value holding "};" cannot be written
// at all.
void appendQuoted(std::string& text, std::string_view value, bool freeTds)
{
    if (freeTds && value.find("};") != std::string_view::npos)
        throw core::Error("A connection setting contains \"};\", which the FreeTDS driver cannot take");
    text += '{';
    for (const char c : value) {
        text += c;
        if (c == '}' && !freeTds)
            text += '}';
    }
    text += '}';
}

// Each driver spells the protection its own way, and some cannot offer every kind.
std::string encryptionKeywords(const std::string& driver, OdbcEncryption encryption)
{
    if (driver == "FreeTDS") {
        // With "request", FreeTDS still logs in where the server cannot encrypt. FreeTDS checks a
        // certificate only against a "ca file" from its freetds.conf, which no connection string
        // can set.
        if (encryption == OdbcEncryption::Verify)
            throw core::Error("The FreeTDS driver cannot be told to check the server's certificate; it would "
                              "encrypt without knowing who answers");
        return encryption == OdbcEncryption::Request ? ";Encryption=request" : ";Encryption=require";
    }
    if (driver == "SQL Server") {
        // The oldest driver cannot be told to trust any certificate, because it always checks when
        // it encrypts.
        return encryption == OdbcEncryption::Request ? "" : ";Encrypt=yes";
    }
    // The Native Clients and ODBC Drivers 17 and 18 check the certificate against the Windows
    // store and the server's name unless told to trust it. Every SQL Server since 2005 can
    // encrypt, with a self-made certificate when it has no other. Driver 18 would refuse that
    // certificate unless told to trust it. Asking for encryption therefore never costs a log-in.
    return encryption == OdbcEncryption::Verify ? ";Encrypt=yes;TrustServerCertificate=no"
                                                : ";Encrypt=yes;TrustServerCertificate=yes";
}

// The text is written into a buffer reserved at its full size from the start, so that no growing
// leaves a copy of the password behind in freed memory.
void writeConnectionString(std::string& text, const OdbcSettings& s, const std::string& driver)
{
    // A protection that the driver cannot give is refused before the password is in any text.
    const std::string protection = encryptionKeywords(driver, s.encryption);
    const bool freeTds = driver == "FreeTDS";
    // These keywords are set because FreeTDS's automatic version may settle on an old Sybase
    // dialect, FreeTDS keeps SQL_ATTR_PACKET_SIZE without sending it, and without a client charset
    // Korean text comes back garbled.
    const std::string freeTdsKeywords =
        freeTds ? ";TDS_Version=7.4;PacketSize=" + std::to_string(s.packetSize) + ";ClientCharset=UTF-8"
                : std::string();
    const std::pair<std::string_view, std::string_view> fields[] = {
        {"Driver=", driver}, {";Server=", s.server}, {";Database=", s.database},
        {";UID=", s.user},   {";PWD=", s.password},  {";APP=", s.applicationName}};
    std::size_t length = freeTdsKeywords.size() + protection.size();
    for (const auto& [keyword, value] : fields)
        length += keyword.size() + 2 * value.size() + 2; // each "}" doubled at most, plus the braces
    text.reserve(length);
    for (const auto& [keyword, value] : fields) {
        text += keyword;
        appendQuoted(text, value, freeTds);
    }
    text += freeTdsKeywords;
    text += protection;
}

// The connection string holds the password, so it and its wide copy are wiped on the way out,
// however the function returns.
SQLRETURN driverConnect(SQLHDBC dbc, const OdbcSettings& settings, const std::string& driver)
{
    std::string text;
    const SecretWipe wipeText(text);
    writeConnectionString(text, settings, driver);
    WideText wide = toWide(text);
    const SecretWipe wipeWide(wide);
    SQLSMALLINT outLength = 0;
    return SQLDriverConnectW(dbc, nullptr, wide.data(), SQL_NTS, nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
}

// Joins the names with ", " for messages.
template <typename Names> std::string joined(const Names& names)
{
    std::string text;
    for (const auto& name : names)
        text += std::string(text.empty() ? "" : ", ") + name;
    return text;
}

std::vector<std::string> installedDrivers(SQLHENV environment)
{
    std::vector<std::string> installed;
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
        std::array<SQLWCHAR, 256> name = {};
        std::array<SQLWCHAR, 1024> attributes = {};
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT attributesLength = 0;
        const SQLRETURN rc =
            SQLDriversW(environment, direction, name.data(), static_cast<SQLSMALLINT>(name.size()), &nameLength,
                        attributes.data(), static_cast<SQLSMALLINT>(attributes.size()), &attributesLength);
        if (rc == SQL_NO_DATA)
            return installed;
        if (!SQL_SUCCEEDED(rc))
            throw core::Error(diagnostics(SQL_HANDLE_ENV, environment).text);
        installed.push_back(fromWide(name));
    }
}

// The named driver, or the first installed driver of our list when none is named, spelt as it is
// installed.
std::string chosenDriver(SQLHENV environment, const std::string& named)
{
    const std::vector<std::string> installed = installedDrivers(environment);
    const auto find = [&installed](std::string_view name) {
        return std::find_if(installed.begin(), installed.end(),
                            [name](const std::string& driver) { return equalsNoCase(driver, name); });
    };
    if (!named.empty()) {
        const auto found = find(named);
        if (found == installed.end())
            throw core::Error("The ODBC driver \"" + named + "\" is not installed (installed: " +
                              (installed.empty() ? std::string("none") : joined(installed)) + ")");
        return *found;
    }
    for (const char* candidate : PreferredDrivers)
        if (const auto found = find(candidate); found != installed.end())
            return *found;
    throw core::Error("No SQL Server ODBC driver is installed (looked for " + joined(PreferredDrivers) + ")");
}

// Reads one cell of the current row as UTF-8, in pieces of whatever length the driver hands over.
// Returns nullopt for NULL. fail() reports the driver's diagnostics and does not return.
template <typename Fail> std::optional<std::string> readCell(SQLHSTMT s, SQLUSMALLINT column, Fail&& fail)
{
    WideText cell;
    WideText chunk(256);
    SQLLEN indicator = 0; // in bytes, like the buffer's length
    while (true) {
        const auto chunkBytes = static_cast<SQLLEN>(chunk.size() * sizeof(SQLWCHAR));
        const SQLRETURN got = SQLGetData(s, column, SQL_C_WCHAR, chunk.data(), chunkBytes, &indicator);
        if (got == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(got))
            fail();
        if (indicator == SQL_NULL_DATA)
            return std::nullopt;
        // A truncated piece fills the buffer except for its terminator, and the last piece gives
        // its own length.
        const bool truncated = indicator == SQL_NO_TOTAL || indicator >= chunkBytes;
        const std::size_t units = truncated ? chunk.size() - 1 : static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR);
        cell.insert(cell.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(units));
        if (!truncated)
            break;
        if (indicator != SQL_NO_TOTAL)
            chunk.assign(static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR) - units + 1, 0);
    }
    return fromWide(cell.data(), cell.size());
}

// What the driver says went wrong with a statement, and whether the link was lost as well. The
// link counts as lost by the messages' SQLSTATE or when the driver says the connection is dead.
Diagnostics statementFailure(SQLHSTMT s, SQLHDBC dbc)
{
    Diagnostics d = diagnostics(SQL_HANDLE_STMT, s);
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (SQL_SUCCEEDED(SQLGetConnectAttrW(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE)
        d.connectionLevel = true;
    if (d.text.empty())
        d.text = "The query failed without a message from the driver";
    return d;
}

// Runs the statement within the time-out. A statement without a result set ends in SQL_NO_DATA
// on every server we meet, and that is not a failure.
template <typename Fail>
SQLRETURN executeWithin(SQLHSTMT s, const std::string& statement, std::chrono::seconds timeout, Fail&& fail)
{
    // At least one second, because 0 would mean no time-out at all.
    const auto seconds = static_cast<SQLULEN>(std::max<std::chrono::seconds::rep>(timeout.count(), 1));
    if (!SQL_SUCCEEDED(SQLSetStmtAttrW(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0)))
        fail();
    WideText text = toWide(statement);
    const SQLRETURN rc = SQLExecDirectW(s, text.data(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        fail();
    return rc;
}

// A text parameter of a statement, bound for as long as this object exists, because the driver
// reads it through the pointers it was given. It may be a password, so its copy is wiped with it.
//
// It is given as UTF-16 but declared VARCHAR, so the driver converts it to the column's code page
// and the server compares it as the column's own type. A fixed declared size keeps the parameter
// definition, and so the server's cached plan, the same for every value. No code page takes more
// bytes for a text than UTF-8, so the UTF-8 length tells whether it fits.
class TextParameter final
{
public:
    template <typename Fail>
    TextParameter(SQLHSTMT s, SQLUSMALLINT number, const std::string& text, Fail&& fail)
        : m_value(toWide(text)), m_length(static_cast<SQLLEN>((m_value.size() - 1) * sizeof(SQLWCHAR)))
    {
        const bool fitsVarchar = text.size() <= LargestVarchar;
        if (!SQL_SUCCEEDED(
                SQLBindParameter(s, number, SQL_PARAM_INPUT, SQL_C_WCHAR, fitsVarchar ? SQL_VARCHAR : SQL_LONGVARCHAR,
                                 fitsVarchar ? LargestVarchar : text.size(), 0, m_value.data(), m_length, &m_length)))
            fail();
    }
    TextParameter(const TextParameter&) = delete;
    TextParameter& operator=(const TextParameter&) = delete;

private:
    WideText m_value;
    const SecretWipe<WideText> m_wipeValue{m_value};
    SQLLEN m_length;
};

// Moves to the next row of the current result. Returns false at its end.
template <typename Fail> bool fetchRow(SQLHSTMT s, Fail&& fail)
{
    const SQLRETURN rc = SQLFetch(s);
    if (rc == SQL_NO_DATA)
        return false;
    if (!SQL_SUCCEEDED(rc))
        fail();
    return true;
}

// Moves to the statement's next result. Returns SQL_NO_DATA after the last one.
template <typename Fail> SQLRETURN nextResult(SQLHSTMT s, Fail&& fail)
{
    const SQLRETURN rc = SQLMoreResults(s);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        fail();
    return rc;
}

template <typename Fail> std::vector<std::string> columnNames(SQLHSTMT s, SQLSMALLINT columnCount, Fail&& fail)
{
    std::vector<std::string> names;
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columnCount); ++i) {
        std::array<SQLWCHAR, 256> name = {};
        SQLSMALLINT nameBytes = 0;
        if (!SQL_SUCCEEDED(SQLColAttributeW(s, i, SQL_DESC_LABEL, name.data(),
                                            static_cast<SQLSMALLINT>(name.size() * sizeof(SQLWCHAR)), &nameBytes,
                                            nullptr)))
            fail();
        names.push_back(fromWide(name));
    }
    return names;
}

template <typename Fail>
std::vector<std::optional<std::string>> readRow(SQLHSTMT s, SQLSMALLINT columnCount, Fail&& fail)
{
    std::vector<std::optional<std::string>> row;
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columnCount); ++i)
        row.push_back(readCell(s, i, fail));
    return row;
}

// Counts the rows that a statement does not keep, over all its results. Without a limit, a server
// that keeps sending rows would hold the call for good, since query_timeout never passes while
// rows arrive.
class SurplusRows final
{
public:
    explicit SurplusRows(std::chrono::seconds timeBudget) : m_deadline(std::chrono::steady_clock::now() + timeBudget) {}

    // Reads and drops the rest of the current result. Returns false when that took too many rows
    // or too long, in which case the driver was told to cancel everything still coming.
    template <typename Fail> bool drain(SQLHSTMT s, Fail&& fail)
    {
        while (fetchRow(s, fail)) {
            if (++m_dropped > kMaxDropped || std::chrono::steady_clock::now() > m_deadline) {
                // The driver cancels what is still coming and waits for the server to stop.
                if (!SQL_SUCCEEDED(SQLFreeStmt(s, SQL_CLOSE)))
                    fail();
                return false;
            }
        }
        return true;
    }

private:
    // Past this many rows after the first, the rest is cancelled rather than read.
    static constexpr std::size_t kMaxDropped = 1000;

    std::size_t m_dropped = 0;
    std::chrono::steady_clock::time_point m_deadline;
};

// Reads the columns of the statement's first result that has columns, and that result's first row
// if there is one. Everything after it is read and dropped, so the driver never has to cancel with
// an ATTENTION unless the surplus goes past its bounds.
template <typename Fail> OdbcResult readFirstRow(SQLHSTMT s, SQLRETURN executed, SurplusRows surplus, Fail&& fail)
{
    OdbcResult result;
    bool haveColumns = false;
    for (SQLRETURN rc = executed; rc != SQL_NO_DATA; rc = nextResult(s, fail)) {
        SQLSMALLINT columnCount = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(s, &columnCount)))
            fail();
        if (columnCount == 0)
            continue;
        if (!haveColumns) {
            haveColumns = true;
            result.columns = columnNames(s, columnCount, fail);
            if (!fetchRow(s, fail))
                continue;
            result.rows.push_back(readRow(s, columnCount, fail));
        }
        if (!surplus.drain(s, fail))
            break;
    }
    return result;
}

} // namespace

struct OdbcConnection::State
{
    explicit State(OdbcSettings&& given) : settings(std::move(given)) {}

    OdbcSettings settings;
    const SecretWipe<std::string> passwordWipe{settings.password};
    Handle environment;
    Handle connection;
    std::string driver;
    bool connected = false;

    ~State() { disconnect(); }
    void disconnect()
    {
        if (connected)
            SQLDisconnect(connection.get());
        connected = false;
        connection.reset();
    }
};

int OdbcResult::column(std::string_view name) const
{
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (equalsNoCase(columns[i], name))
            return static_cast<int>(i);
    return -1;
}

OdbcConnection::OdbcConnection(OdbcSettings settings) : m_state(std::make_unique<State>(std::move(settings)))
{
    // Moving a short password copies it out of the string's inline buffer, so the copy left behind
    // is wiped now.
    const SecretWipe wipeLeftBehind(settings.password);
}

OdbcConnection::~OdbcConnection() = default;
OdbcConnection::OdbcConnection(OdbcConnection&&) noexcept = default;
OdbcConnection& OdbcConnection::operator=(OdbcConnection&&) noexcept = default;

bool OdbcConnection::isOpen() const
{
    return m_state && m_state->connected;
}

void OdbcConnection::close()
{
    if (m_state)
        m_state->disconnect();
}

void OdbcConnection::fail(const std::string& message, bool connectionLevel)
{
    if (connectionLevel)
        close();
    throw core::Error(message);
}

void OdbcConnection::open()
{
    if (isOpen())
        return;
    State& state = *m_state;

    if (!state.environment) {
        state.environment = Handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, SQL_HANDLE_ENV);
        if (!SQL_SUCCEEDED(SQLSetEnvAttr(state.environment.get(), SQL_ATTR_ODBC_VERSION,
                                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)), 0)))
            fail(diagnostics(SQL_HANDLE_ENV, state.environment.get()).text, false);
    }
    if (state.driver.empty())
        state.driver = chosenDriver(state.environment.get(), state.settings.driver);

    state.connection = Handle(SQL_HANDLE_DBC, state.environment.get(), SQL_HANDLE_ENV);
    SQLHDBC dbc = state.connection.get();
    const auto timeout =
        static_cast<SQLULEN>(std::max<std::chrono::seconds::rep>(state.settings.connectTimeout.count(), 1));
    // The Windows drivers take the packet size from the attribute, and FreeTDS from the keyword.
    if (!SQL_SUCCEEDED(SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0)) ||
        !SQL_SUCCEEDED(SQLSetConnectAttrW(dbc, SQL_ATTR_PACKET_SIZE,
                                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(state.settings.packetSize)),
                                          0)))
        fail(diagnostics(SQL_HANDLE_DBC, dbc).text, true);

    if (!SQL_SUCCEEDED(driverConnect(dbc, state.settings, state.driver))) {
        const Diagnostics d = diagnostics(SQL_HANDLE_DBC, dbc);
        fail(d.text.empty() ? "Cannot connect to " + state.settings.server : d.text, true);
    }
    state.connected = true;

    if (!state.settings.afterConnect.empty()) {
        Handle stmt(SQL_HANDLE_STMT, dbc, SQL_HANDLE_DBC);
        executeWithin(stmt.get(), state.settings.afterConnect, state.settings.queryTimeout, [this, &stmt]() {
            const Diagnostics d = diagnostics(SQL_HANDLE_STMT, stmt.get());
            stmt.reset(); // before its connection goes
            fail(d.text, true);
        });
    }
}

OdbcResult OdbcConnection::query(const std::string& statement, const std::vector<std::string>& textParameters)
{
    open();
    SQLHDBC dbc = m_state->connection.get();
    Handle stmt(SQL_HANDLE_STMT, dbc, SQL_HANDLE_DBC);
    SQLHSTMT s = stmt.get();

    // Any failure from here on may mean that the link is gone, so the driver's diagnostics decide.
    auto failHere = [this, &stmt, dbc]() {
        const Diagnostics d = statementFailure(stmt.get(), dbc);
        stmt.reset(); // before its connection goes
        fail(d.text, d.connectionLevel);
    };

    std::list<TextParameter> parameters; // bound where they stay until the statement is done
    for (const std::string& text : textParameters)
        parameters.emplace_back(s, SQLUSMALLINT(parameters.size() + 1), text, failHere);
    const SQLRETURN executed = executeWithin(s, statement, m_state->settings.queryTimeout, failHere);
    return readFirstRow(s, executed, SurplusRows(m_state->settings.queryTimeout), failHere);
}

} // namespace platform
