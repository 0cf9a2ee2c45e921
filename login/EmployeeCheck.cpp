#include "login/EmployeeCheck.h"

#include "platform/CodePage949.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace login {

namespace {

const char* const kFields[] = {"idt_no", "s_name", "s_id", "s_pass"};

std::string withDriverPlaceholder(QString statement)
{
    return statement.replace(QStringLiteral(":s_id"), QStringLiteral("?")).toStdString();
}

// The first row's value as text; a NULL reads as empty text.
QString field(const platform::OdbcResult& result, const char* name)
{
    const auto& value = result.rows.front().at(std::size_t(result.column(name)));
    return value ? QString::fromStdString(*value) : QString();
}

} // namespace

const QString EmployeeCheck::kStatement = QStringLiteral("select idt_no        \r\n"
                                                         "      ,s_name        \r\n"
                                                         "      ,s_id          \r\n"
                                                         "      ,s_pass        \r\n"
                                                         "  from tb_sawon      \r\n"
                                                         "where s_id    =:s_id \r\n"
                                                         "  and out_chk =0     \r\n"
                                                         "  and use_yn  =1     ");

platform::OdbcSettings odbcSettings(const EmployeeDatabase& database)
{
    platform::OdbcSettings settings;
    settings.driver = database.driver.toStdString();
    settings.server = database.server.toStdString();
    settings.database = "ZELVORA1";
    settings.user = "erp_login";
    settings.password = database.password.toStdString();
    settings.applicationName = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    settings.queryTimeout = database.queryTimeout;
    settings.afterConnect = "SET LOCK_TIMEOUT 2000";
    settings.encryption = database.encryption;
    return settings;
}

EmployeeCheck::EmployeeCheck(const EmployeeDatabase& database) : m_connection(odbcSettings(database)) {}

LoginVerdict EmployeeCheck::check(const QString& id, const QString& password)
{
    const platform::OdbcResult result = m_connection.query(withDriverPlaceholder(kStatement), id.toStdString());
    for (const char* name : kFields) {
        if (result.column(name) < 0)
            throw platform::Error(std::string("Field '") + name + "' not found");
    }
    if (result.rows.empty())
        return {LoginVerdict::Kind::NoSuchEmployee, {}};
    // Compared as the code page 949 bytes the main program and the old tools compare. A character
    // the code page lacks would be fitted or turned into "?" and match another password; such a
    // password, typed or stored, matches none.
    const auto stored = platform::toCp949Exact(field(result, "s_pass"));
    const auto typed = platform::toCp949Exact(password);
    if (!stored || !typed || *stored != *typed)
        return {LoginVerdict::Kind::WrongPassword, {}};
    return {LoginVerdict::Kind::Accepted, {field(result, "idt_no"), field(result, "s_name")}};
}

} // namespace login
