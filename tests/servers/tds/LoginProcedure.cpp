#include "LoginProcedure.h"

#include <stdexcept>
#include <utility>

namespace tds_test {

using wire::equalsNoCase;

namespace {

Column column(std::string name, Column::Kind kind, std::uint16_t maxLength = 8000)
{
    Column c;
    c.name = std::move(name);
    c.kind = kind;
    c.maxLength = maxLength;
    return c;
}

StatementResult answer(int result, const SqlValue& number = {}, const SqlValue& name = {})
{
    SqlValue resultValue;
    resultValue.kind = SqlValue::Kind::Integer;
    resultValue.integer = result;
    StatementResult r;
    r.columns = {column("result", Column::Kind::Int), column("idt_no", Column::Kind::Int),
                 column("s_name", Column::Kind::Text, 50)};
    r.rows.push_back({resultValue, number, name});
    r.count = 1;
    return r;
}

// The rows of the statement's first result set. Throws the error the statement ended in.
std::vector<std::vector<SqlValue>> rowsOf(SqliteDatabase& database, const std::string& sql,
                                          const ParameterLookup& parameter)
{
    const std::vector<StatementResult> results = database.run(sql, parameter);
    for (const StatementResult& result : results) {
        if (result.error)
            throw std::runtime_error(result.error->message);
        if (!result.columns.empty())
            return result.rows;
    }
    return {};
}

} // namespace

bool isLoginProcedure(std::string_view name)
{
    return equalsNoCase(name, "dbo.zelvora_check_login") || equalsNoCase(name, "zelvora_check_login");
}

StatementResult checkLogin(SqliteDatabase& database, const std::vector<RpcParameter>& params)
{
    // A parameter with the right name wins wherever it stands; otherwise the one at this position
    // is taken, but only if it has no name. A missing one becomes NULL.
    const auto given = [&](std::size_t position, std::string_view name) -> SqlValue {
        for (const RpcParameter& p : params)
            if (equalsNoCase(p.record.name, name))
                return p.value;
        return position < params.size() && params[position].record.name.empty() ? params[position].value : SqlValue{};
    };
    const SqlValue id = given(0, "@s_id");
    const SqlValue password = given(1, "@s_pass");
    const ParameterLookup lookup = [&](const std::string& name) -> const SqlValue* {
        return equalsNoCase(name, "@s_id") ? &id : nullptr;
    };

    database.execute("CREATE TABLE IF NOT EXISTS zelvora_login_failure (s_id VARCHAR(50) NOT NULL, "
                     "failed_at TEXT NOT NULL)");
    rowsOf(database,
           "DELETE FROM zelvora_login_failure WHERE s_id = @s_id AND failed_at < datetime('now', '-10 minutes')",
           lookup);
    // COUNT(*) gives one row even when nothing matches, so both front() calls have something to
    // read. Five failures within ten minutes refuse the sixth try; the refusal adds no row itself,
    // so the lock ends as the old rows expire.
    if (rowsOf(database, "SELECT COUNT(*) FROM zelvora_login_failure WHERE s_id = @s_id", lookup)
            .front()
            .front()
            .integer >= 5)
        return answer(3);
    const auto employees =
        rowsOf(database,
               "SELECT idt_no, s_name, IFNULL(s_pass, '') FROM tb_sawon WHERE s_id = @s_id AND out_chk = 0 "
               "AND use_yn = 1 LIMIT 1",
               lookup);
    // A NULL ID ends here too, since = does not match NULL in SQL. No failure is recorded for an
    // unknown ID.
    if (employees.empty())
        return answer(1);
    const std::vector<SqlValue>& employee = employees.front();
    // A password that is missing or not text counts as wrong and is recorded like one.
    if (password.kind != SqlValue::Kind::Text || employee[2].bytes != password.bytes) {
        rowsOf(database, "INSERT INTO zelvora_login_failure VALUES (@s_id, datetime('now'))", lookup);
        return answer(2);
    }
    rowsOf(database, "DELETE FROM zelvora_login_failure WHERE s_id = @s_id", lookup);
    return answer(0, employee[0], employee[1]);
}

} // namespace tds_test
