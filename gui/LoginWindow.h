#pragma once

#include <QWidget>

#include <memory>

class QLineEdit;

namespace Ui {
class LoginWindow;
}

namespace gui {

// The launcher's main window: asks for server address, user ID and password and reports what
// the user does with them. It never touches a file, a server or a program itself.
class LoginWindow final : public QWidget
{
    Q_OBJECT
public:
    explicit LoginWindow(QWidget* parent = nullptr);
    ~LoginWindow() override;

    // What the launcher is doing while the window waits for it.
    enum class Activity {
        CheckingVersions,
        Downloading,
        CheckingEmployee,
    };

    // Shows the window in the middle of the screen, frame and title bar included.
    void showCentred();

    // The server address and user ID remembered from the last run.
    void setRemembered(const QString& server, const QString& id);

    // While the launcher works, the fields and the log-in button take no input and the status
    // line says what is going on; the close button and the close box still work.
    void setBusy(Activity activity);
    // Takes input again and places the focus as when the window is activated.
    void setReady();

    // These tell the user why a log-in failed when it is something the user can correct.
    void reportNoSuchEmployee();
    void reportWrongPassword();
    // Used when the database has locked the ID after too many wrong passwords.
    void reportLockedOut();

    // The error box's text when site.ini gives no password for the database.
    static QString noDatabasePasswordText(const QString& siteFile);
    // The error box's text when the remembered server address and user ID cannot be read.
    static QString unreadableRememberedText();

signals:
    // Emitted when the focus moves from a field with text in it to another control of this window.
    void serverLeft(const QString& server);
    void idLeft(const QString& id);
    // Emitted when the user asks to log in and all three fields are filled.
    void loginRequested(const QString& id, const QString& password);
    // Emitted when the window closes, whether by the close button, the close box or a finished log-in.
    void closed();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowActivated();
    void btnLoginClick();
    // Puts the focus on the field that a message has just asked the user to correct.
    void focusToCorrect(QLineEdit* field);
    bool isField(const QObject* object) const;
    void setInputEnabled(bool enabled);
    bool isBusy() const;

    std::unique_ptr<Ui::LoginWindow> m_ui;
};

} // namespace gui
