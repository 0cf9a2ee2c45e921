#include "platform/SmallFile.h"

#include "core/Error.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

constexpr std::size_t kMaxBytes = 16;

enum class Planted {
    Nothing,
    File,
    Folder,
    Link, // a link to a file that would pass
    Pipe, // on POSIX, a reader that waited for a writer would hang the start
};

} // namespace

Q_DECLARE_METATYPE(Planted)

// The settings file, the site's settings and the signatures are read as small files that other
// programs and users may have put there. Only a regular file of a bounded size is read, or nothing.
class SmallFileTest : public QObject
{
    Q_OBJECT
private slots:
    void readsOnlyASmallRegularFile_data()
    {
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("refusal"); // empty when read, "-" when nothing is there
        QTest::newRow("missing") << Planted::Nothing << QByteArray() << QStringLiteral("-");
        QTest::newRow("empty") << Planted::File << QByteArray() << QString();
        QTest::newRow("a few bytes") << Planted::File << QByteArray("ID=KIM\r\n") << QString();
        QTest::newRow("exactly the limit") << Planted::File << QByteArray(kMaxBytes, 'x') << QString();
        QTest::newRow("a byte past the limit")
            << Planted::File << QByteArray(kMaxBytes + 1, 'x') << QStringLiteral("it is larger than 16 bytes");
        QTest::newRow("a folder") << Planted::Folder << QByteArray() << QStringLiteral("it is not a regular file");
        QTest::newRow("a link") << Planted::Link << QByteArray("small") << QStringLiteral("it is a symbolic link");
#ifndef _WIN32
        QTest::newRow("a pipe") << Planted::Pipe << QByteArray() << QStringLiteral("it is not a regular file");
#endif
    }

    void readsOnlyASmallRegularFile()
    {
        QFETCH(Planted, planted);
        QFETCH(QByteArray, content);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        switch (planted) {
        case Planted::Nothing:
            break;
        case Planted::File:
            writeFile(path, content);
            break;
        case Planted::Folder:
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("delsl.dll")));
            break;
        case Planted::Link:
            writeFile(dir.filePath(QStringLiteral("elsewhere")), content);
            if (!makeSymbolicLink(dir.filePath(QStringLiteral("elsewhere")), path))
                QSKIP("this system makes no symbolic links for this user");
            break;
        case Planted::Pipe:
#ifndef _WIN32
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
            break;
        }

        std::optional<std::string> read;
        QString failure;
        try {
            read = platform::readSmallFile(path, kMaxBytes);
        } catch (const core::Error& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (refusal == QLatin1String("-")) {
            QVERIFY(!read);
            QCOMPARE(failure, QString());
        } else if (refusal.isEmpty()) {
            QVERIFY2(read, qPrintable(failure));
            QCOMPARE(QByteArray::fromStdString(*read), content);
        } else {
            QCOMPARE(failure, QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), refusal));
        }
    }
};

QTEST_GUILESS_MAIN(SmallFileTest)
#include "SmallFileTest.moc"
