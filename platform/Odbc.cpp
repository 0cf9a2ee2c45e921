#include "platform/Odbc.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/CodePage949.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace platform {

namespace {

// The first driver of the list that is installed serves; the Windows order follows the
// age of the drivers, newest first.
#ifdef _WIN32
constexpr std::array PreferredDrivers = {"SQL Server Native Client 11.0", "SQL Server Native Client 10.0",
                                         "SQL Native Client", "SQL Server"};
#else
constexpr std::array PreferredDrivers = {"FreeTDS"};
#endif

// We speak UTF-8. FreeTDS is told to speak it too (ClientCharset); the Windows drivers answer
// the ANSI calls in the system's code page, Korean 949 on the machines this serves.
std::string fromDriverText(std::string text)
{
#ifdef _WIN32
    return fromCp949(text).toUtf8().toStdString();
#else
    return text;
#endif
}

std::string toDriverText(const std::string& utf8)
{
#ifdef _WIN32
    return toCp949(QString::fromStdString(utf8));
#else
    return utf8;
#endif
}

// Above this a VARCHAR parameter no longer fits SQL Server's varchar(n).
constexpr SQLULEN LargestVarchar = 8000;

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

SQLCHAR* sqlText(std::string& text)
{
    return reinterpret_cast<SQLCHAR*>(text.data());
}

struct Diagnostics
{
    std::string text;
    bool connectionLevel = false; // SQLSTATE class 08: the link is gone or was never made
};

Diagnostics diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    Diagnostics d;
    if (!handle)
        return d;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLINTEGER native = 0;
        std::string message(512, '\0');
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRec(type, handle, record, state, &native, reinterpret_cast<SQLCHAR*>(message.data()),
                                     static_cast<SQLSMALLINT>(message.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
            message.assign(static_cast<std::size_t>(length) + 1, '\0');
            rc = SQLGetDiagRec(type, handle, record, state, &native, reinterpret_cast<SQLCHAR*>(message.data()),
                               static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        message.resize(std::min<std::size_t>(static_cast<std::size_t>(length), message.size() - 1));
        if (!d.text.empty())
            d.text += '\n';
        d.text += fromDriverText(message);
        if (state[0] == '0' && state[1] == '8')
            d.connectionLevel = true;
    }
    return d;
}

// One ODBC handle, freed with its owner.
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
            throw Error(d.text.empty() ? "SQLAllocHandle failed" : d.text);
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
    SQLSMALLINT type() const { return m_type; }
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

// Connection-string values go in braces so that no value can end its field early or add
// a keyword of its own. The ODBC rule doubles a "}" inside; FreeTDS instead ends a braced
// value only at "};" and takes everything before it as it is, so there a value holding
// "};" cannot be written at all.
std::string quoted(std::string_view value, bool freeTds)
{
    if (freeTds && value.find("};") != std::string_view::npos)
        throw Error("A connection setting contains \"};\", which the FreeTDS driver cannot take");
    std::string out = "{";
    for (const char c : value) {
        out += c;
        if (c == '}' && !freeTds)
            out += '}';
    }
    out += '}';
    return out;
}

std::string connectionString(const OdbcSettings& s, const std::string& driver)
{
    const bool freeTds = driver == "FreeTDS";
    auto q = [freeTds](std::string_view value) { return quoted(value, freeTds); };
    std::string text = "Driver=" + q(driver) + ";Server=" + q(s.server) + ";Database=" + q(s.database) +
                       ";UID=" + q(s.user) + ";PWD=" + q(s.password) + ";APP=" + q(s.applicationName);
    if (freeTds) {
        // FreeTDS's automatic version may settle on an old Sybase dialect; it keeps
        // SQL_ATTR_PACKET_SIZE without sending it; without a client charset Korean text
        // comes back garbled. "request" encrypts where the server offers it and still
        // logs in to one that does not.
        text +=
            ";TDS_Version=7.4;PacketSize=" + std::to_string(s.packetSize) + ";ClientCharset=UTF-8;Encryption=request";
    } else if (driver != "SQL Server") {
        // The Native Clients encrypt when asked; every SQL Server since 2005 can, with
        // a certificate of its own making when it has no other.
        text += ";Encrypt=yes;TrustServerCertificate=yes";
    }
    return text;
}

} // namespace

struct OdbcConnection::Handles
{
    Handle environment;
    Handle connection;
    std::string driver;
    bool connected = false;

