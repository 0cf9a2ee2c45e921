#include "login/TfrmLogin.h"
#include "platform/MessageBox.h"
#include "platform/SiteSettings.h"

#include <QApplication>
#include <QFont>
#include <QScreen>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The windows are laid out for this Korean monospace face; where it is missing, the
    // nearest Korean monospace face keeps the captions inside their boxes.
    QFont::insertSubstitutions(QStringLiteral("굴림체"),
                               {QStringLiteral("GulimChe"), QStringLiteral("NanumGothicCoding"),
                                QStringLiteral("Noto Sans Mono CJK KR"), QStringLiteral("NanumGothic")});

    platform::SiteSettings site;
    try {
        site = platform::SiteSettings::load(platform::SiteSettings::fileBesideExecutable());
    } catch (const platform::SiteSettingsError& error) {
        platform::showMessage(QString::fromStdString(error.what()));
        return 1;
    }

    auto* frmLogin = new TfrmLogin(site);
    // The frame is centred, title bar included; Windows knows its size once the window exists.
    frmLogin->winId();
    if (const QScreen* screen = frmLogin->screen()) {
        QRect frame = frmLogin->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        frmLogin->move(frame.topLeft());
    }
    frmLogin->show();
    app.exec();
    return 0;
}
