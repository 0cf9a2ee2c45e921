#pragma once

#include "TdsServer.h"

#include <QByteArray>
#include <QString>

// The company's database on the TDS test server: the employee table, the launcher's database
// login, and one employee, KIM (number 1002), whose password is the single key "7". A test may
// type it again and again while the launcher is busy, because a key that the busy window drops
// can never leave half a password behind.
class LoginDatabase final
{
public:
    LoginDatabase();

    tds_test::TdsServer& server() { return m_server; }
    const tds_test::TdsServer& server() const { return m_server; }
    // site.ini lines that point the launcher's log-in at this database.
    QByteArray siteLines() const;

    // delsl.dll as KIM's last log-in on server ERP01 left it, so that the login window puts the
    // focus on the password once it takes input.
    static QByteArray rememberedLogin() { return "[LOGIN]\r\nSERVER=ERP01\r\nID=KIM\r\n"; }
    // KIM's password and Enter.
    static QString passwordKeys() { return QStringLiteral("7\n"); }

private:
    tds_test::TdsServer m_server;
};