    ~Handles() { disconnect(); }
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

OdbcConnection::OdbcConnection(OdbcSettings settings)
    : m_settings(std::move(settings)), m_handles(std::make_unique<Handles>())
{
}

OdbcConnection::~OdbcConnection() = default;
OdbcConnection::OdbcConnection(OdbcConnection&&) noexcept = default;
OdbcConnection& OdbcConnection::operator=(OdbcConnection&&) noexcept = default;

bool OdbcConnection::isOpen() const
{
    return m_handles && m_handles->connected;
}

void OdbcConnection::close()
{
    if (m_handles)
        m_handles->disconnect();
}

void OdbcConnection::fail(const std::string& message, bool connectionLevel)
{
    if (connectionLevel)
        close();
    std::string text = message;
    // Drivers have been known to echo the connection string; the password stays out of
    // every text we hand on.
    if (!m_settings.password.empty())
        for (auto at = text.find(m_settings.password); at != std::string::npos;
             at = text.find(m_settings.password, at + 3))
            text.replace(at, m_settings.password.size(), "***");
    throw Error(text);
}

void OdbcConnection::open()
{
    if (isOpen())
        return;
    if (!m_handles)
        m_handles = std::make_unique<Handles>();
    Handles& h = *m_handles;

    if (!h.environment) {
        h.environment = Handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, SQL_HANDLE_ENV);
        if (!SQL_SUCCEEDED(SQLSetEnvAttr(h.environment.get(), SQL_ATTR_ODBC_VERSION,
                                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)), 0)))
            fail(diagnostics(SQL_HANDLE_ENV, h.environment.get()).text, false);
    }
    if (h.driver.empty()) {
        std::vector<std::string> installed;
        SQLUSMALLINT direction = SQL_FETCH_FIRST;
        while (true) {
            SQLCHAR name[256] = {};
            SQLCHAR attributes[1024] = {};
            SQLSMALLINT nameLength = 0;
            SQLSMALLINT attributesLength = 0;
            const SQLRETURN rc = SQLDrivers(h.environment.get(), direction, name, sizeof name, &nameLength, attributes,
                                            sizeof attributes, &attributesLength);
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc))
                fail(diagnostics(SQL_HANDLE_ENV, h.environment.get()).text, false);
            installed.emplace_back(reinterpret_cast<const char*>(name));
            direction = SQL_FETCH_NEXT;
        }
        for (const char* candidate : PreferredDrivers)
            if (std::find(installed.begin(), installed.end(), candidate) != installed.end()) {
                h.driver = candidate;
                break;
            }
        if (h.driver.empty()) {
            std::string names;
            for (const char* candidate : PreferredDrivers)
                names += std::string(names.empty() ? "" : ", ") + candidate;
            fail("No SQL Server ODBC driver is installed (looked for " + names + ")", false);
        }
    }

    h.connection = Handle(SQL_HANDLE_DBC, h.environment.get(), SQL_HANDLE_ENV);
    SQLHDBC dbc = h.connection.get();
    const auto timeout =
        static_cast<SQLULEN>(std::max<std::chrono::seconds::rep>(m_settings.connectTimeout.count(), 1));
    // The Windows drivers take the packet size from the attribute; FreeTDS from the keyword.
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0)) ||
        !SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_PACKET_SIZE,
                                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_settings.packetSize)), 0)))
        fail(diagnostics(SQL_HANDLE_DBC, dbc).text, true);

    std::string text = connectionString(m_settings, h.driver);
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc =
        SQLDriverConnect(dbc, nullptr, sqlText(text), SQL_NTS, nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
    std::fill(text.begin(), text.end(), '\0');
    if (!SQL_SUCCEEDED(rc)) {
        const Diagnostics d = diagnostics(SQL_HANDLE_DBC, dbc);
        fail(d.text.empty() ? "Cannot connect to " + m_settings.server : d.text, true);
    }
    h.connected = true;

    if (!m_settings.afterConnect.empty()) {
        Handle stmt(SQL_HANDLE_STMT, dbc, SQL_HANDLE_DBC);
        std::string statement = m_settings.afterConnect;
        // A statement without a result set ends in SQL_NO_DATA on every server we meet.
        const SQLRETURN run = SQLExecDirect(stmt.get(), sqlText(statement), SQL_NTS);
        if (!SQL_SUCCEEDED(run) && run != SQL_NO_DATA) {
            const Diagnostics d = diagnostics(SQL_HANDLE_STMT, stmt.get());
            stmt.reset(); // before its connection goes
            fail(d.text, true);
        }
    }
}

