/*
 * Runs the log-in window from its creation to the start of the main program. The constructor fills
 * the fields from the settings file and fetches the versions, the first show decides on an update,
 * and leaving a field stores its text. A log-in checks the fields, queries the employee, compares
 * the password, records the employee, then closes the window and starts the program. Most handlers
 * run inside platform::runHandler, so their exceptions pass through it and not through Qt's event
 * code.
 */
#include "login/TfrmLogin.h"

#include "platform/CodePage949.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "update/TfrmExDown.h"
#include "update/uShare_Code.h"
#include "ui_TfrmLogin.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QValidator>

namespace {

const QString kSection = QStringLiteral("LOGIN");
const QString kSettingsFileName = QStringLiteral("delsl.dll");

// Letters become capitals as they are typed or pasted, so the fields never hold lower case.
class UpperCaseValidator final : public QValidator
{
public:
    using QValidator::QValidator;
    // Changes the input in place and accepts it, so no key is refused: "ab1" becomes "AB1", also
    // in the password field, and that is what the log-in compares.
    State validate(QString& input, int&) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

// The window cannot answer while the database does; the cursor says so.
class BusyCursor final
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    // Override cursors stack up, so one set needs exactly one restore; a copy would restore twice.
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

bool isEnter(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

// Members are built in the order the header declares them: m_settings needs m_installFolder, and
// m_qrySawon keeps a reference to m_conn, so neither pair may be swapped there.
TfrmLogin::TfrmLogin(const platform::SiteSettings& site, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TfrmLogin>()), m_site(site), m_installFolder(site.installDir),
      m_settings(m_installFolder.filePath(kSettingsFileName)), m_updateServer(site),
      m_conn(login::employeeDatabase(site)), m_qrySawon(m_conn)
{
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);

    for (QLineEdit* edit : {m_ui->EdtServer, m_ui->EdtID, m_ui->EdtPass}) {
        edit->setValidator(new UpperCaseValidator(edit));
        edit->installEventFilter(this);
    }
    m_ui->btnLogin->installEventFilter(this);
    m_ui->btnClose->installEventFilter(this);

    connect(m_ui->btnLogin, &QPushButton::clicked, this, [this] { platform::runHandler([this] { btnLoginClick(); }); });
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QWidget::close);
    // Only a move to another control of this window counts as leaving a field, not the
    // window losing activation to a message box or another program.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (!now || now->window() != this)
            return;
        if (old == m_ui->EdtServer)
            platform::runHandler([this] { EdtServerExit(); });
        else if (old == m_ui->EdtID)
            platform::runHandler([this] { EdtIDExit(); });
    });

    // Runs last, when the controls exist and the settings file can fill them.
    platform::runHandler([this] { FormCreate(); });
}

TfrmLogin::~TfrmLogin() = default;

// Comes with every activation, so returning from another program also puts the focus back where
// input is next expected.
bool TfrmLogin::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QWidget::event(event);
}

void TfrmLogin::showEvent(QShowEvent* event)
{
    // Show events also arrive when a hidden window comes back; m_shown keeps the update decision
    // to the first one.
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        platform::runHandler([this] { FormShow(); });
    }
}

bool TfrmLogin::eventFilter(QObject* watched, QEvent* event)
{
    if (!isEnter(event))
        return QWidget::eventFilter(watched, event);
    // Moving the focus raises focusChanged, which stores the field just left.
    if (watched == m_ui->EdtServer || watched == m_ui->EdtID)
        focusNextChild();
    else if (watched == m_ui->EdtPass)
        m_ui->btnLogin->click();
    else if (auto* button = qobject_cast<QPushButton*>(watched))
        button->click();
    // Enter is used up here, so the control does not handle it a second time.
    return true;
}

void TfrmLogin::FormCreate()
{
    m_ui->EdtServer->setText(m_settings.ReadString(kSection, QStringLiteral("SERVER"), QString()));
    m_ui->EdtID->setText(m_settings.ReadString(kSection, QStringLiteral("ID"), QString()));
    std::string version;
    update::ReadLocalVersion(m_installFolder, update::kMainExeName, version);
    update::FetchRemoteVersion(m_updateServer, m_installFolder);
}

void TfrmLogin::FormShow()
{
    // The constructor has already run FormCreate, so the versions were fetched before this asks.
    if (!update::UpdateNeeded())
        return;
    auto* frmExDown = new TfrmExDown(m_updateServer, m_installFolder);
    frmExDown->show();
}

// Picks the first field still to be filled: no server leaves the focus alone, a server without an
// ID selects the ID, and both select the password.
void TfrmLogin::FormActivate()
{
    if (m_ui->EdtServer->text().isEmpty())
        return;
    m_ui->EdtID->setFocus();
    if (!m_ui->EdtID->text().isEmpty())
        m_ui->EdtPass->setFocus();
}

// An emptied field is not stored, so the last address stays remembered.
void TfrmLogin::EdtServerExit()
{
    if (!m_ui->EdtServer->text().isEmpty())
        m_settings.WriteString(kSection, QStringLiteral("SERVER"), m_ui->EdtServer->text());
}

void TfrmLogin::EdtIDExit()
{
    if (!m_ui->EdtID->text().isEmpty())
        m_settings.WriteString(kSection, QStringLiteral("ID"), m_ui->EdtID->text());
}

void TfrmLogin::btnLoginClick()
{
    // Returns true for a filled field. The || chain below stops at the first empty one, so with ID
    // and password both empty only the ID's message appears.
    const auto require = [](QLineEdit* edit, const QString& message) {
        if (!edit->text().isEmpty())
            return true;
        platform::showMessage(message);
        edit->setFocus();
        return false;
    };
    if (!require(m_ui->EdtServer, QStringLiteral("서버아이피를 입력하세요")) ||
        !require(m_ui->EdtID, QStringLiteral("아이디를 입력하세요")) ||
        !require(m_ui->EdtPass, QStringLiteral("암호를 입력하세요")))
        return;

    if (m_site.dbPassword.isEmpty())
        throw platform::Error("db_password is not set in " +
                              QDir::toNativeSeparators(platform::SiteSettings::fileBesideExecutable()).toStdString());
    {
        // The block ends before the message boxes, so the normal cursor is back for them, and also
        // when open throws.
        const BusyCursor busy;
        m_qrySawon.open(m_ui->EdtID->text());
    }
    if (m_qrySawon.isEmpty()) {
        platform::showMessage(QStringLiteral("사원이 존재하지 않습니다."));
        m_ui->EdtID->setFocus();
        return;
    }
    // Compared as the code page 949 bytes the main program and the old tools compare.
    if (platform::toCp949(m_qrySawon.field("s_pass").value_or(QString())) != platform::toCp949(m_ui->EdtPass->text())) {
        platform::showMessage(QStringLiteral("패스워드가 일치하지 않습니다."));
        m_ui->EdtPass->setFocus();
        return;
    }

    // Written before the main program starts, because it reads the employee from this file.
    m_settings.WriteString(kSection, QStringLiteral("SNO"), m_qrySawon.field("idt_no").value_or(QString()));
    m_settings.WriteString(kSection, QStringLiteral("EMPNAME"), m_qrySawon.field("s_name").value_or(QString()));
    // With WA_DeleteOnClose the window is deleted later, from the event loop, so m_installFolder
    // is still valid in the next call.
    close();
    platform::startDetached(m_installFolder.filePath(QStringLiteral("ExZelvora.EXE")), {QStringLiteral("/1")},
                            m_installFolder.path());
}
