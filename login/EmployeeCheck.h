#pragma once

#include "platform/Odbc.h"

#include <QString>

#include <chrono>

namespace login {

// Where this site keeps its employee table; the rest of the connection is fixed.
struct EmployeeDatabase
{
    QString server; // "host,port"
    QString password;
    QString driver; // empty: the first installed of the usual SQL Server drivers
    std::chrono::seconds queryTimeout = platform::OdbcSettings().queryTimeout;
    platform::OdbcEncryption encryption = platform::OdbcSettings().encryption;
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

    explicit EmployeeCheck(const EmployeeDatabase& database);

    // Throws platform::Error with the driver's or server's text (and, when an encrypted link could
    // not be made, what db_encrypt asked for as its cause), "Field '<name>' not found" when the
    // result lacks one of the employee columns, or "Field 'idt_no' is NULL" for an accepted
    // employee without a number.
    LoginVerdict check(const QString& id, const QString& password);

private:
    platform::OdbcResult query(const QString& id);

    platform::OdbcConnection m_connection;
    platform::OdbcEncryption m_encryption;
};

} // namespace login
