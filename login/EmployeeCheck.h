#pragma once

#include "platform/Odbc.h"

#include <QString>

#include <chrono>

namespace login {

// How a log-in is checked, as db_login_check chooses.
enum class LoginCheck {
    Query,     // erp_login reads tb_sawon, passwords included, and the launcher compares them
    Procedure, // dbo.zelvora_check_login (packaging/sql) compares on the server and may lock an ID out
};

// Where this site keeps its employee table; the rest of the connection is fixed. Every field
// comes from the site's site.ini, with the defaults of site/SiteDefaults.h.
struct EmployeeDatabase
{
    QString server; // "host,port"
    QString password;
    QString driver; // when empty, the first installed of the usual SQL Server drivers is used
    std::chrono::seconds queryTimeout{};
    platform::OdbcEncryption encryption{};
    LoginCheck loginCheck{};
};

platform::OdbcSettings odbcSettings(const EmployeeDatabase& database);

struct Employee
{
    QString number; // decimal
    QString name;
};

struct LoginVerdict
{
    enum class Kind {
        NoSuchEmployee,
        WrongPassword,
        LockedOut, // too many recent wrong passwords for the ID; only the procedure reports this
        Accepted,
    };
    Kind kind = Kind::NoSuchEmployee;
    Employee employee; // set only when accepted
};

// Checks a log-in ID and password against the employee table, accepting only current, usable
// accounts. The connection opens with the first check and is kept for the next ones. Run one check
// at a time, from any one thread.
class EmployeeCheck final
{
public:
    // The statement as the database administrators know it. The named parameter is turned into
    // the driver's placeholder before it runs.
    static const QString kStatement;
    // The same check made on the server, with the ID and the password as parameters.
    static const QString kProcedureCall;

    explicit EmployeeCheck(const EmployeeDatabase& database);

    // Throws core::Error with the driver's or the server's text; when an encrypted link could
    // not be made, the cause says what db_encrypt asked for. It also throws "Field '<name>' not
    // found" when the result lacks one of its columns, "Field 'idt_no' is NULL" for an accepted
    // employee without a number, and, for the procedure, when it answers no row or an unknown
    // result.
    LoginVerdict check(const QString& id, const QString& password);

private:
    LoginVerdict checkByQuery(const QString& id, const QString& password);
    LoginVerdict checkByProcedure(const QString& id, const QString& password);
    platform::OdbcResult run(const QString& statement, const std::vector<std::string>& parameters);

    platform::OdbcConnection m_connection;
    platform::OdbcEncryption m_encryption;
    LoginCheck m_loginCheck;
};

} // namespace login
