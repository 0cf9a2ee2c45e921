#include "update/TfrmExDown.h"

#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/Signature.h"
#include "ui_TfrmExDown.h"
#include "update/uShare_Code.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {

const QString kFailure = QStringLiteral("변경된 화일을 다운받지 못하였습니다.\r\n프로그램을 다시 실행하세요");
// A signature file is a few hundred bytes; anything longer is not one.
constexpr std::size_t kMaxSignatureSize = 64 * 1024;

} // namespace

TfrmExDown::TfrmExDown(const update::UpdateServer& server, const platform::InstallFolder& folder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_ui(std::make_unique<Ui::TfrmExDown>()), m_server(server), m_folder(folder)
{
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // The login window waits for the new main program, as it did when the transfer held the
    // only thread; this one keeps painting.
    setWindowModality(Qt::ApplicationModal);
    move(0, 0);
}

TfrmExDown::~TfrmExDown() = default;

bool TfrmExDown::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate && !m_started) {
        m_started = true;
        // Leave the activation event first, so the window is painted before the work starts.
        QTimer::singleShot(0, this, [this] { platform::runHandler([this] { FormActivate(); }); });
    }
    return handled;
}

void TfrmExDown::closeEvent(QCloseEvent* event)
{
    // The close box during the transfer gives up on it; the work then closes the window.
    if (m_running) {
        m_cancelled = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TfrmExDown::FormActivate()
{
    bool done = true;
    m_running = true;
    try {
        download();
    } catch (const std::exception&) {
        done = false;
    }
    m_running = false;
    if (!done)
        platform::showMessage(kFailure);
    close();
}

void TfrmExDown::download()
{
    const QString target = m_folder.filePath(update::MainExeName);
    platform::AtomicFile file(target, platform::AtomicFile::Kind::Program);

    const auto progress = [&](std::int64_t received, std::int64_t total) {
        if (total > 0)
            m_ui->P->setValue(int(received * 100 / total));
        QCoreApplication::processEvents();
        return !m_cancelled;
    };
    m_server.get(update::MainExeName, [&file](std::string_view chunk) { file.write(chunk); }, progress);

    if (!m_server.publicKey().isEmpty()) {
        std::string signature;
        m_server.get(
            update::MainExeName + QStringLiteral(".minisig"),
            [&signature](std::string_view chunk) {
                if (signature.size() + chunk.size() > kMaxSignatureSize)
                    throw platform::Error("signature file too large");
                signature += chunk;
            },
            progress);
        platform::verifyMinisign(m_server.publicKey().toStdString(),
                                 std::filesystem::path(file.temporaryPath().toStdU16String()), signature);
    }

    waitKeepingThePaint(1000);
    if (m_cancelled)
        throw platform::Error("cancelled");
    file.commit();
}

void TfrmExDown::waitKeepingThePaint(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}
