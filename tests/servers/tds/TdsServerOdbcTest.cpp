// Tests the test server with ODBC calls that the launcher does not make itself: a prepared
// statement (sp_prepexec, sp_unprepare), a statement closed before its rows are read
// (ATTENTION), and a server that falls silent once the login is done. It uses raw ODBC on
// purpose, because these paths must work whatever the wrapper chooses to do.
#include "EmployeeTable.h"
#include "TdsServer.h"

#include <sql.h>
#include <sqlext.h>

#include <QTest>

#include <cstring>
#include <string>

using tds_test::RequestRecord;

namespace {

// Shared by the server's accepted login and the connection string, so the two always agree.
const std::string Password = "@secretx1234";

// Owns one ODBC handle and frees it at the end of its scope. A parent must outlive its children,
// so declare the environment before the connection and the connection before its statements. A
// failed allocation aborts the test program.
class Handle final
{
public:
    Handle(SQLSMALLINT type, SQLHANDLE parent) : m_type(type)
    {
        if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &m_handle)))
            qFatal("SQLAllocHandle failed");
    }
    ~Handle() { SQLFreeHandle(m_type, m_handle); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    SQLHANDLE get() const { return m_handle; }

private:
    SQLSMALLINT m_type;
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    std::string text;
    SQLCHAR state[6];
    SQLCHAR message[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Diagnostic records are numbered from 1. The loop ends at the first number without a record,
    // where the call returns SQL_NO_DATA.
    for (SQLSMALLINT i = 1;
         SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length)); ++i)
        text += reinterpret_cast<const char*>(message) + std::string("\n");
    return text;
}

// A connected FreeTDS session, disconnected at the end of its scope.
class Session final
{
public:
    // A failed connection does not throw. Tests check connected() and print error(), which holds
    // the driver's messages.
    explicit Session(std::uint16_t port) : m_env(SQL_HANDLE_ENV, SQL_NULL_HANDLE), m_dbc(init(m_env), m_env.get())
    {
        std::string text = "Driver={FreeTDS};Server={127.0.0.1," + std::to_string(port) +
                           "};Database={ZELVORA1};UID={erp_login};PWD={" + Password +
                           "};TDS_Version=7.4;ClientCharset=UTF-8";
        const SQLRETURN rc = SQLDriverConnect(m_dbc.get(), nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                              nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        m_connected = SQL_SUCCEEDED(rc);
        if (!m_connected)
            m_error = diagnostics(SQL_HANDLE_DBC, m_dbc.get());
    }
    ~Session()
    {
        // The connection must be closed before the destructor of m_dbc frees its handle, and a
        // handle that never connected needs no disconnect.
        if (m_connected)
            SQLDisconnect(m_dbc.get());
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool connected() const { return m_connected; }
    const std::string& error() const { return m_error; }
    SQLHDBC dbc() const { return m_dbc.get(); }

private:
    // Sets the ODBC version, which the environment needs before a connection can be allocated from
    // it. It returns the handle type so that the call fits into the initializer of m_dbc and runs
    // just before that allocation.
    static SQLSMALLINT init(const Handle& env)
    {
        SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)), 0);
        return SQL_HANDLE_DBC;
    }
    // Must stay ahead of m_dbc, which is allocated from it and has to be freed first.
    Handle m_env;
    Handle m_dbc;
    bool m_connected = false;
    std::string m_error;
};

// Reads the remaining rows and joins their first columns, each followed by a semicolon: ids 1001
// and 1002 give "1001;1002;", and a NULL gives "NULL;". An error ends the loop just as the end of
// the rows does, so callers compare the whole string.
std::string fetchFirstColumn(SQLHSTMT stmt)
{
    std::string out;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        char value[64] = {};
        SQLLEN indicator = 0;
        if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &indicator)))
            out += std::string(indicator == SQL_NULL_DATA ? "NULL" : value) + ";";
    }
    return out;
}

} // namespace

