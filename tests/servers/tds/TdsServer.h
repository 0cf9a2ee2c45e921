#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A small SQL Server stand-in for tests: it speaks TDS 7.x on a loopback port and runs
// the statements on SQLite. Every request is recorded so tests can check what went over
// the wire. Each connection is served on its own thread, so a test may call a blocking
// client on its main thread.
namespace tds_test {

// What the pre-login answer says about encryption. Only NotSupported leads to a plain login.
// With the others a TLS-capable client starts a handshake, which the server completes when it has
// a certificate and cuts off when it has none. Off encrypts only the login.
enum class Encryption : std::uint8_t {
    Off = 0,
    On = 1,
    NotSupported = 2,
    Required = 3,
};

enum class Failure {
    None,
    DropAtAccept,     // Close every new connection before reading anything.
    DropAfterLogin,   // Answer the login, then close.
    DropOnNextQuery,  // Close the connection that sends the next batch or RPC, once.
    Silent,           // Accept and read, but never answer.
    SilentAfterLogin, // Answer pre-login and login, then read but never answer; batches are still recorded.
    FloodRows,        // After a query's rows, repeat its last row until the client sends an ATTENTION, for at
                      // most 256 MiB or 60 s.
};

struct LoginRecord
{
    int connection = 0;
    std::uint32_t tdsVersion = 0; // As the client sent it, e.g. 0x74000004 for 7.4.
    std::uint32_t packetSize = 0;
    std::uint8_t clientEncryption = 0xFF; // The client's pre-login ENCRYPTION byte.
    std::uint8_t optionFlags3 = 0;
    std::string hostName;
    std::string user;
    std::string password;   // Unscrambled.
    bool encrypted = false; // True when the login came inside TLS.
    std::string applicationName;
    std::string serverName;
    std::string libraryName;
    std::string language;
    std::string database;
    bool accepted = false;
};

struct ParameterRecord
{
    std::string name;
    std::uint8_t type = 0;            // The TDS type byte, e.g. 0xA7 for varchar.
    std::string typeName;             // "varchar", "nvarchar", "int", ...
    std::uint32_t maxLength = 0;      // The declared size of sized types.
    std::optional<std::string> value; // UTF-8 text, decimal for numbers, nullopt for NULL.
    bool output = false;
};

struct RequestRecord
{
    enum class Kind {
        Batch,
        Rpc,
        Attention,
    };
    Kind kind = Kind::Batch;
    int connection = 0;
    std::string procedure;                   // "sp_executesql", "sp_prepexec", ...; empty for a batch.
    std::string text;                        // The batch, or the statement that the RPC runs.
    std::string parameterDefinitions;        // E.g. "@P1 varchar(50)".
    std::vector<ParameterRecord> parameters; // Only the statement's own parameters.
    int handle = 0;                          // Prepared handle for sp_prepexec/sp_execute/sp_unprepare.
};

struct ServerError
{
    std::int32_t number = 50000;
    std::uint8_t state = 1;
    std::uint8_t severity = 16;
    std::string message;
    std::string procedure;
    std::int32_t line = 1;
};

struct ServerOptions
{
    std::string sqlitePath = ":memory:";
    std::uint16_t port = 0; // 0 picks an ephemeral port.
    Encryption encryption = Encryption::NotSupported;
    std::string serverName = "TDSTEST";
    // PEM files. With both set, the server takes part in TLS (tests/data/tls has throwaway ones).
    std::string tlsCertificateFile;
    std::string tlsKeyFile;
};

// These options plus the throwaway certificate of tests/data/tls, which its test-ca.pem signed
// for 127.0.0.1 and localhost, and a pre-login answer that offers encryption.
ServerOptions withTestCertificate(ServerOptions options = {}, Encryption answer = Encryption::On);

class TdsServer final
{
public:
    explicit TdsServer(ServerOptions options = {});
    ~TdsServer();
    TdsServer(const TdsServer&) = delete;
    TdsServer& operator=(const TdsServer&) = delete;

    std::uint16_t port() const;

    // Runs SQL (UTF-8) directly on the SQLite database, e.g. to create and fill tables.
    // Throws std::runtime_error with SQLite's message.
    void execute(const std::string& sql);

    // From now on only this user with this password may log in; others get error 18456.
    void acceptOnly(std::string user, std::string password);
    void acceptAnyone();
    void setFailure(Failure failure);
    // The next query (a batch other than SET, or an RPC) answers with these errors
    // instead of running.
    void injectErrors(std::vector<ServerError> errors);

    std::vector<LoginRecord> logins() const;
    std::vector<RequestRecord> requests() const;
    int connectionCount() const;
    // Connections whose client began a TLS handshake after the pre-login, whether or not it
    // finished.
    int encryptionAttempts() const;
    void clearRecords();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace tds_test
