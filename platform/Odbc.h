#pragma once

#include "core/Error.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How the link to SQL Server is protected. It matters because the login's password crosses it.
enum class OdbcEncryption {
    Request, // encrypted where the server offers it; FreeTDS logs in without encryption to a server that does not
    Require, // encrypted or not at all, whoever the server is
    Verify,  // encrypted, and only to a server with a certificate that the system trusts and that names it
};

struct OdbcSettings
{
    std::string driver; // an installed ODBC driver's name; empty for the first installed of the platform's usual ones
    std::string server; // "host,port"
    std::string database;
    std::string user;
    std::string password; // never logged and never in error messages
    std::string applicationName;
    // The packet size and the connect time-out default to those the ERP's own tools connect with.
    int packetSize = 4096;
    std::chrono::seconds connectTimeout{15};
    // Bounds every statement, afterConnect included, so that a server that takes the login and
    // then stops answering ends the call in an Error instead of holding it forever. At least 1 s.
    // There is no default, because every caller must decide how long to wait.
    std::chrono::seconds queryTimeout{};
    std::string afterConnect;    // run on every new connection, e.g. "SET LOCK_TIMEOUT 2000"
    OdbcEncryption encryption{}; // no default either, so every caller must choose
};

// The answer to a query, with its columns and at most its first row. Text is UTF-8, and nullopt
// stands for NULL.
struct OdbcResult
{
    std::vector<std::string> columns;
    std::vector<std::vector<std::optional<std::string>>> rows;

    // Returns -1 when there is no such column. Names are compared without regard to case.
    int column(std::string_view name) const;
};

// A SQL Server connection through the platform's ODBC driver manager. Move-only; the
// environment and connection handles are released with it, and its copy of the password is
// wiped. A moved-from connection may only be destroyed or assigned to. It shares nothing with
// other connections, so it may be used from any thread, by one thread at a time.
class OdbcConnection final
{
public:
    explicit OdbcConnection(OdbcSettings settings);
    ~OdbcConnection();
    OdbcConnection(OdbcConnection&&) noexcept;
    OdbcConnection& operator=(OdbcConnection&&) noexcept;
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    bool isOpen() const;
    // Connects and runs afterConnect. Throws core::Error with the driver's messages, or before
    // connecting when the driver cannot protect the link as asked.
    void open();
    void close();

    // Opens the connection first when it is not open. The statement uses "?" placeholders. The
    // parameters are bound in order as VARCHAR parameters, never spliced into the text, and our
    // copies of them are wiped afterwards. Only the first row is kept and the rest are dropped. A
    // server that keeps sending rows is cancelled after a thousand of them or after queryTimeout.
    // Throws core::Error carrying the diagnostic messages joined by "\n". After a
    // connection-level failure the connection is closed, so the next call reopens it.
    OdbcResult query(const std::string& statement, const std::vector<std::string>& textParameters);

private:
    struct State;

    [[noreturn]] void fail(const std::string& message, bool connectionLevel);

    // The settings and handles live on the heap, so that a move hands over the pointer. The
    // password is then never copied and is wiped once, with the connection.
    std::unique_ptr<State> m_state;
};

} // namespace platform
