#pragma once

#include "SqliteDatabase.h"
#include "TdsServer.h"
#include "TdsWire.h"

// An RPC's parameters as the client sends them: name, status, TYPE_INFO and value.
namespace tds_test {

struct RpcParameter
{
    ParameterRecord record;
    SqlValue value; // The value that SQLite binds.
};

// Throws wire::ProtocolError for a type the server does not know.
RpcParameter readParameter(wire::Reader& r);

} // namespace tds_test