// Each test gets its own server with an in-memory database, so records, prepared handles and
// arranged failures do not carry over from one test to the next.
class TdsServerOdbcTest final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_server = std::make_unique<tds_test::TdsServer>();
        // The recursive query adds 5000 rows with the ids 2001 to 7000. They make the full table
        // long enough that closedEarlyIsCancelled leaves most of it unread.
        m_server->execute(tds_test::CreateEmployeeTable +
                          "INSERT INTO tb_sawon (idt_no, s_name, s_id) VALUES (1001, 'HONG', 'HONG');"
                          "INSERT INTO tb_sawon (idt_no, s_name, s_id) VALUES (1002, 'KIM', 'KIM');"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                          "INSERT INTO tb_sawon (idt_no, s_name, s_id) SELECT 2000 + i, 'BULK', 'BULK' FROM n;");
        m_server->acceptOnly("erp_login", Password);
    }
    // Stops the server and joins its threads, also after a failed test.
    void cleanup() { m_server.reset(); }

    void preparedStatement()
    {
        {
            // The inner scope frees the statement and disconnects before the records are read.
            // Without it the sp_unprepare would be missing from the list below.
            Session session(m_server->port());
            QVERIFY2(session.connected(), session.error().c_str());
            Handle stmt(SQL_HANDLE_STMT, session.dbc());
            std::string statement = "select idt_no from tb_sawon where s_id = ?";
            QVERIFY(SQL_SUCCEEDED(SQLPrepare(stmt.get(), reinterpret_cast<SQLCHAR*>(statement.data()), SQL_NTS)));
            char value[16] = "KIM";
            SQLLEN length = SQL_NTS;
            // Binds the address of the buffer, not its present content. Each SQLExecute reads it
            // anew, and SQL_NTS makes the driver measure the string each time.
            QVERIFY(SQL_SUCCEEDED(SQLBindParameter(stmt.get(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 50, 0,
                                                   value, sizeof value, &length)));
            // The first round prepares and runs in one call, sp_prepexec. The second reuses the
            // handle through sp_execute.
            for (const char* id : {"KIM", "HONG"}) {
                std::strcpy(value, id);
                const SQLRETURN rc = SQLExecute(stmt.get());
                QVERIFY2(SQL_SUCCEEDED(rc), diagnostics(SQL_HANDLE_STMT, stmt.get()).c_str());
                QCOMPARE(fetchFirstColumn(stmt.get()), std::string(id == std::string("KIM") ? "1002;" : "1001;"));
                // Closes the cursor so that the statement can be executed again. The binding and
                // the prepared statement stay.
                SQLFreeStmt(stmt.get(), SQL_CLOSE);
            }
        }
        const auto requests = m_server->requests();
        QStringList procedures;
        for (const auto& r : requests)
            if (r.kind == RequestRecord::Kind::Rpc)
                procedures << QString::fromStdString(r.procedure);
        QCOMPARE(procedures, (QStringList{"sp_prepexec", "sp_execute", "sp_unprepare"}));
        int handle = 0;
        for (const auto& r : requests) {
            if (r.kind != RequestRecord::Kind::Rpc)
                continue;
            // The driver rewrites the ? marker as @P1. For sp_execute and sp_unprepare, which send
            // just a handle, the server fills in the text from its stored statement.
            QCOMPARE(QString::fromStdString(r.text), QString("select idt_no from tb_sawon where s_id = @P1"));
            // Keeps the first handle that is not 0 and compares the later ones with it. If every
            // handle were 0 the comparisons would pass, which is why the check after the loop is
            // needed.
            handle = handle ? handle : r.handle;
            QCOMPARE(r.handle, handle);
        }
        QVERIFY(handle != 0);
    }

    void closedEarlyIsCancelled()
    {
        Session session(m_server->port());
        QVERIFY2(session.connected(), session.error().c_str());
        {
            Handle stmt(SQL_HANDLE_STMT, session.dbc());
            std::string statement = "select idt_no from tb_sawon order by idt_no";
            QVERIFY(SQL_SUCCEEDED(SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(statement.data()), SQL_NTS)));
            QVERIFY(SQL_SUCCEEDED(SQLFetch(stmt.get())));
            // Just one of 5002 rows has been fetched, so the driver has to cancel the rest of the
            // reply.
            QVERIFY(SQL_SUCCEEDED(SQLFreeStmt(stmt.get(), SQL_CLOSE)));
        }
        bool attention = false;
        for (const auto& r : m_server->requests())
            attention = attention || r.kind == RequestRecord::Kind::Attention;
        QVERIFY(attention);

        // The session still works after the cancel.
        Handle stmt(SQL_HANDLE_STMT, session.dbc());
        std::string statement = "select idt_no from tb_sawon where s_id = 'HONG'";
        QVERIFY(SQL_SUCCEEDED(SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(statement.data()), SQL_NTS)));
        // Rows left over from the cancelled reply would show up here or make the statement fail.
        QCOMPARE(fetchFirstColumn(stmt.get()), std::string("1001;"));
    }

    void silentAfterLoginLetsTheStatementHang()
    {
        m_server->setFailure(tds_test::Failure::SilentAfterLogin);
        Session session(m_server->port());
        QVERIFY2(session.connected(), session.error().c_str());
        Handle stmt(SQL_HANDLE_STMT, session.dbc());
        // One second, so that the silence ends in an error instead of blocking the test.
        QVERIFY(SQL_SUCCEEDED(SQLSetStmtAttr(stmt.get(), SQL_ATTR_QUERY_TIMEOUT,
                                             reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(1)), 0)));
        // The server answers a SET without touching SQLite, so the timeout can be put down to the
        // arranged silence and not to a slow query.
        std::string statement = "SET LOCK_TIMEOUT 2000";
        const SQLRETURN rc = SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(statement.data()), SQL_NTS);
        QVERIFY(!SQL_SUCCEEDED(rc));
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        QVERIFY(SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt.get(), 1, state, &native, nullptr, 0, &length)));
        // HYT00 is the ODBC state for an expired timeout. QCOMPARE compares C strings by content.
        QCOMPARE(reinterpret_cast<const char*>(state), "HYT00");

        const auto logins = m_server->logins();
        QCOMPARE(logins.size(), std::size_t{1});
        QVERIFY(logins[0].accepted);
        const auto requests = m_server->requests();
        QVERIFY(!requests.empty());
        // Looks at the first record alone, so a later one, such as the attention of the timed-out
        // statement, does no harm.
        QCOMPARE(requests[0].kind, RequestRecord::Kind::Batch);
        QCOMPARE(requests[0].text, statement);
    }

private:
    std::unique_ptr<tds_test::TdsServer> m_server;
};

// The tests need no display, so a main function without a GUI application is enough.
QTEST_GUILESS_MAIN(TdsServerOdbcTest)
#include "TdsServerOdbcTest.moc"
