#pragma once

#include "SqliteDatabase.h"
#include "TdsParameters.h"

#include <string_view>
#include <vector>

namespace tds_test {

// Whether an RPC names dbo.zelvora_check_login, with or without its schema.
bool isLoginProcedure(std::string_view name);

// dbo.zelvora_check_login as packaging/sql/zelvora_check_login.sql makes it, over the SQLite
// tables: the ID and the password, named or in that order, checked against tb_sawon, with the
// lock-out's failures in zelvora_login_failure. Its one row: result (0 accepted, 1 no such
// employee, 2 wrong password, 3 locked out), idt_no and s_name (NULL unless accepted).
StatementResult checkLogin(SqliteDatabase& database, const std::vector<RpcParameter>& params);

} // namespace tds_test
