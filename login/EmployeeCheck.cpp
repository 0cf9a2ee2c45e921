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

EmployeeCheck::EmployeeCheck(const EmployeeDatabase& database)
    : m_connection(odbcSettings(database)), m_encryption(database.encryption)
{
}

platform::OdbcResult EmployeeCheck::query(const QString& id)
{
    const bool connecting = !m_connection.isOpen();
    try {
        return m_connection.query(withDriverPlaceholder(kStatement), id.toStdString());
    } catch (const platform::Error& error) {
        // The drivers word a server that offers no encryption as one they cannot reach at all.
        if (connecting && !m_connection.isOpen() && m_encryption != platform::OdbcEncryption::Request)
            throw platform::Error(error.what(),
                                  m_encryption == platform::OdbcEncryption::Require
                                      ? "db_encrypt=require: 암호화를 지원하지 않는 서버에는 연결하지 않습니다"
                                      : "db_encrypt=verify: 암호화를 지원하고 인증서를 믿을 수 있는 "
                                        "서버에만 연결합니다");
        throw;
    }
}

LoginVerdict EmployeeCheck::check(const QString& id, const QString& password)
{
    const platform::OdbcResult result = query(id);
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
    // The main program would run for nobody: the number is who logged in.
    if (!result.rows.front().at(std::size_t(result.column("idt_no"))))
        throw platform::Error("Field 'idt_no' is NULL");
    return {LoginVerdict::Kind::Accepted, {field(result, "idt_no"), field(result, "s_name")}};
}

} // namespace login
