#pragma once

#include "ServerControl.h"
#include "SqliteDatabase.h"
#include "TdsParameters.h"
#include "TdsTokens.h"
#include "TdsWire.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tds_test {

// Handles one connection's SQL batches, RPCs and attentions. Each one is recorded, and a query
// then runs on the database unless the test arranged a failure or injected errors.
class RequestHandler final
{
public:
    RequestHandler(ServerControl& control, SqliteDatabase& database, std::string_view serverName, int connection)
        : m_control(control), m_database(database), m_serverName(serverName), m_connection(connection)
    {
    }

    // Returns the batch's text.
    std::string recordBatch(const wire::Bytes& payload, bool tds72);
    // Returns the reply, or nullopt when the connection drops instead (Failure::DropOnNextQuery).
    std::optional<TokenWriter> batch(const wire::Bytes& payload, bool tds72);
    std::optional<TokenWriter> rpc(const wire::Bytes& payload, bool tds72);
    void recordAttention();

private:
    struct Prepared
    {
        std::string statement;
        std::string definitions;
    };

    // Adds one procedure's reply. Returns false when the connection drops instead.
    bool call(TokenWriter& w, const std::string& name, std::vector<RpcParameter> params, bool last);

    ServerControl& m_control;
    SqliteDatabase& m_database;
    std::string_view m_serverName;
    int m_connection;
    std::map<int, Prepared> m_prepared;
};

} // namespace tds_test