OdbcResult OdbcConnection::query(const std::string& statement, const std::string& textParameter)
{
    open();
    SQLHDBC dbc = m_handles->connection.get();
    Handle stmt(SQL_HANDLE_STMT, dbc, SQL_HANDLE_DBC);
    SQLHSTMT s = stmt.get();

    // Any failure from here on may mean the link is gone; the driver knows best.
    auto failHere = [this, &stmt, dbc]() {
        const Diagnostics d = diagnostics(SQL_HANDLE_STMT, stmt.get());
        SQLUINTEGER dead = SQL_CD_FALSE;
        const bool linkDead =
            SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE;
        stmt.reset(); // before its connection goes
        fail(d.text.empty() ? "The query failed without a message from the driver" : d.text,
             d.connectionLevel || linkDead);
    };

    std::string value = toDriverText(textParameter);
    SQLLEN valueLength = static_cast<SQLLEN>(value.size());
    // A fixed declared size keeps the parameter definition, and so the server's cached
    // plan, the same for every value.
    const bool fitsVarchar = value.size() <= LargestVarchar;
    if (!SQL_SUCCEEDED(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, fitsVarchar ? SQL_VARCHAR : SQL_LONGVARCHAR,
                                        fitsVarchar ? LargestVarchar : value.size(), 0, value.data(), valueLength,
                                        &valueLength)))
        failHere();

    std::string text = statement;
    SQLRETURN rc = SQLExecDirect(s, sqlText(text), SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        failHere();

    OdbcResult result;
    bool haveResult = false;
    while (rc != SQL_NO_DATA) {
        SQLSMALLINT columnCount = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(s, &columnCount)))
            failHere();
        // The first result with columns is the answer; later ones are read and dropped
        // so the driver never has to cancel with an ATTENTION.
        const bool keep = columnCount > 0 && !haveResult;
        if (keep) {
            haveResult = true;
            for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columnCount); ++i) {
                SQLCHAR name[256] = {};
                SQLSMALLINT nameLength = 0;
                if (!SQL_SUCCEEDED(SQLColAttribute(s, i, SQL_DESC_LABEL, name, sizeof name, &nameLength, nullptr)))
                    failHere();
                result.columns.emplace_back(reinterpret_cast<const char*>(name));
            }
        }
        while (columnCount > 0) {
            rc = SQLFetch(s);
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc))
                failHere();
            if (!keep)
                continue;
            std::vector<std::optional<std::string>> row;
            for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columnCount); ++i) {
                std::string cell;
                std::string chunk(256, '\0');
                SQLLEN indicator = 0;
                bool null = false;
                while (true) {
                    const SQLRETURN got =
                        SQLGetData(s, i, SQL_C_CHAR, chunk.data(), static_cast<SQLLEN>(chunk.size()), &indicator);
                    if (got == SQL_NO_DATA)
                        break;
                    if (!SQL_SUCCEEDED(got))
                        failHere();
                    if (indicator == SQL_NULL_DATA) {
                        null = true;
                        break;
                    }
                    // A truncated piece fills the buffer less its terminator; the last piece says its length.
                    const bool truncated = indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(chunk.size());
                    cell.append(chunk.data(), truncated ? chunk.size() - 1 : static_cast<std::size_t>(indicator));
                    if (!truncated)
                        break;
                    if (indicator != SQL_NO_TOTAL)
                        chunk.assign(static_cast<std::size_t>(indicator) - (chunk.size() - 1) + 1, '\0');
                }
                row.push_back(null ? std::nullopt : std::optional<std::string>(fromDriverText(std::move(cell))));
            }
            result.rows.push_back(std::move(row));
        }
        rc = SQLMoreResults(s);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            failHere();
    }
    return result;
}

} // namespace platform
