#pragma once

#include "platform/Odbc.h"

#include <QString>

#include <chrono>

namespace login {

// How a log-in is checked (db_login_check).
enum class LoginCheck {
    Query,     // the employee query: erp_login reads tb_sawon, passwords included, and we compare
    Procedure, // dbo.zelvora_check_login compares on the server (packaging/sql), and may lock out
};

// Where this site keeps its employee table; the rest of the connection is fixed. Every field is
// the site's: site.ini's, with the defaults of site/SiteDefaults.h.
struct EmployeeDatabase
{
    QString server; // "host,port"
    QString password;
    QString driver; // empty: the first installed of the usual SQL Server drivers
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
        LockedOut, // too many wrong passwords for the ID lately; the procedure only
        Accepted,
    };
    Kind kind = Kind::NoSuchEmployee;
    Employee employee; // when accepted
};

// Checks a log-in ID and password against the employee table: current, usable accounts only.
// The connection opens with the first check and is kept for the next ones; one check at a
// time, from any one thread.
class EmployeeCheck final
{
public:
    // The statement as the database administrators know it; the data-access layer turns the
    // named parameter into the driver's placeholder.
    static const QString kStatement;
    // The same check on the server, with the ID and the password as parameters.
    static const QString kProcedureCall;

    explicit EmployeeCheck(const EmployeeDatabase& database);

    // Throws platform::Error with the driver's or server's text (and, when an encrypted link could
    // not be made, what db_encrypt asked for as its cause), "Field '<name>' not found" when the
    // result lacks one of its columns, "Field 'idt_no' is NULL" for an accepted employee without
    // a number, or, from the procedure, an answer without a row or with a result of its own.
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
