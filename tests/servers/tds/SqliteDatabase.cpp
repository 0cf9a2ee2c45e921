#include "SqliteDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace tds_test {

namespace {

// Owns a prepared statement and finalizes it on every way out of run(), early returns included. An
// unfinalized statement would make sqlite3_close refuse to close the database.
class Statement final
{
public:
    explicit Statement(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt;
};

// SQL Server's own numbers and texts for the failures that SQLite reports, so clients see familiar errors.
ServerError serverErrorFor(const std::string& sqliteMessage)
{
    // The rest of the message when it starts with the prefix, which is the object's name: "no such
    // table: foo" gives "foo".
    auto after = [&sqliteMessage](std::string_view prefix) -> std::optional<std::string> {
        if (sqliteMessage.rfind(prefix, 0) == 0)
            return sqliteMessage.substr(prefix.size());
        return std::nullopt;
    };
    ServerError e;
    if (auto table = after("no such table: ")) {
        e.number = 208;
        e.message = "Invalid object name '" + *table + "'.";
    } else if (auto column = after("no such column: ")) {
        e.number = 207;
        e.message = "Invalid column name '" + *column + "'.";
    } else if (sqliteMessage.find("syntax error") != std::string::npos) {
        e.number = 102;
        const auto open = sqliteMessage.find('"');
        // SQLite quotes the offending token, so 'near "FORM": syntax error' becomes "Incorrect
        // syntax near 'FORM'." Without quotes, open is npos and open + 1 wraps to 0; this search
        // then finds nothing either, and the plain wording is used.
        const auto close = sqliteMessage.find('"', open + 1);
        e.message = open != std::string::npos && close != std::string::npos
                        ? "Incorrect syntax near '" + sqliteMessage.substr(open + 1, close - open - 1) + "'."
                        : "Incorrect syntax.";
        e.severity = 15;
    } else {
        // Anything not recognised keeps SQLite's own wording.
        e.number = 50000;
        e.message = sqliteMessage;
    }
    return e;
}

// The declared type decides when the column has one. Expressions such as COUNT(*) have none, so
// the value in the current row decides; without a row such a column stays Text. With haveRow set,
// the statement must be standing on a row.
Column describeColumn(sqlite3_stmt* stmt, int i, bool haveRow)
{
    Column c;
    c.name = sqlite3_column_name(stmt, i);
    const char* declared = sqlite3_column_decltype(stmt, i);
    std::string decl = declared ? declared : "";
    std::transform(decl.begin(), decl.end(), decl.begin(),
                   [](char ch) { return static_cast<char>(std::toupper(static_cast<unsigned char>(ch))); });
    if (!decl.empty()) {
        if (decl.find("INT") != std::string::npos) {
            // BIGINT also contains INT, so it is told apart inside this branch.
            c.kind = decl.find("BIGINT") != std::string::npos ? Column::Kind::BigInt : Column::Kind::Int;
        } else if (decl.find("REAL") != std::string::npos || decl.find("FLOA") != std::string::npos ||
                   decl.find("DOUB") != std::string::npos) {
            c.kind = Column::Kind::Real;
        } else {
            c.kind = Column::Kind::Text;
            const auto open = decl.find('(');
            if (open != std::string::npos) {
                // VARCHAR(50) gives 50. For VARCHAR(MAX) strtol finds no digits and returns 0, so
                // the default of 8000 stays; so it does for lengths above 8000.
                const long n = std::strtol(decl.c_str() + open + 1, nullptr, 10);
                if (n > 0 && n <= 8000)
                    c.maxLength = static_cast<std::uint16_t>(n);
            }
        }
    } else if (haveRow) {
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER: {
            const auto v = sqlite3_column_int64(stmt, i);
            // 2147483647 still fits Int; 2147483648 makes the column BigInt.
            c.kind = v >= INT32_MIN && v <= INT32_MAX ? Column::Kind::Int : Column::Kind::BigInt;
            break;
        }
        case SQLITE_FLOAT:
            c.kind = Column::Kind::Real;
            break;
        default:
            c.kind = Column::Kind::Text;
            break;
        }
    }
    return c;
}

// Reads each value as its column's kind, except that a blob stays bytes even in a text column.
std::vector<SqlValue> readRow(sqlite3_stmt* stmt, const std::vector<Column>& columns)
{
    std::vector<SqlValue> row(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int col = static_cast<int>(i);
        const int type = sqlite3_column_type(stmt, col);
        SqlValue& v = row[i];
        // A fresh SqlValue is already Null, so there is nothing to set.
        if (type == SQLITE_NULL)
            continue;
        switch (columns[i].kind) {
        case Column::Kind::Int:
        case Column::Kind::BigInt:
            v.kind = SqlValue::Kind::Integer;
            // SQLite types values, not columns, so a text value may sit in an INT column; this
            // call converts it to the column's kind.
            v.integer = sqlite3_column_int64(stmt, col);
            break;
        case Column::Kind::Real:
            v.kind = SqlValue::Kind::Real;
            v.real = sqlite3_column_double(stmt, col);
            break;
        case Column::Kind::Text:
            if (type == SQLITE_BLOB) {
                v.kind = SqlValue::Kind::Blob;
                const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, col));
                // SQLite returns a null pointer for a zero-length blob, and assign needs a valid
                // pointer even for no bytes.
                v.bytes.assign(blob ? blob : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
            } else {
                v.kind = SqlValue::Kind::Text;
                // Fetching the text may convert the value, for example from a number, so the byte
                // count is asked for afterwards. Using that count keeps embedded zero bytes.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
                v.bytes.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
            }
            break;
        }
    }
    return row;
}

