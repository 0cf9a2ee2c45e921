#include "gui/LoginWindow.h"

#include "gui/MessageBox.h"
#include "gui/WindowLook.h"
#include "platform/InputMethod.h"
#include "ui_LoginWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QScreen>
#include <QValidator>
#include <QWindow>

namespace {

// Letters become capitals as they are typed or pasted, so the fields never hold lower case.
class UpperCaseValidator final : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

// The password shows as asterisks, as it always has, rather than the style's dots.
class AsteriskPasswordStyle final : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

bool isEnter(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

namespace gui {

// The window has a single-border dialog frame, so it keeps its size and has no maximize box.
LoginWindow::LoginWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_ui(std::make_unique<Ui::LoginWindow>())
{
    m_ui->setupUi(this);
    gui::applyWindowLook(this);
    auto* asterisks = new AsteriskPasswordStyle;
    asterisks->setParent(m_ui->EdtPass);
    m_ui->EdtPass->setStyle(asterisks);

    for (QLineEdit* edit : {m_ui->EdtServer, m_ui->EdtID, m_ui->EdtPass}) {
        edit->setValidator(new UpperCaseValidator(edit));
        edit->installEventFilter(this);
    }
    m_ui->btnLogin->installEventFilter(this);
    m_ui->btnClose->installEventFilter(this);

    connect(m_ui->btnLogin, &QPushButton::clicked, this, &LoginWindow::btnLoginClick);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QWidget::close);
    // Only a move to another control of this window counts as leaving a field, not the
    // window losing activation to a message box or another program.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (!now || now->window() != this)
            return;
        if (old == m_ui->EdtServer && !m_ui->EdtServer->text().isEmpty())
            emit serverLeft(m_ui->EdtServer->text());
        else if (old == m_ui->EdtID && !m_ui->EdtID->text().isEmpty())
            emit idLeft(m_ui->EdtID->text());
    });
    // Switch once Qt has given the field its input context. A Korean input method left in Hangul
    // mode would otherwise turn HONG into ㅗㅐㅜㅎ.
    connect(qApp, &QGuiApplication::focusObjectChanged, this, [this](QObject* focused) {
        if (isField(focused) && windowHandle())
            platform::switchInputMethodToAlphanumeric(windowHandle()->winId());
    });
}

LoginWindow::~LoginWindow() = default;

void LoginWindow::showCentred()
{
    // Windows knows the frame's size only once the window exists, so create it first.
    winId();
    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
}

void LoginWindow::setRemembered(const QString& server, const QString& id)
{
    m_ui->EdtServer->setText(server);
    m_ui->EdtID->setText(id);
}

void LoginWindow::setBusy(Activity activity)
{
    // No control may keep the focus. On the close button, the only control left enabled, an
    // impatient Enter would end the launcher.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    setInputEnabled(false);
    m_ui->btnClose->setFocusPolicy(Qt::NoFocus);
    switch (activity) {
    case Activity::CheckingVersions:
        m_ui->LStatus->setText(QStringLiteral("프로그램 버전을 확인하는 중입니다..."));
        break;
    case Activity::Downloading:
        m_ui->LStatus->setText(QStringLiteral("변경된 프로그램을 받는 중입니다..."));
        break;
    case Activity::CheckingEmployee:
        m_ui->LStatus->setText(QStringLiteral("사원 정보를 확인하는 중입니다..."));
        break;
    }
}

void LoginWindow::setReady()
{
    setInputEnabled(true);
    m_ui->btnClose->setFocusPolicy(Qt::StrongFocus);
    m_ui->LStatus->clear();
    // Put the focus straight where activation would put it, so that no field counts as left on
    // the way.
    if (m_ui->EdtServer->text().isEmpty())
        m_ui->EdtServer->setFocus();
    else if (m_ui->EdtID->text().isEmpty())
        m_ui->EdtID->setFocus();
    else
        m_ui->EdtPass->setFocus();
}

void LoginWindow::setInputEnabled(bool enabled)
{
    for (QWidget* input : std::initializer_list<QWidget*>{m_ui->EdtServer, m_ui->EdtID, m_ui->EdtPass, m_ui->btnLogin})
        input->setEnabled(enabled);
}

bool LoginWindow::isBusy() const
{
    return !m_ui->btnLogin->isEnabled();
}

void LoginWindow::reportNoSuchEmployee()
{
    gui::showMessage(QStringLiteral("사원이 존재하지 않습니다."));
    focusToCorrect(m_ui->EdtID);
}

void LoginWindow::reportWrongPassword()
{
    gui::showMessage(QStringLiteral("패스워드가 일치하지 않습니다."));
    focusToCorrect(m_ui->EdtPass);
}

void LoginWindow::reportLockedOut()
{
    gui::showMessage(
        QStringLiteral("패스워드가 여러 번 틀려 이 아이디는 잠시 잠겼습니다.\n10분 뒤에 다시 로그인하세요."));
    focusToCorrect(m_ui->EdtID);
}

QString LoginWindow::noDatabasePasswordText(const QString& siteFile)
{
    return QStringLiteral("db_password is not set in ") + QDir::toNativeSeparators(siteFile);
}

QString LoginWindow::unreadableRememberedText()
{
    return QStringLiteral("저장된 서버주소와 사용자ID를 읽을 수 없습니다.");
}

void LoginWindow::focusToCorrect(QLineEdit* field)
{
    // Select the text, as Windows does when an edit gets the focus, so that what the user types
    // next replaces the refused text instead of adding to it.
    field->setFocus();
    field->selectAll();
}

bool LoginWindow::isField(const QObject* object) const
{
    return object == m_ui->EdtServer || object == m_ui->EdtID || object == m_ui->EdtPass;
}

bool LoginWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && !isBusy())
        windowActivated();
    return QWidget::event(event);
}

void LoginWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    emit closed();
}

bool LoginWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (!isEnter(event))
        return QWidget::eventFilter(watched, event);
    if (watched == m_ui->EdtServer || watched == m_ui->EdtID)
        focusNextChild();
    else if (watched == m_ui->EdtPass)
        m_ui->btnLogin->click();
    else if (auto* button = qobject_cast<QPushButton*>(watched))
        button->click();
    return true;
}

void LoginWindow::windowActivated()
{
    if (m_ui->EdtServer->text().isEmpty())
        return;
    m_ui->EdtID->setFocus();
    if (!m_ui->EdtID->text().isEmpty())
        m_ui->EdtPass->setFocus();
}

void LoginWindow::btnLoginClick()
{
    const auto require = [this](QLineEdit* edit, const QString& message) {
        if (!edit->text().isEmpty())
            return true;
        gui::showMessage(message);
        focusToCorrect(edit);
        return false;
    };
    if (!require(m_ui->EdtServer, QStringLiteral("서버아이피를 입력하세요")) ||
        !require(m_ui->EdtID, QStringLiteral("아이디를 입력하세요")) ||
        !require(m_ui->EdtPass, QStringLiteral("암호를 입력하세요")))
        return;
    emit loginRequested(m_ui->EdtID->text(), m_ui->EdtPass->text());
}

} // namespace gui
