/*
 * Drives the login window as a user and the launcher would, and checks focus, typing, messages and
 * signals. openWindow() takes a window through the launcher's sequence of remembered values, busy
 * state and ready state, and control() finds its fields by object name. Messages go to an observer
 * that records them in m_messages. Two tests remove that observer to let a real box open, and they
 * must install it again before they end. Focus and activation arrive through the event loop, so
 * many checks wait for them with the QTRY macros.
 */
#include "gui/LoginWindow.h"
#include "gui/MessageBox.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>

namespace {

struct Message
{
    gui::MessageKind kind;
    QString caption;
    QString text;
};

} // namespace

class LoginWindowTest : public QObject
{
    Q_OBJECT

    QPointer<gui::LoginWindow> m_window;
    // Shared by the observer and the tests. init() empties it, so an expected size of 1 means one
    // message in the current test.
    QList<Message> m_messages;

    // Opens the window as the launcher does. The remembered values are filled in, the window is
    // busy while the launcher checks, and then it is ready.
    void openWindow(const QString& server = {}, const QString& id = {})
    {
        // The order matters to the tests: the values are in place before the window shows, and
        // setReady() comes when it is already active, so the first focus is chosen from the
        // remembered values.
        m_window = new gui::LoginWindow;
        m_window->setRemembered(server, id);
        m_window->setBusy(gui::LoginWindow::Activity::CheckingVersions);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        m_window->setReady();
    }

    // The type defaults to a line edit, so labels and buttons must be asked for by type. The
    // result is null when no child has both the name and the type.
    template <typename T = QLineEdit> T* control(const char* name) const
    {
        return m_window->findChild<T*>(QLatin1String(name));
    }

private slots:
    void initTestCase()
    {
        // Two tests below call this function again after they removed the observer, so it must
        // stay fit for repeated calls.
        gui::setMessageObserver([this](gui::MessageKind kind, const QString& caption, const QString& text) {
            m_messages.append({kind, caption, text});
        });
    }

    void init() { m_messages.clear(); }

    // Deleting through the QPointer also resets it to null, so no test can reach the window of the
    // test before it.
    void cleanup() { delete m_window; }

