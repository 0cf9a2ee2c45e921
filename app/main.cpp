#include "app/Launcher.h"
#include "app/SupportLog.h"
#include "platform/TerminationCleanUp.h"
#include "site/SiteSettings.h"

#include <QApplication>
#include <QFont>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The windows are laid out for this Korean monospace font. Where it is missing, the nearest
    // Korean monospace font keeps the captions inside their boxes.
    QFont::insertSubstitutions(QStringLiteral("굴림체"),
                               {QStringLiteral("GulimChe"), QStringLiteral("NanumGothicCoding"),
                                QStringLiteral("Noto Sans Mono CJK KR"), QStringLiteral("NanumGothic")});
    app::Launcher launcher(site::SiteSettings::fileBesideExecutable(), app::SupportLog::userFolder());
    // Connected after the launcher, so that at quitting the launcher's file work finishes before
    // the leftover temporary files are removed.
    platform::removeRegisteredFilesWhenEnded(app);
    return launcher.run();
}
