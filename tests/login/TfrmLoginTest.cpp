/*
 * Drives a real TfrmLogin window with simulated keys and clicks, and judges it by its fields, the
 * focus, the messages it raises and the bytes of the settings file. Each test row gets a fresh
 * folder from init, and openWindow creates the window on it, so settings that should be found at
 * start must be stored before that call. The observer set in initTestCase collects messages in
 * m_messages, where the tests inspect them; one test takes it away for a while to meet a real box.
 */
#include "login/TfrmLogin.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

struct Message
{
    platform::MessageKind kind;
    QString caption;
    QString text;
};

} // namespace

class TfrmLoginTest : public QObject
{
    Q_OBJECT

    QTemporaryDir* m_dir = nullptr;
    // Becomes null by itself when the window is destroyed, so cleanup may delete it whether or not
    // the test has already closed it.
    QPointer<TfrmLogin> m_window;
    QList<Message> m_messages;

    QString settingsPath() const { return m_dir->filePath(QStringLiteral("delsl.dll")); }

    // A file that does not exist yet gives an empty array, so a comparison then fails with a
    // readable difference.
    QByteArray settingsBytes() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void storeSettings(const QByteArray& bytes)
    {
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    void openWindow(const QString& installDir = {})
    {
        platform::SiteSettings site = platform::SiteSettings::defaults();
        site.installDir = installDir.isEmpty() ? m_dir->path() + QLatin1Char('/') : installDir;
        // Nothing answers here, so the version check ends at once and finds nothing to update.
        site.updateServer = QStringLiteral("127.0.0.1:9");
        m_window = new TfrmLogin(site);
        m_window->show();
        // Keyboard focus belongs to the active window, so the tests may send keys only once
        // activation has arrived.
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

    // Looks a control up by object name and type, with line edits as the default. findChild gives
    // null when nothing matches, so the names used here have to follow the window's own exactly.
    template <typename T = QLineEdit> T* control(const char* name) const
    {
        return m_window->findChild<T*>(QLatin1String(name));
    }

private slots:
    // Qt Test calls this once before the first test. focusAfterARealMessageBox calls it again by
    // hand to put the observer back.
    void initTestCase()
    {
        platform::setMessageObserver([this](platform::MessageKind kind, const QString& caption, const QString& text) {
            m_messages.append({kind, caption, text});
        });
    }

    void init()
    {
        m_dir = new QTemporaryDir;
        m_messages.clear();
        // A main program without a Korean version entry, matching the empty version the
        // unreachable update server leaves behind.
        QFile program(m_dir->filePath(QStringLiteral("ExZelvora.exe")));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("not an executable");
    }

    void cleanup()
    {
        // The window goes first because it works on a path inside the folder, and deleting m_dir
        // removes that folder from the disk.
        delete m_window;
        delete m_dir;
    }

    void firstFocus_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("focused");
        // Focus goes to the first of server, ID and password that has no stored value. The second
        // row shows that a stored ID does not count while the server is missing, and the last that
        // lower-case names are found too.
        QTest::newRow("clean machine") << QByteArray() << QStringLiteral("EdtServer");
        QTest::newRow("only ID stored") << QByteArray("[LOGIN]\r\nID=KIM\r\n") << QStringLiteral("EdtServer");
        QTest::newRow("server stored") << QByteArray("[LOGIN]\r\nSERVER=10.0.0.1\r\n") << QStringLiteral("EdtID");
        QTest::newRow("server and ID stored") << QByteArray("[login]\r\nserver=10.0.0.1\r\nid=KIM\r\n")
                                              << QStringLiteral("EdtPass");
    }

    void firstFocus()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, focused);
        if (!stored.isEmpty())
            storeSettings(stored);
        openWindow();
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), focused);
    }

    void storedValuesFillTheFields()
    {
        storeSettings("[LOGIN]\r\nSERVER=10.0.0.1\r\nID=\xC8\xAB\xB1\xE6\xB5\xBF\r\n");
        openWindow();
        QCOMPARE(control("EdtServer")->text(), QStringLiteral("10.0.0.1"));
        QCOMPARE(control("EdtID")->text(), QStringLiteral("홍길동"));
        QVERIFY(control("EdtPass")->text().isEmpty());
    }

    void typingIsUpperCase_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("server") << QStringLiteral("EdtServer");
        QTest::newRow("ID") << QStringLiteral("EdtID");
        QTest::newRow("password") << QStringLiteral("EdtPass");
    }

    void typingIsUpperCase()
    {
        QFETCH(QString, edit);
        openWindow();
        QLineEdit* field = control(edit.toLatin1());
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, QStringLiteral("ab1z"));
        QCOMPARE(field->text(), QStringLiteral("AB1Z"));
        // Pasted text does not arrive as single key presses, so it shows that upper-casing covers
        // more than typing. The cursor still stands after AB1Z, hence AB1ZXY.
        QApplication::clipboard()->setText(QStringLiteral("xy"));
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(field->text(), QStringLiteral("AB1ZXY"));
    }

    void passwordShowsStars()
    {
        openWindow();
        QLineEdit* pass = control("EdtPass");
        QCOMPARE(pass->echoMode(), QLineEdit::Password);
        // The echo mode says only that the text is masked. Which character is drawn comes from the
        // style, as a Unicode value, and is asked for this very field.
        QCOMPARE(pass->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, pass), int('*'));
    }

    void enterMovesOnThenLogsIn()
    {
        openWindow();
        QTest::keyClicks(control("EdtServer"), QStringLiteral("srv"));
        QTest::keyClick(control("EdtServer"), Qt::Key_Return);
        QTRY_VERIFY(control("EdtID")->hasFocus());
        QTest::keyClicks(control("EdtID"), QStringLiteral("kim"));
        // Key_Enter is the key on the number pad and Key_Return the main one; the test uses both,
        // as both must move on.
        QTest::keyClick(control("EdtID"), Qt::Key_Enter);
        QTRY_VERIFY(control("EdtPass")->hasFocus());
        // Enter in the password field is the log-in button: with no password it asks for one.
        QTest::keyClick(control("EdtPass"), Qt::Key_Return);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QStringLiteral("암호를 입력하세요"));
        // The typed srv and kim were stored in upper case on the way, although the log-in itself
        // stopped at the missing password.
        QCOMPARE(settingsBytes(), QByteArray("[LOGIN]\r\nSERVER=SRV\r\nID=KIM\r\n"));
    }

    void tabLeavesFieldsAndStores()
    {
        openWindow();
        QTest::keyClicks(control("EdtServer"), QStringLiteral("10.1.2.3"));
        QTest::keyClick(control("EdtServer"), Qt::Key_Tab);
        QTRY_VERIFY(control("EdtID")->hasFocus());
        QCOMPARE(settingsBytes(), QByteArray("[LOGIN]\r\nSERVER=10.1.2.3\r\n"));
        // Leaving the ID empty keeps nothing new, and the password is never stored.
        QTest::keyClick(control("EdtID"), Qt::Key_Tab);
        QTest::keyClicks(control("EdtPass"), QStringLiteral("secret"));
        QTest::keyClick(control("EdtPass"), Qt::Key_Tab);
        QTRY_VERIFY(control<QPushButton>("btnLogin")->hasFocus());
        QTest::keyClick(control<QPushButton>("btnLogin"), Qt::Key_Tab);
        QTRY_VERIFY(control<QPushButton>("btnClose")->hasFocus());
        QCOMPARE(settingsBytes(), QByteArray("[LOGIN]\r\nSERVER=10.1.2.3\r\n"));
    }

    void clearedIdKeepsTheStoredOne()
    {
        storeSettings("[LOGIN]\r\nSERVER=S\r\nID=OLD\r\n");
        openWindow();
        QLineEdit* id = control("EdtID");
        id->setFocus();
        QTRY_VERIFY(id->hasFocus());
        // An emptied field must neither blank nor remove the stored ID; leaving it simply writes
        // nothing.
        id->clear();
        QTest::keyClick(id, Qt::Key_Tab);
        QTRY_VERIFY(control("EdtPass")->hasFocus());
        QCOMPARE(settingsBytes(), QByteArray("[LOGIN]\r\nSERVER=S\r\nID=OLD\r\n"));
    }

    void emptyFields_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focused");
        // With everything empty only the server is asked for, which fixes the order of the checks:
        // server, then ID, then password, stopping at the first gap.
        QTest::newRow("all empty") << "" << "" << "" << QStringLiteral("서버아이피를 입력하세요") << "EdtServer";
        QTest::newRow("server empty") << "" << "KIM" << "PW" << QStringLiteral("서버아이피를 입력하세요") << "EdtServer";
        QTest::newRow("ID empty") << "S" << "" << "PW" << QStringLiteral("아이디를 입력하세요") << "EdtID";
        QTest::newRow("password empty") << "S" << "KIM" << "" << QStringLiteral("암호를 입력하세요") << "EdtPass";
    }

    void emptyFields()
    {
        QFETCH(QString, server);
        QFETCH(QString, id);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        openWindow();
        control("EdtServer")->setText(server);
        control("EdtID")->setText(id);
        control("EdtPass")->setText(password);
        // The button takes the focus first, so the focus found in a field at the end must have
        // been moved there by the message handling.
        control<QPushButton>("btnLogin")->setFocus();
        QTest::keyClick(control<QPushButton>("btnLogin"), Qt::Key_Return);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].kind, platform::MessageKind::Message);
        QCOMPARE(m_messages[0].caption, QStringLiteral("Tfrmlogintest"));
        QCOMPARE(m_messages[0].text, message);
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), focused);
        QVERIFY(m_window->isVisible());
    }

    // With a real box: closing it gives the window back its activation, and the focus must
    // still end where the message sends the user.
    void focusAfterARealMessageBox()
    {
        storeSettings("[LOGIN]\r\nSERVER=S\r\nID=KIM\r\n");
        openWindow();
        QTRY_VERIFY(control("EdtPass")->hasFocus());
        // Focus starts in the password field because server and ID are stored. Clearing the ID
        // makes the expected field a different one, so focus merely returning to its old place
        // would not pass.
        control("EdtID")->clear();
        platform::setMessageObserver(nullptr);
        // The box runs its own event loop inside click(), which does not return until the box
        // closes. The key press is therefore queued beforehand and delivered by that loop.
        QTimer::singleShot(0, [] {
            QWidget* box = QApplication::activeModalWidget();
            QVERIFY(box);
            QTest::keyClick(box, Qt::Key_Escape);
        });
        control<QPushButton>("btnLogin")->click();
        initTestCase();
        // A fixed wait, not a retry: a retry would pass at the first moment the focus is right,
        // even if a late activation event then moved it away.
        QTest::qWait(100);
        QVERIFY(m_window->isActiveWindow());
        QCOMPARE(QApplication::focusWidget(), control("EdtID"));
    }

    void failedWriteShowsTheErrorAndKeepsTheWindow()
    {
        const QString missing = m_dir->filePath(QStringLiteral("missing/"));
        openWindow(missing);
        QTest::keyClicks(control("EdtServer"), QStringLiteral("s"));
        QTest::keyClick(control("EdtServer"), Qt::Key_Tab);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].kind, platform::MessageKind::Error);
        // The text shown ends in a full stop, which the exception text compared in the settings
        // tests does not have.
        QCOMPARE(m_messages[0].text, QStringLiteral("Unable to write to %1.").arg(QDir::toNativeSeparators(missing + "delsl.dll")));
        QVERIFY(m_window->isVisible());
    }

    void closeButtonClosesAndFrees()
    {
        openWindow();
        control<QPushButton>("btnClose")->click();
        // A null pointer means that the window was destroyed and not just hidden. The retry allows
        // for deletion that happens later in the event loop.
        QTRY_VERIFY(m_window.isNull());
    }
};

// Widgets need a QApplication, so this uses the full macro where the two settings tests manage
// with the GUI-less one.
QTEST_MAIN(TfrmLoginTest)
#include "TfrmLoginTest.moc"