// Fills in every parameter of the statement before its first step and returns the first problem as
// an error. Names reach the lookup with their prefix, as in "@s_id".
std::optional<ServerError> bind(sqlite3_stmt* stmt, const ParameterLookup& parameter)
{
    const int count = sqlite3_bind_parameter_count(stmt);
    // SQLite numbers parameters from 1. A bare "?" has no name, so it cannot be looked up and is
    // reported as undeclared.
    for (int i = 1; i <= count; ++i) {
        const char* rawName = sqlite3_bind_parameter_name(stmt, i);
        const std::string name = rawName ? rawName : "";
        const SqlValue* value = name.empty() ? nullptr : parameter(name);
        if (!value)
            return ServerError{137, 2, 15, "Must declare the scalar variable \"" + name + "\".", "", 1};
        int rc = SQLITE_OK;
        switch (value->kind) {
        case SqlValue::Kind::Null:
            rc = sqlite3_bind_null(stmt, i);
            break;
        case SqlValue::Kind::Integer:
            rc = sqlite3_bind_int64(stmt, i, value->integer);
            break;
        case SqlValue::Kind::Real:
            rc = sqlite3_bind_double(stmt, i, value->real);
            break;
        case SqlValue::Kind::Text:
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the looked-up value need not
            // outlive this call.
            rc = sqlite3_bind_text(stmt, i, value->bytes.data(), static_cast<int>(value->bytes.size()),
                                   SQLITE_TRANSIENT);
            break;
        case SqlValue::Kind::Blob:
            rc = sqlite3_bind_blob(stmt, i, value->bytes.data(), static_cast<int>(value->bytes.size()),
                                   SQLITE_TRANSIENT);
            break;
        }
        if (rc != SQLITE_OK)
            return serverErrorFor(sqlite3_errstr(rc));
    }
    return std::nullopt;
}

} // namespace

SqliteDatabase::SqliteDatabase(const std::string& path)
{
    if (sqlite3_open_v2(path.c_str(), &m_database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must still be closed
        // here, because the destructor does not run after a throwing constructor. The message
        // belongs to the handle, so it is copied before the close.
        const std::string why = m_database ? sqlite3_errmsg(m_database) : "out of memory";
        sqlite3_close(m_database);
        throw std::runtime_error("cannot open " + path + ": " + why);
    }
}

SqliteDatabase::~SqliteDatabase()
{
    sqlite3_close(m_database);
}

void SqliteDatabase::execute(const std::string& sql)
{
    std::lock_guard lock(m_mutex);
    char* error = nullptr;
    if (sqlite3_exec(m_database, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied first, because sqlite3_free releases the text that error points to.
        const std::string why = error ? error : "unknown SQLite error";
        sqlite3_free(error);
        throw std::runtime_error(why);
    }
}

// Yields one result for each statement reached: "INSERT ...; SELECT ..." gives two, the first
// without columns. After a failure the remaining statements are not run, but the effects and
// results of the earlier ones stand.
std::vector<StatementResult> SqliteDatabase::run(const std::string& sql, const ParameterLookup& parameter)
{
    std::lock_guard lock(m_mutex);
    std::vector<StatementResult> results;
    const char* tail = sql.c_str();
    const char* const end = tail + sql.size();
    while (tail < end) {
        sqlite3_stmt* raw = nullptr;
        const char* next = nullptr;
        // Compiles only the first statement of the remaining text and sets next just past it.
        // Later ones are compiled after the earlier ones have run, so they can use a table created
        // earlier in the same text.
        if (sqlite3_prepare_v2(m_database, tail, static_cast<int>(end - tail), &raw, &next) != SQLITE_OK) {
            results.emplace_back().error = serverErrorFor(sqlite3_errmsg(m_database));
            return results;
        }
        tail = next;
        // Blank text, a comment or a lone semicolon compiles to no statement; it is skipped
        // without a result.
        if (!raw)
            continue;
        Statement stmt(raw);
        StatementResult& result = results.emplace_back();
        result.error = bind(stmt.get(), parameter);
        if (result.error)
            return results;
        const int columnCount = sqlite3_column_count(stmt.get());
        int step = sqlite3_step(stmt.get());
        // The first step comes before the columns are described, because undeclared columns take
        // their type from the first row. SQLITE_DONE here is an empty result set, which still
        // reports its columns.
        if (columnCount > 0 && (step == SQLITE_ROW || step == SQLITE_DONE)) {
            for (int i = 0; i < columnCount; ++i)
                result.columns.push_back(describeColumn(stmt.get(), i, step == SQLITE_ROW));
            while (step == SQLITE_ROW) {
                result.rows.push_back(readRow(stmt.get(), result.columns));
                step = sqlite3_step(stmt.get());
            }
        }
        // Also reached when a later step fails, so the rows read up to then stay in the result
        // beside the error.
        if (step != SQLITE_DONE) {
            result.error = serverErrorFor(sqlite3_errmsg(m_database));
            return results;
        }
        result.count = columnCount == 0 ? static_cast<std::uint64_t>(sqlite3_changes(m_database)) : result.rows.size();
    }
    return results;
}

} // namespace tds_test
