#pragma once

#include "TdsServer.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

// The SQLite database behind the server. It knows nothing of TDS. Statements go in as text with
// their parameter values, and results come back as columns typed the way SQL Server would type
// them, rows, and SQL Server's own errors.
namespace tds_test {

// A value as SQLite binds it to a parameter or hands it back in a row.
struct SqlValue
{
    enum class Kind {
        Null,
        Integer,
        Real,
        Text,
        Blob,
    };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes; // UTF-8 for Text.
};

struct Column
{
    enum class Kind {
        Int,
        BigInt,
        Real,
        Text,
    };
    std::string name;
    Kind kind = Kind::Text;
    std::uint16_t maxLength = 8000; // Text columns are varchar(maxLength).
};

// One statement's outcome: its result set, if any, with its rows, and the number of rows it
// returned or changed. A statement that fails has its error, after any rows it returned first.
struct StatementResult
{
    std::vector<Column> columns; // Empty for a statement without a result set.
    std::vector<std::vector<SqlValue>> rows;
    std::uint64_t count = 0;
    std::optional<ServerError> error;
};

// The value given for a parameter name as the statement spells it ("@P1"), or nullptr when no
// value was given.
using ParameterLookup = std::function<const SqlValue*(const std::string& name)>;

class SqliteDatabase final
{
public:
    // Throws std::runtime_error naming the file and SQLite's reason.
    explicit SqliteDatabase(const std::string& path);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Throws std::runtime_error with SQLite's message.
    void execute(const std::string& sql);
    // Runs the statements of sql in turn until one fails, whose result is then the last one.
    std::vector<StatementResult> run(const std::string& sql, const ParameterLookup& parameter);

private:
    // sqlite3_changes and sqlite3_errmsg report on the handle's last statement, whoever ran it,
    // so connections take turns.
    std::mutex m_mutex;
    sqlite3* m_database = nullptr;
};

} // namespace tds_test
