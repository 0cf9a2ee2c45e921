#pragma once

// Rows that OdbcTest runs against its own TDS test servers, and that OdbcWindowsTest runs through
// Wine's odbc32 against the servers of tests/wine/run-qtest. Each test takes the rows that its
// servers can stage.

#include "platform/Odbc.h"

#include <QString>
#include <QTest>

namespace odbc_rows {

// The server an encryption row connects to.
enum class Server {
    Plain,       // without TLS
    Tls,         // with the certificate of tests/data/tls, answering "on" in pre-login
    TlsSaysOff,  // the same, but answering "off"
    TlsRequires, // the same, but answering "required"
};

// How a connection fails in errorTextsStayWhole.
enum class Failure {
    RefusedLogin,
    DroppedAtFirstStatement,
    UnreachableServer,
    MissingDriver,
};

// For a test whose servers stage every row.
inline constexpr auto everyRow = [](auto) { return true; };

// Which server each protection reaches, and whether the login, with the password in it, crossed
// the wire inside TLS. A refused connection never gets as far as the login.
inline void addEncryptionRows(bool (*stages)(Server))
{
    QTest::addColumn<platform::OdbcEncryption>("encryption");
    QTest::addColumn<Server>("server");
    QTest::addColumn<QString>("refusal"); // the failure's text, or empty when the query succeeds
    QTest::addColumn<bool>("loginEncrypted");
    using platform::OdbcEncryption;
    const struct
    {
        const char* name;
        OdbcEncryption encryption;
        Server server;
        const char* refusal;
        bool loginEncrypted;
    } rows[] = {
        {"request, plain server: in the clear", OdbcEncryption::Request, Server::Plain, "", false},
        {"request, TLS server: encrypted", OdbcEncryption::Request, Server::Tls, "", true},
        {"request, TLS server that says off: the login encrypted", OdbcEncryption::Request, Server::TlsSaysOff, "",
         true},
        {"require, plain server: refused", OdbcEncryption::Require, Server::Plain, "Unable to connect to data source",
         false},
        {"require, TLS server: encrypted", OdbcEncryption::Require, Server::Tls, "", true},
        {"require, TLS server that requires it: encrypted", OdbcEncryption::Require, Server::TlsRequires, "", true},
    };
    for (const auto& row : rows)
        if (stages(row.server))
            QTest::newRow(row.name) << row.encryption << row.server << QString(row.refusal) << row.loginEncrypted;
}

// Error texts are the driver's own and whole. Nothing in them is masked afterwards, even when the
// password is a single letter that the texts are full of.
inline void addErrorTextRows(bool (*stages)(Failure))
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("expected");
    const struct
    {
        const char* name;
        Failure failure;
        const char* expected;
    } failures[] = {
        {"refused login", Failure::RefusedLogin, "Login failed for user 'erp_login'."},
        {"server gone at the first statement", Failure::DroppedAtFirstStatement, "Unexpected EOF from the server"},
        {"unreachable server", Failure::UnreachableServer,
         "Unable to connect: Adaptive Server is unavailable or does not exist"},
        {"missing driver", Failure::MissingDriver, "The ODBC driver \"No Such SQL Server Driver\" is not installed"},
    };
    for (const char* password : {"x", "e"})
        for (const auto& row : failures)
            if (stages(row.failure))
                QTest::addRow("%s, password %s", row.name, password)
                    << QString(password) << row.failure << QString(row.expected);
}

// Whether word stands alone somewhere in text, with no letter, digit or '_' touching it.
inline bool containsWord(const QString& text, const QString& word)
{
    const auto isWordChar = [&](qsizetype i) {
        return i >= 0 && i < text.size() && (text[i].isLetterOrNumber() || text[i] == u'_');
    };
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1))
        if (!isWordChar(at - 1) && !isWordChar(at + word.size()))
            return true;
    return false;
}

// The server takes the login and then never answers. Only the query time-out can end the wait,
// whichever statement meets the silence first.
inline void addSilentServerRows()
{
    QTest::addColumn<QString>("afterConnect");
    QTest::newRow("silent at the afterConnect statement") << "SET LOCK_TIMEOUT 2000";
    QTest::newRow("silent at the query") << "";
}

} // namespace odbc_rows
