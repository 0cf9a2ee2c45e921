#pragma once

#include "SqliteDatabase.h"
#include "TdsParameters.h"

#include <string_view>
#include <vector>

namespace tds_test {

// Whether an RPC names dbo.zelvora_check_login, with or without its schema.
bool isLoginProcedure(std::string_view name);

// dbo.zelvora_check_login as packaging/sql/zelvora_check_login.sql creates it, run over the SQLite
// tables. It takes the ID and the password, by name or in that order, checks them against
// tb_sawon, and keeps the failures that count towards a lock-out in zelvora_login_failure. It
// returns one row with result (0 accepted, 1 no such employee, 2 wrong password, 3 locked out),
// idt_no and s_name (both NULL unless accepted).
StatementResult checkLogin(SqliteDatabase& database, const std::vector<RpcParameter>& params);

} // namespace tds_test
