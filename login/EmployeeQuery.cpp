/*
 * Looks up an employee by log-in ID and keeps the fetched rows for reading afterwards.
 * employeeDatabase builds the settings for a connection, and the query object borrows that
 * connection, so the connection must outlive it. Call open first, then ask isEmpty, and only then
 * read values with field.
 */
#include "login/EmployeeQuery.h"

#include <QFileInfo>
#include <QCoreApplication>

namespace login {

namespace {

// open refuses a result without one of these, so a changed table shows up at the lookup.
const char* const kFields[] = {"idt_no", "s_name", "s_id", "s_pass"};

std::string withDriverPlaceholder(QString statement)
{
    return statement.replace(QStringLiteral(":s_id"), QStringLiteral("?")).toStdString();
}

} // namespace

const QString EmployeeQuery::kStatement = QStringLiteral("select idt_no        \r\n"
                                                         "      ,s_name        \r\n"
                                                         "      ,s_id          \r\n"
                                                         "      ,s_pass        \r\n"
                                                         "  from tb_sawon      \r\n"
                                                         "where s_id    =:s_id \r\n"
                                                         "  and out_chk =0     \r\n"
                                                         "  and use_yn  =1     ");

platform::OdbcSettings employeeDatabase(const platform::SiteSettings& site)
{
    platform::OdbcSettings settings;
    settings.driver = site.dbDriver.toStdString();
    settings.server = site.dbServer.toStdString();
    settings.database = "ZELVORA1";
    settings.user = "erp_login";
    settings.password = site.dbPassword.toStdString();
    settings.applicationName = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    settings.packetSize = 4096;
    settings.connectTimeout = std::chrono::seconds(15);
    // A statement that waits on another session's lock fails after 2000 ms instead of blocking the
    // window.
    settings.afterConnect = "SET LOCK_TIMEOUT 2000";
    return settings;
}

EmployeeQuery::EmployeeQuery(platform::OdbcConnection& connection) : m_connection(connection) {}

void EmployeeQuery::open(const QString& id)
{
    // Emptied first: when the query throws, isEmpty is true and no earlier employee's row can be
    // read.
    m_result = {};
    m_result = m_connection.query(withDriverPlaceholder(kStatement), id.toStdString());
    for (const char* name : kFields) {
        if (m_result.column(name) < 0)
            throw platform::Error(std::string("Field '") + name + "' not found");
    }
}

std::optional<QString> EmployeeQuery::field(const char* name) const
{
    const int column = m_result.column(name);
    if (column < 0)
        throw platform::Error(std::string("Field '") + name + "' not found");
    // Needs a row: front() on an empty list is undefined, hence isEmpty before this.
    const auto& value = m_result.rows.front().at(std::size_t(column));
    return value ? std::optional<QString>(QString::fromStdString(*value)) : std::nullopt;
}

} // namespace login
