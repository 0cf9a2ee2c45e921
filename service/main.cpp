// zelvora-update-service is the Windows service zelvora-update. It brings the main program's
// folder up to date for the launchers of the PC's users, who may only read that folder. It takes
// the site's settings from the site.ini beside it, which is the administrators' file.
//
// The service control manager starts it with --service. Started any other way (and on Linux,
// where it serves the tests), it serves in the foreground, and --pipe NAME makes it serve a pipe
// other than the service's.
#include "core/Error.h"
#include "platform/Service.h"
#include "platform/SystemLog.h"
#include "service/UpdateService.h"
#include "update/ServiceProtocol.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QString serviceName = QString::fromLatin1(update::service::kServiceName);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype pipeOption = arguments.indexOf(QStringLiteral("--pipe"));
    const QString pipeName =
        pipeOption > 0 ? arguments.value(pipeOption + 1) : QString::fromLatin1(update::service::kPipeName);

    const platform::SystemLog log(serviceName);
    site::SiteSettings site;
    try {
        site = site::SiteSettings::load(site::SiteSettings::fileBesideExecutable());
    } catch (const site::SiteSettingsError& error) {
        log.error(QString::fromUtf8(error.what()));
        return 1;
    }
    service::UpdateService updateService(site, pipeName, log);
    int exitCode = 0;
    const auto serve = [&] {
        try {
            updateService.serve();
        } catch (const core::Error& error) {
            log.error(QStringLiteral("Cannot serve: ") + QString::fromStdString(error.withCause()));
            exitCode = 1;
        }
    };
    // Only a process that the service control manager started may ask for its control pipe.
    // Wine's manager would hand any other process the pipe of whichever service starts meanwhile.
    if (!arguments.contains(QStringLiteral("--service")))
        serve();
    else if (!platform::runAsService(serviceName, serve, [&] { updateService.stop(); })) {
        log.error(QStringLiteral("not started by the service control manager"));
        return 1;
    }
    return exitCode;
}
