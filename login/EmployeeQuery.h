#pragma once

#include "platform/Odbc.h"
#include "platform/SiteSettings.h"

#include <QString>

#include <optional>

namespace login {

// How the launcher reaches the employee table: fixed but for the host, password and driver,
// which come from the site settings.
platform::OdbcSettings employeeDatabase(const platform::SiteSettings& site);

// The employee looked up by log-in ID: current, usable accounts only, every row fetched.
class EmployeeQuery final
{
public:
    // The statement as the database administrators know it; the data-access layer turns the
    // named parameter into the driver's placeholder.
    static const QString kStatement;

    explicit EmployeeQuery(platform::OdbcConnection& connection);

    // Throws platform::Error with the driver's or server's text, or "Field '<name>' not found"
    // when the result lacks one of the employee columns.
    void open(const QString& id);

    bool isEmpty() const { return m_result.rows.empty(); }
    // The first row's value as text; nullopt for NULL.
    std::optional<QString> field(const char* name) const;

private:
    platform::OdbcConnection& m_connection;
    platform::OdbcResult m_result;
};

} // namespace login
