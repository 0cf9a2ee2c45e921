#pragma once

#include "SqliteDatabase.h"
#include "TdsServer.h"
#include "TdsWire.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The token stream of the server's replies: done, messages, environment changes, the login
// acknowledgement, return values and result sets.
namespace tds_test {

constexpr std::uint8_t TokenDone = 0xFD;
constexpr std::uint8_t TokenDoneProc = 0xFE;
constexpr std::uint8_t TokenDoneInProc = 0xFF;

constexpr std::uint16_t DoneFinal = 0x00;
constexpr std::uint16_t DoneMore = 0x01;
constexpr std::uint16_t DoneError = 0x02;
constexpr std::uint16_t DoneAttention = 0x20;

// Some tokens are laid out differently before TDS 7.2, so each writer is made for the version
// that the connection speaks.
class TokenWriter final
{
public:
    TokenWriter(bool tds72, std::string_view serverName) : m_tds72(tds72), m_serverName(serverName) {}

    const wire::Bytes& bytes() const { return m_writer.bytes(); }

    void done(std::uint8_t token, std::uint16_t status, std::uint16_t command, std::uint64_t count);
    // A batch's reply ends with the last done token written, so that token must stop announcing
    // more.
    void clearMoreOnLastDone();
    void error(const ServerError& e);
    void info(const ServerError& e);
    void envChange(std::uint8_t type, const std::string& newValue, const std::string& oldValue);
    void collationChange();
    void loginAck(std::uint32_t tdsVersion);
    void returnStatus(std::uint32_t status);
    // An int output parameter, the way sp_prepare hands back its handle.
    void returnValue(const std::string& name, std::uint32_t value);
    // Writes each statement's result set and a done token that still announces more; the caller
    // sets the final status. Returns false when the last statement failed.
    bool results(const std::vector<StatementResult>& results, std::uint8_t doneToken);

    // For the first result set with rows, where its last row starts and where its rows end.
    // Failure::FloodRows repeats that row at that point.
    struct Rows
    {
        std::size_t lastRow = 0;
        std::size_t end = 0;
    };
    const std::optional<Rows>& firstRows() const { return m_firstRows; }

private:
    void message(std::uint8_t token, const ServerError& e);
    void userType();
    void columnMetadata(const std::vector<Column>& columns);
    void row(const std::vector<Column>& columns, const std::vector<SqlValue>& values);

    wire::Writer m_writer;
    bool m_tds72;
    std::string_view m_serverName;
    std::size_t m_lastDoneStatus = 0;
    std::optional<Rows> m_firstRows;
};

} // namespace tds_test
