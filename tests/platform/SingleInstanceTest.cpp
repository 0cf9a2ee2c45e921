#include "platform/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <barrier>
#include <memory>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

using platform::SingleInstance;

namespace {

// A name that belongs to this test, so that a launcher of the same user is left alone.
QString instanceName()
{
    return QStringLiteral("single-instance-test-%1").arg(QCoreApplication::applicationPid());
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_runtime;

private slots:
    void init()
    {
#ifndef _WIN32
        QVERIFY(QFile::setPermissions(m_runtime.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
#endif
    }

    // When several start at the same moment, one runs and every other start finds it.
    void oneOfSimultaneousStartsRuns()
    {
        constexpr int kStarts = 6;
        std::atomic<int> first = 0;
        std::atomic<int> knocked = 0;
        std::barrier start(kStarts);
        std::barrier decided(kStarts);
        std::vector<std::unique_ptr<QThread>> starts;
        for (int i = 0; i < kStarts; ++i) {
            starts.emplace_back(QThread::create([&] {
                start.arrive_and_wait();
                const SingleInstance instance(instanceName());
                ++(instance.isFirst() ? first : knocked);
                // The first start keeps running until every other start has decided.
                decided.arrive_and_wait();
            }));
            starts.back()->start();
        }
        for (const auto& thread : starts)
            QVERIFY(thread->wait());
        QCOMPARE(first.load(), 1);
        QCOMPARE(knocked.load(), kStarts - 1);

        // Once the first has ended, the next start runs, whatever the first left behind.
        QVERIFY(SingleInstance(instanceName()).isFirst());
    }

    // The running process hears of the later start, which then leaves.
    void knockReachesTheRunningOne()
    {
        SingleInstance running(instanceName());
        QVERIFY(running.isFirst());
        QSignalSpy knocks(&running, &SingleInstance::knocked);
        std::atomic<int> second = -1;
        const std::unique_ptr<QThread> later(
            QThread::create([&second] { second = SingleInstance(instanceName()).isFirst(); }));
        later->start();
        QTRY_COMPARE(knocks.count(), 1);
        QVERIFY(later->wait());
        QCOMPARE(second.load(), 0);
    }

#ifndef _WIN32
    // Without XDG_RUNTIME_DIR the place is a folder in /tmp, which another user may have made
    // first, with a socket of theirs in it. Or a socket of theirs may wait in /tmp under the name
    // that a start would pick without a folder. Neither is knocked on, and this start runs on its
    // own.
    void foreignRuntimeFolderIsNotUsed()
    {
        if (geteuid() != 0)
            QSKIP("making another user's folder takes root");
        QTemporaryDir tmp;
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        const QString foreign = tmp.filePath(QStringLiteral("runtime-") + qEnvironmentVariable("USER", "root"));
        QVERIFY(QDir().mkdir(foreign));
        QLocalServer squatter;
        QVERIFY(squatter.listen(foreign + QLatin1Char('/') + instanceName()));
        QLocalServer squatterInTmp;
        QVERIFY(squatterInTmp.listen(tmp.filePath(instanceName() + QStringLiteral("-0"))));
        constexpr uid_t kNobody = 65534;
        QCOMPARE(::chown(QFile::encodeName(foreign).constData(), kNobody, kNobody), 0);
        QVERIFY(QFile::setPermissions(foreign, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                   QFileDevice::WriteOther | QFileDevice::ExeOther));

        const SingleInstance instance(instanceName());
        QVERIFY(instance.isFirst());
        QVERIFY(!squatter.hasPendingConnections());
        QVERIFY(!squatterInTmp.hasPendingConnections());
        QCOMPARE(QDir(foreign).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{instanceName()});
        qunsetenv("TMPDIR");
    }
#endif
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