    void firstFocus_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("focused");
        QTest::newRow("clean machine") << ""
                                       << "" << QStringLiteral("EdtServer");
        // A remembered ID alone does not move the focus on, because the first empty field in the
        // order server, ID, password gets it.
        QTest::newRow("only ID remembered") << ""
                                            << "KIM" << QStringLiteral("EdtServer");
        QTest::newRow("server remembered") << "10.0.0.1"
                                           << "" << QStringLiteral("EdtID");
        QTest::newRow("server and ID remembered") << "10.0.0.1"
                                                  << "KIM" << QStringLiteral("EdtPass");
    }

    void firstFocus()
    {
        QFETCH(QString, server);
        QFETCH(QString, id);
        QFETCH(QString, focused);
        openWindow(server, id);
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), focused);
        // The same rule applies when the window is activated again, as when the user comes back
        // from another program.
        control("EdtServer")->setFocus();
        // Taking the activation away first makes the next call a real change; activating a window
        // that is already active would do nothing. The focus was put in the server field just
        // before, so the rows that expect the ID or the password prove that activation moves it.
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(m_window);
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), focused);
    }

    void keepsItsSizeWithoutMaximizeBox()
    {
        openWindow();
        QCOMPARE(m_window->size(), QSize(348, 256));
        // The size is fixed, so this request must have no effect.
        m_window->resize(500, 400);
        QCOMPARE(m_window->size(), QSize(348, 256));
        QVERIFY(m_window->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(m_window->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(m_window->windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    void busyTakesNoInputButCloses()
    {
        openWindow(QStringLiteral("S"), QStringLiteral("KIM"));
        // Server and ID are both remembered, so the focus starts in the password field. The test
        // needs this known start to see the focus come back there after the busy phase.
        QTRY_VERIFY(control("EdtPass")->hasFocus());
        QSignalSpy login(m_window.data(), &gui::LoginWindow::loginRequested);
        QSignalSpy closed(m_window.data(), &gui::LoginWindow::closed);
        m_window->setBusy(gui::LoginWindow::Activity::CheckingEmployee);
        QCOMPARE(control<QLabel>("LStatus")->text(), QStringLiteral("사원 정보를 확인하는 중입니다..."));
        // The close button is left out of this list on purpose of the check further down, where it
        // must still work while the window is busy.
        for (const char* name : {"EdtServer", "EdtID", "EdtPass", "btnLogin"})
            QVERIFY2(!control<QWidget>(name)->isEnabled(), name);
        // An impatient Enter neither logs in again nor lands on the close button, also after the
        // window was left and activated again.
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(m_window);
        QTRY_VERIFY(m_window->isActiveWindow());
        // With its fields disabled the window must leave the focus nowhere. If it fell to the
        // close button, the Enter below would close the window.
        QVERIFY(!QApplication::focusWidget());
        // The key goes to the window itself, since no child has the focus to receive it.
        QTest::keyClick(m_window, Qt::Key_Return);
        QCOMPARE(login.count(), 0);
        QCOMPARE(closed.count(), 0);
        QVERIFY(m_window->isVisible());

        m_window->setReady();
        // setReady() has to undo the whole busy state: the status text is cleared, the focus
        // returns to the password and the field contents are kept.
        QVERIFY(control<QLabel>("LStatus")->text().isEmpty());
        QTRY_VERIFY(control("EdtPass")->hasFocus());
        QCOMPARE(control("EdtServer")->text(), QStringLiteral("S"));

        m_window->setBusy(gui::LoginWindow::Activity::Downloading);
        QVERIFY(control<QPushButton>("btnClose")->isEnabled());
        // Closing during a download is allowed: the click hides the window and emits closed once.
        control<QPushButton>("btnClose")->click();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!m_window->isVisible());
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
        // toLatin1() makes a temporary byte array that lives until the end of this statement,
        // which is long enough for the lookup by name.
        QLineEdit* field = control(edit.toLatin1());
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, QStringLiteral("ab1z"));
        QCOMPARE(field->text(), QStringLiteral("AB1Z"));
        QApplication::clipboard()->setText(QStringLiteral("xy"));
        // Pasted text does not arrive as typed letters, so it is checked separately: "xy" after
        // "AB1Z" must give "AB1ZXY".
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(field->text(), QStringLiteral("AB1ZXY"));
    }

    void passwordShowsStars()
    {
        openWindow();
        QLineEdit* pass = control("EdtPass");
        QCOMPARE(pass->echoMode(), QLineEdit::Password);
        // The style is asked with the field as its widget, so an answer that holds for this field
        // alone counts as well. The echo mode by itself would leave the choice of character to the
        // platform style.
        QCOMPARE(pass->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, pass), int('*'));
    }

    void enterMovesOnThenLogsIn()
    {
        openWindow();
        // The spies start after the window has opened, so they hold just the signals that the keys
        // below cause.
        QSignalSpy server(m_window.data(), &gui::LoginWindow::serverLeft);
        QSignalSpy id(m_window.data(), &gui::LoginWindow::idLeft);
        QSignalSpy login(m_window.data(), &gui::LoginWindow::loginRequested);
        QTest::keyClicks(control("EdtServer"), QStringLiteral("srv"));
        QTest::keyClick(control("EdtServer"), Qt::Key_Return);
        QTRY_VERIFY(control("EdtID")->hasFocus());
        QTest::keyClicks(control("EdtID"), QStringLiteral("kim"));
        // Key_Enter is the key on the number pad and Key_Return the main one. Both must move the
        // focus on.
        QTest::keyClick(control("EdtID"), Qt::Key_Enter);
        QTRY_VERIFY(control("EdtPass")->hasFocus());
        // Comparing the whole list checks the count and the value together: one signal, carrying
        // the upper-case text and not the typed "srv".
        QCOMPARE(server, QList<QList<QVariant>>{{QStringLiteral("SRV")}});
        QCOMPARE(id, QList<QList<QVariant>>{{QStringLiteral("KIM")}});
        // Enter in the password field presses the log-in button, which asks for a password when
        // there is none.
        QTest::keyClick(control("EdtPass"), Qt::Key_Return);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QStringLiteral("암호를 입력하세요"));
        QTest::keyClicks(control("EdtPass"), QStringLiteral("pw1"));
        QTest::keyClick(control("EdtPass"), Qt::Key_Return);
        // The signal carries the ID and the password, both in upper case. The extra parentheses
        // keep the comma between them from splitting the macro's arguments.
        QCOMPARE(login, (QList<QList<QVariant>>{{QStringLiteral("KIM"), QStringLiteral("PW1")}}));
        // Still the one message from the empty password; the second Enter must log in without
        // another.
        QCOMPARE(m_messages.size(), 1);
    }

    void onlyFilledFieldsCountAsLeft()
    {
        // The window starts with the focus in the password field, so the server field is never
        // entered and has no reason to report.
        openWindow(QStringLiteral("S"), QStringLiteral("OLD"));
        QSignalSpy server(m_window.data(), &gui::LoginWindow::serverLeft);
        QSignalSpy id(m_window.data(), &gui::LoginWindow::idLeft);
        QLineEdit* idField = control("EdtID");
        idField->setFocus();
        QTRY_VERIFY(idField->hasFocus());
        // Emptying the field before Tab leaves it is the point of the test: the focus does leave
        // the ID, but an empty value must not be reported.
        idField->clear();
        QTest::keyClick(idField, Qt::Key_Tab);
        QTRY_VERIFY(control("EdtPass")->hasFocus());
        // The password is never reported, however the focus leaves it.
        QTest::keyClicks(control("EdtPass"), QStringLiteral("secret"));
        QTest::keyClick(control("EdtPass"), Qt::Key_Tab);
        // This wait makes sure that the focus has really left the password before the signals are
        // counted.
        QTRY_VERIFY(control<QPushButton>("btnLogin")->hasFocus());
        QCOMPARE(server.count(), 0);
        QCOMPARE(id.count(), 0);
    }

    void emptyFields_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focused");
        QTest::newRow("all empty") << ""
                                   << ""
                                   << "" << QStringLiteral("서버아이피를 입력하세요") << "EdtServer";
        // The rows show the order of the checks: server, ID, password. The first empty field
        // decides the message and the focus, so "all empty" gives the server message and no other.
        QTest::newRow("server empty") << ""
                                      << "KIM"
                                      << "PW" << QStringLiteral("서버아이피를 입력하세요") << "EdtServer";
        QTest::newRow("ID empty") << "S"
                                  << ""
                                  << "PW" << QStringLiteral("아이디를 입력하세요") << "EdtID";
        QTest::newRow("password empty") << "S"
                                        << "KIM"
                                        << "" << QStringLiteral("암호를 입력하세요") << "EdtPass";
    }

    void emptyFields()
    {
        QFETCH(QString, server);
        QFETCH(QString, id);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        openWindow();
        QSignalSpy login(m_window.data(), &gui::LoginWindow::loginRequested);
        // The fields are filled after the window is ready and without key presses, so the row's
        // values do not influence the first focus.
        control("EdtServer")->setText(server);
        control("EdtID")->setText(id);
        control("EdtPass")->setText(password);
        // The focus starts on the button, so finding it in a field afterwards proves that the
        // message sent it there.
        control<QPushButton>("btnLogin")->setFocus();
        QTest::keyClick(control<QPushButton>("btnLogin"), Qt::Key_Return);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].kind, gui::MessageKind::Message);
        // The caption belongs to the running test program; MessageBoxTest expects "Messageboxtest"
        // in the same place.
        QCOMPARE(m_messages[0].caption, QStringLiteral("Loginwindowtest"));
        QCOMPARE(m_messages[0].text, message);
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), focused);
        // A log-in with an empty field must stop at the message and never reach the launcher as a
        // request.
        QCOMPARE(login.count(), 0);
        QVERIFY(m_window->isVisible());
    }

    void refusedLogIn_data()
    {
        QTest::addColumn<int>("refusal"); // 0 no such employee, 1 wrong password, 2 locked out
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focused");
        QTest::newRow("no such employee") << 0 << QStringLiteral("사원이 존재하지 않습니다.") << "EdtID";
        QTest::newRow("wrong password") << 1 << QStringLiteral("패스워드가 일치하지 않습니다.") << "EdtPass";
        // A lock-out sends the user to the ID, as an unknown employee does, and not to the
        // password.
        QTest::newRow("locked out") << 2
                                    << QStringLiteral("패스워드가 여러 번 틀려 이 아이디는 잠시 잠겼습니다.\n"
                                                      "10분 뒤에 다시 로그인하세요.")
                                    << "EdtID";
    }

    // The refused text is selected, so what the user types next replaces it.
    void refusedLogIn()
    {
        QFETCH(int, refusal);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        openWindow(QStringLiteral("S"), QStringLiteral("KIM"));
        control("EdtPass")->setText(QStringLiteral("9999"));
        // Moves the focus away from both fields, as a click on the button would, so that the
        // report has to bring it back.
        control<QPushButton>("btnLogin")->setFocus();
        if (refusal == 0)
            m_window->reportNoSuchEmployee();
        else if (refusal == 1)
            m_window->reportWrongPassword();
        else
            m_window->reportLockedOut();
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, message);
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), focused);
        auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        // The whole text must be selected: "KIM" in the ID field or "9999" in the password field,
        // depending on the row.
        QCOMPARE(field->selectedText(), field->text());
        // Without the selection the typed letters would be added to the old text, as in "KIMLEE".
        QTest::keyClicks(field, QStringLiteral("lee"));
        QCOMPARE(field->text(), QStringLiteral("LEE"));
    }

    // A real box gives the window its activation back, and the window manager may activate it
    // once more later. Neither may take the selection off the refused password.
    void refusedPasswordStaysSelectedAfterARealMessageBox()
    {
        openWindow(QStringLiteral("S"), QStringLiteral("KIM"));
        QTRY_VERIFY(control("EdtPass")->hasFocus());
        QTest::keyClicks(control("EdtPass"), QStringLiteral("9999"));
        // With no observer set, the report below opens a real box.
        gui::setMessageObserver(nullptr);
        // The timer must be set before the report, because the report does not return until the
        // box is closed. It fires in the box's own event loop and presses the key that closes it.
        QTimer::singleShot(0, [] {
            QWidget* box = QApplication::activeModalWidget();
            QVERIFY(box);
            QTest::keyClick(box, Qt::Key_Return);
        });
        m_window->reportWrongPassword();
        // Puts the recording observer back; without it, later tests would open real boxes that
        // nobody closes.
        initTestCase();
        // Plays the late second activation. The password must keep both the focus and its
        // selection.
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(m_window);
        QTRY_VERIFY(m_window->isActiveWindow());
        QCOMPARE(QApplication::focusWidget(), control("EdtPass"));
        QCOMPARE(control("EdtPass")->selectedText(), QStringLiteral("9999"));
        // The final proof of the selection: the new digits replace "9999" and are not added to it.
        QTest::keyClicks(control("EdtPass"), QStringLiteral("1234"));
        QCOMPARE(control("EdtPass")->text(), QStringLiteral("1234"));
    }

    // Closing a real box gives the window back its activation, and the focus must still end
    // where the message sends the user.
    void focusAfterARealMessageBox()
    {
        openWindow(QStringLiteral("S"), QStringLiteral("KIM"));
        QTRY_VERIFY(control("EdtPass")->hasFocus());
        // The ID is emptied while the focus is in the password field, so the message about the ID
        // has to move the focus back by one field.
        control("EdtID")->clear();
        gui::setMessageObserver(nullptr);
        QTimer::singleShot(0, [] {
            QWidget* box = QApplication::activeModalWidget();
            QVERIFY(box);
            // The box is closed with Escape here and with Return in the test above, so both ways
            // of closing it are covered.
            QTest::keyClick(box, Qt::Key_Escape);
        });
        control<QPushButton>("btnLogin")->click();
        initTestCase();
        // A fixed wait and not a QTRY check: the focus may be right at first and be moved by an
        // activation that arrives later, and a check that stops at the first success would miss
        // that.
        QTest::qWait(100);
        QVERIFY(m_window->isActiveWindow());
        QCOMPARE(QApplication::focusWidget(), control("EdtID"));
    }

    void closeBoxReportsTheClose()
    {
        openWindow();
        QSignalSpy closed(m_window.data(), &gui::LoginWindow::closed);
        // Closing the window itself must report closed exactly once, just as the close button does
        // in the busy test.
        m_window->close();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!m_window->isVisible());
    }
};

QTEST_MAIN(LoginWindowTest)
#include "LoginWindowTest.moc"
