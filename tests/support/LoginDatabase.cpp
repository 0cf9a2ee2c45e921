/*
 * Seeds the TDS test server with one employee, names the login it accepts, and hands out the
 * settings lines, port included, that lead there.
 */
#include "support/LoginDatabase.h"

#include "EmployeeTable.h"

namespace {

const char* const kDbPassword = "@abcdefg1234";

} // namespace

LoginDatabase::LoginDatabase()
{
    m_server.execute(tds_test::CreateEmployeeTable + "INSERT INTO tb_sawon VALUES (1002, 'KIM', 'KIM', '7', 0, 1);");
    m_server.acceptOnly("erp_login", kDbPassword);
}

QByteArray LoginDatabase::siteLines() const
{
    return "db_server=127.0.0.1," + QByteArray::number(m_server.port()) + "\ndb_password=" + kDbPassword + "\n";
}
