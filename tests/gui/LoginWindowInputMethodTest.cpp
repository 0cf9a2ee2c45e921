#include "gui/LoginWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <windows.h>

#include <imm.h>

namespace {

// The conversion mode of the login window's input context, as the input method sees it.
class InputContext final
{
public:
    explicit InputContext(const QWidget& window)
        : m_window(reinterpret_cast<HWND>(window.windowHandle()->winId())), m_context(ImmGetContext(m_window))
    {
    }
    ~InputContext()
    {
        if (m_context)
            ImmReleaseContext(m_window, m_context);
    }
    InputContext(const InputContext&) = delete;
    InputContext& operator=(const InputContext&) = delete;

    bool exists() const { return m_context != nullptr; }
    DWORD mode() const
    {
        DWORD conversion = 0;
        DWORD sentence = 0;
        ImmGetConversionStatus(m_context, &conversion, &sentence);
        return conversion;
    }
    bool setMode(DWORD conversion) const
    {
        DWORD ignored = 0;
        DWORD sentence = 0;
        return ImmGetConversionStatus(m_context, &ignored, &sentence) &&
               ImmSetConversionStatus(m_context, conversion, sentence);
    }

private:
    HWND m_window;
    HIMC m_context;
};

constexpr DWORD kHangul = IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE;

} // namespace

// Runs on real Windows windows (under Wine), whose input contexts a Korean input method uses.
class LoginWindowInputMethodTest : public QObject
{
    Q_OBJECT

    // Opens the window as the launcher does, with this server remembered and no ID.
    static void open(gui::LoginWindow& window, const QString& server)
    {
        window.setRemembered(server, {});
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.setReady();
    }

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows")); }

    void fieldsSwitchHangulToAlphanumeric_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("key"); // what moves the focus there; 0 for a click
        QTest::newRow("server, clicked") << "EdtID"
                                         << "EdtServer" << 0;
        QTest::newRow("ID, Enter from the server") << "EdtServer"
                                                   << "EdtID" << int(Qt::Key_Return);
    }

    // The user switched to Hangul in one field and moves to another.
    void fieldsSwitchHangulToAlphanumeric()
    {
        QFETCH(QString, from);
        QFETCH(QString, field);
        QFETCH(int, key);
        gui::LoginWindow window;
        open(window, {});
        auto* before = window.findChild<QLineEdit*>(from);
        auto* edit = window.findChild<QLineEdit*>(field);
        before->setFocus();
        QTRY_VERIFY(before->hasFocus());

        // Set Hangul mode together with a Hanja setting that the user chose, which must stay.
        QVERIFY(InputContext(window).setMode(kHangul | IME_CMODE_HANJACONVERT));
        QCOMPARE(InputContext(window).mode(), kHangul | IME_CMODE_HANJACONVERT);
        if (key)
            QTest::keyClick(before, Qt::Key(key));
        else
            QTest::mouseClick(edit, Qt::LeftButton);
        QTRY_VERIFY(edit->hasFocus());

        const InputContext context(window);
        QVERIFY2(context.exists(), "the field must keep its input method");
        QCOMPARE(context.mode(), DWORD(IME_CMODE_HANJACONVERT));
        // The user may switch back to Hangul in the field, and nothing switches it away again.
        QVERIFY(context.setMode(kHangul));
        QTest::qWait(50);
        QCOMPARE(context.mode(), kHangul);
    }

    // Like a Windows password edit, the password field takes no input method at all. It gets
    // exactly what the keys say, whatever mode the user left the input method in.
    void passwordFieldTakesNoInputMethod()
    {
        gui::LoginWindow window;
        open(window, QStringLiteral("S"));
        auto* id = window.findChild<QLineEdit*>("EdtID");
        QTRY_VERIFY(id->hasFocus());
        QVERIFY(InputContext(window).setMode(kHangul));
        QTest::keyClick(id, Qt::Key_Tab);
        QTRY_VERIFY(window.findChild<QLineEdit*>("EdtPass")->hasFocus());
        QVERIFY(!InputContext(window).exists());
    }

    // When the user comes back from another program where they typed Hangul, the field is
    // alphanumeric again.
    void activationSwitchesTheFocusedField()
    {
        gui::LoginWindow window;
        open(window, QStringLiteral("S"));
        QTRY_VERIFY(window.findChild<QLineEdit*>("EdtID")->hasFocus());

        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(InputContext(window).setMode(kHangul));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_COMPARE(InputContext(window).mode(), DWORD(0));
    }
};

QTEST_MAIN(LoginWindowInputMethodTest)
#include "LoginWindowInputMethodTest.moc"
