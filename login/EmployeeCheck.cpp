#include "login/EmployeeCheck.h"

#include "platform/CodePage949.h"
#include "platform/SecretWipe.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace login {

namespace {

const char* const kFields[] = {"idt_no", "s_name", "s_id", "s_pass"};
const char* const kProcedureFields[] = {"result", "idt_no", "s_name"};

void requireFields(const platform::OdbcResult& result, const auto& names)
{
    for (const char* name : names) {
        if (result.column(name) < 0)
            throw core::Error(std::string("Field '") + name + "' not found");
    }
}

std::string withDriverPlaceholder(QString statement)
{
    return statement.replace(QStringLiteral(":s_id"), QStringLiteral("?")).toStdString();
}

// The first row's value as text, with NULL read as empty text.
QString field(const platform::OdbcResult& result, const char* name)
{
    const auto& value = result.rows.front().at(std::size_t(result.column(name)));
    return value ? QString::fromStdString(*value) : QString();
}

// The employee of the first row. The number says who logged in, so without one the main program
// would run for nobody.
LoginVerdict accepted(const platform::OdbcResult& result)
{
    if (!result.rows.front().at(std::size_t(result.column("idt_no"))))
        throw core::Error("Field 'idt_no' is NULL");
    return {LoginVerdict::Kind::Accepted, {field(result, "idt_no"), field(result, "s_name")}};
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

const QString EmployeeCheck::kProcedureCall = QStringLiteral("{call dbo.zelvora_check_login(?, ?)}");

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
    : m_connection(odbcSettings(database)), m_encryption(database.encryption), m_loginCheck(database.loginCheck)
{
}

platform::OdbcResult EmployeeCheck::run(const QString& statement, const std::vector<std::string>& parameters)
{
    const bool connecting = !m_connection.isOpen();
    try {
        return m_connection.query(withDriverPlaceholder(statement), parameters);
    } catch (const core::Error& error) {
        // The drivers report a server that offers no encryption as one they cannot reach at all, so
        // the cause says what db_encrypt asked for.
        if (connecting && !m_connection.isOpen() && m_encryption != platform::OdbcEncryption::Request)
            throw core::Error(error.what(),
                              m_encryption == platform::OdbcEncryption::Require
                                  ? "db_encrypt=require: 암호화를 지원하지 않는 서버에는 연결하지 않습니다"
                                  : "db_encrypt=verify: 암호화를 지원하고 인증서를 믿을 수 있는 "
                                    "서버에만 연결합니다");
        throw;
    }
}

LoginVerdict EmployeeCheck::check(const QString& id, const QString& password)
{
    return m_loginCheck == LoginCheck::Procedure ? checkByProcedure(id, password) : checkByQuery(id, password);
}

LoginVerdict EmployeeCheck::checkByQuery(const QString& id, const QString& password)
{
    const platform::OdbcResult result = run(kStatement, {id.toStdString()});
    requireFields(result, kFields);
    if (result.rows.empty())
        return {LoginVerdict::Kind::NoSuchEmployee, {}};
    // Passwords are compared as code page 949 bytes, as the main program and the old tools compare
    // them. A character that the code page lacks would be replaced by a near one or by "?" and
    // could match another password, so such a password, typed or stored, matches none.
    const auto stored = platform::toCp949Exact(field(result, "s_pass"));
    const auto typed = platform::toCp949Exact(password);
    if (!stored || !typed || *stored != *typed)
        return {LoginVerdict::Kind::WrongPassword, {}};
    return accepted(result);
}

LoginVerdict EmployeeCheck::checkByProcedure(const QString& id, const QString& password)
{
    // As in the query's comparison, a character that code page 949 lacks would reach the server
    // as "?" and could match another password.
    if (!platform::toCp949Exact(password))
        return {LoginVerdict::Kind::WrongPassword, {}};
    std::vector<std::string> parameters{id.toStdString(), password.toStdString()};
    const platform::SecretWipe wipePassword(parameters[1]);
    const platform::OdbcResult result = run(kProcedureCall, parameters);
    requireFields(result, kProcedureFields);
    if (result.rows.empty())
        throw core::Error("dbo.zelvora_check_login answered no row");
    const QString answer = field(result, "result");
    if (answer == QLatin1String("1"))
        return {LoginVerdict::Kind::NoSuchEmployee, {}};
    if (answer == QLatin1String("2"))
        return {LoginVerdict::Kind::WrongPassword, {}};
    if (answer == QLatin1String("3"))
        return {LoginVerdict::Kind::LockedOut, {}};
    if (answer != QLatin1String("0"))
        throw core::Error("dbo.zelvora_check_login answered result " + answer.toStdString());
    return accepted(result);
}

} // namespace login
