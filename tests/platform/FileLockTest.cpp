#include "platform/FileLock.h"
#include "platform/Error.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using platform::FileLock;

namespace {

// Long enough for a lock that would not wait to have been had.
constexpr auto kWhile = std::chrono::milliseconds(500);

// Takes a lock on path on a thread of its own and holds it until it goes.
class LockOnAnotherThread final
{
public:
    explicit LockOnAnotherThread(const QString& path)
        : m_thread([this, path] {
              try {
                  const FileLock lock(path);
                  m_had = true;
                  while (!m_leave)
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
              } catch (const platform::Error&) {
                  m_failed = true;
              }
          })
    {
    }
    ~LockOnAnotherThread()
    {
        m_leave = true;
        m_thread.join();
    }
    LockOnAnotherThread(const LockOnAnotherThread&) = delete;
    LockOnAnotherThread& operator=(const LockOnAnotherThread&) = delete;

    bool had() const { return m_had; }
    bool failed() const { return m_failed; }

private:
    std::atomic<bool> m_had = false;
    std::atomic<bool> m_failed = false;
    std::atomic<bool> m_leave = false;
    std::thread m_thread;
};

// Another launcher holding the lock on path until end() or kill().
class LockInAnotherProcess final
{
public:
    explicit LockInAnotherProcess(const QString& path) { m_process.start(QStringLiteral(FILE_LOCK_HOLDER), {path}); }
    ~LockInAnotherProcess() { end(); }
    LockInAnotherProcess(const LockInAnotherProcess&) = delete;
    LockInAnotherProcess& operator=(const LockInAnotherProcess&) = delete;

    // Once it says so, it holds the lock.
    bool holds() { return m_process.waitForReadyRead(20000) && m_process.readAll().trimmed() == "locked"; }
    bool end()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(20000);
    }
    bool kill()
    {
        m_process.kill();
        return m_process.waitForFinished(20000);
    }

private:
    QProcess m_process;
};

} // namespace

class FileLockTest : public QObject
{
    Q_OBJECT
private slots:
    void anotherThreadWaitsUntilReleased()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        std::optional<FileLock> first(std::in_place, path);
        const LockOnAnotherThread second(path);
        std::this_thread::sleep_for(kWhile);
        QVERIFY(!second.had());
        first.reset();
        QTRY_VERIFY(second.had());
        QVERIFY(!second.failed());
    }

    // A lock is never had twice, not even by the thread that holds it: it waits, and gives up.
    void sameThreadWaitsInVain()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        const FileLock first(path);
        QVERIFY_THROWS_EXCEPTION(platform::Error, FileLock{path});
    }

    void anotherProcessWaitsUntilReleased()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        LockInAnotherProcess other(path);
        QVERIFY(other.holds());
        const LockOnAnotherThread ours(path);
        std::this_thread::sleep_for(kWhile);
        QVERIFY(!ours.had());
        QVERIFY(other.end());
        QTRY_VERIFY(ours.had());
        QVERIFY(!ours.failed());
    }

    // A launcher killed while it holds the lock does not keep the others out.
    void killedHolderLetsGo()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("delsl.dll"));
        LockInAnotherProcess other(path);
        QVERIFY(other.holds());
        QVERIFY(other.kill());
        try {
            const FileLock lock(path);
        } catch (const platform::Error& error) {
            QFAIL(error.what());
        }
    }
};

QTEST_GUILESS_MAIN(FileLockTest)
#include "FileLockTest.moc"
