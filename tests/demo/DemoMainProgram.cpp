// Stands in for the main program on the demo site. It shows how the launcher started it and
// which employee the launcher recorded in the settings file beside it.
#include "login/LoginSettings.h"
#include "login/SettingsFile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const login::SettingsFile settings(QDir(QCoreApplication::applicationDirPath()).filePath(login::kSettingsFileName));
    const auto read = [&settings](const char* key) {
        return settings.readString(QStringLiteral("LOGIN"), QString::fromLatin1(key), QStringLiteral("-"));
    };

    QWidget window;
    window.setWindowTitle(QStringLiteral("ERP 주 프로그램 (데모)"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    const QString text =
        QStringLiteral("주 프로그램이 시작되었습니다.\n\n시작 인수: %1\n사원번호: %2\n사원명: %3")
            .arg(QCoreApplication::arguments().mid(1).join(QLatin1Char(' ')), read("SNO"), read("EMPNAME"));
    // The demo's own test reads the text that a user would see.
    if (const QString report = qEnvironmentVariable("DEMO_MAIN_PROGRAM_REPORT"); !report.isEmpty()) {
        QFile file(report);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) != text.toUtf8().size())
            qFatal("cannot write %s", qPrintable(report));
    }
    auto* label = new QLabel(text, &window);
    QFont font = label->font();
    font.setPixelSize(15);
    label->setFont(font);
    layout->addWidget(label);
    window.resize(360, 200);
    window.show();
    return app.exec();
}
