// Measures what an update costs. It reports the bytes on the wire and the time until the new
// program is in place when it is downloaded whole, when it is made from a delta, and after a line
// that broke at 90 %. It reports the delta's size and the time to make it, and the time to rebuild
// from the delta beside the time to copy the program, which gives the disk's speed in the same
// run. Last, it reports the memory that rebuilding takes, comparing a process that only rebuilds
// with one that only starts. The update server is the tests' own, on loopback.
//
//   bench_update --old OLD.exe --new NEW.exe     (two consecutive builds: bench/update/two-builds)
//   bench_update --smoke                          (two made-up programs of 8 MiB, for ctest)

#include "core/Error.h"
#include "platform/Delta.h"
#include "platform/InstallFolder.h"
#include "servers/http/HttpTestServer.h"
#include "update/MainProgram.h"
#include "update/ProgramDownload.h"
#include "update/ReleaseRecord.h"
#include "update/UpdateServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw core::Error("Cannot open " + path.toStdString());
    return file.readAll();
}

void writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw core::Error("Cannot write " + path.toStdString());
}

// Makes up two releases whose bytes are the same except for a few changed here and there.
void makeUpSmokePrograms(const QString& old, const QString& updated, const QString& peFixture)
{
    QByteArray bytes = readWhole(peFixture);
    while (bytes.size() < 8 * 1024 * 1024)
        bytes += QByteArray::number(qint64(bytes.size()) * 2654435761LL % 1000003);
    writeWhole(old, bytes);
    for (int i = 1; i < 50; ++i)
        bytes[qsizetype(i) * 150001 % bytes.size()] = char(i);
    writeWhole(updated, bytes);
}

struct Run
{
    std::uint64_t bytesSent = 0;
    qint64 ms = 0;
    bool installed = false;
    bool byDelta = false;
};

class Bench final
{
public:
    Bench(const QString& old, const QString& updated) : m_old(old), m_new(updated)
    {
        m_served = m_dir.filePath(QStringLiteral("served"));
        QDir().mkpath(m_served);
        QFile::copy(updated, m_served + QStringLiteral("/ExZelvora.exe"));
        m_server.serveRangedFile("/quenlo/ExZelvora.exe", (m_served + QStringLiteral("/ExZelvora.exe")).toStdString(),
                                 "\"bench\"");
    }

    // Makes the delta as zelvora-publish does and serves it beside the program.
    qint64 makeDelta()
    {
        m_from = update::fileSha256(m_old);
        m_to = update::fileSha256(m_new);
        const QString delta = deltaPath();
        QFile out(delta);
        out.open(QIODevice::WriteOnly);
        QElapsedTimer clock;
        clock.start();
        platform::makeDelta(m_old, m_new,
                            [&](std::string_view piece) { out.write(piece.data(), qint64(piece.size())); });
        out.close();
        const qint64 ms = clock.elapsed();
        m_deltaBytes = QFileInfo(delta).size();
        m_server.serveFile("/quenlo/" + update::deltaName(m_from, m_to).toStdString(), delta.toStdString());
        return ms;
    }

    qint64 deltaBytes() const { return m_deltaBytes; }

    // Runs one download into a folder that holds the old program, as a PC's folder does.
    Run download(bool offerDelta, std::optional<std::size_t> cutAfter = std::nullopt, bool keepFolder = false)
    {
        if (!keepFolder) {
            m_install = std::make_unique<QTemporaryDir>();
            QFile::copy(m_old, m_install->filePath(QStringLiteral("ExZelvora.exe")));
        }
        m_server.setCutAfter(cutAfter);
        update::UpdateServer::Settings settings{QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()),
                                                platform::HttpTimeouts{5s, 30s}, 10s,
                                                update::ProgramTrust{{}, {}, true}};
        const update::UpdateServer server(settings);
        std::vector<update::DeltaOffer> deltas;
        if (offerDelta)
            deltas.push_back({m_from, m_to, m_deltaBytes});
        Run run;
        const std::uint64_t before = m_server.fileBytesSent();
        QElapsedTimer clock;
        clock.start();
        try {
            update::DownloadedProgram program = update::downloadProgram(
                server, platform::InstallFolder(m_install->path()), {"bench", std::nullopt},
                [](const update::TransferProgress&) { return true; }, deltas);
            program.install(update::ReleaseRecord(m_dir.filePath(QStringLiteral("record.ini"))));
            run.installed = true;
            run.byDelta = program.route().byDelta;
        } catch (const core::Error&) {
            run.installed = false;
        }
        run.ms = clock.elapsed();
        run.bytesSent = m_server.fileBytesSent() - before;
        return run;
    }

    QString deltaPath() const { return m_served + QLatin1Char('/') + update::deltaName(m_from, m_to); }

    // Times rebuilding from the delta alone and copying the new program, both from and to this disk.
    std::pair<qint64, qint64> rebuildAndCopy()
    {
        const QString delta = deltaPath();
        QFile old(m_old);
        QFile out(m_dir.filePath(QStringLiteral("rebuilt")));
        out.open(QIODevice::WriteOnly);
        QElapsedTimer clock;
        clock.start();
        platform::applyDelta(old, delta, -1,
                             [&](std::string_view piece) { out.write(piece.data(), qint64(piece.size())); });
        out.flush();
        const qint64 rebuild = clock.elapsed();
        out.close();
        QFile::remove(m_dir.filePath(QStringLiteral("copied")));
        clock.restart();
        QFile::copy(m_new, m_dir.filePath(QStringLiteral("copied")));
        const qint64 copy = clock.elapsed();
        return {rebuild, copy};
    }

private:
    QString m_old;
    QString m_new;
    QTemporaryDir m_dir;
    QString m_served;
    testservers::HttpTestServer m_server;
    std::unique_ptr<QTemporaryDir> m_install;
    std::string m_from;
    std::string m_to;
    qint64 m_deltaBytes = 0;
};

// Returns the peak resident size of this process's memory since it started, in KiB. It reads
// VmHWM rather than getrusage, which also counts the memory of the parent this process was forked
// from.
long peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        throw core::Error("Cannot read /proc/self/status");
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    throw core::Error("/proc/self/status tells no VmHWM");
}

// The whole work of a child process, which then prints its peak memory. The child either only
// starts, or rebuilds what delta makes of old and throws the result away.
int measuredChild(const QStringList& arguments)
{
    if (arguments.size() == 4) {
        QFile from(arguments[2]);
        if (!from.open(QIODevice::ReadOnly))
            return 1;
        platform::applyDelta(from, arguments[3], -1, [](std::string_view) {});
    }
    std::printf("%ld\n", peakResidentKiB());
    return 0;
}

// Returns, in KiB, the peak resident memory of this program rebuilding from the delta, less that
// of the program only starting (the libraries and Qt). The old program's mapped pages count as
// they are touched.
long rebuildMemoryKiB(const QString& old, const QString& delta)
{
    const auto runChild = [](const QStringList& arguments) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), arguments);
        if (!child.waitForFinished(120000) || child.exitCode() != 0)
            throw core::Error("bench_update " + arguments.join(QLatin1Char(' ')).toStdString() + " failed");
        return child.readAllStandardOutput().trimmed().toLong();
    };
    const long started = runChild({QStringLiteral("--start-only")});
    const long rebuilt = runChild({QStringLiteral("--rebuild-only"), old, delta});
    return rebuilt - started;
}

double percentOf(double part, double whole)
{
    return whole > 0 ? 100.0 * part / whole : 0.0;
}

} // namespace

int main(int argc, char* argv[])
{
    const QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const auto option = [&](const char* name) {
        const qsizetype at = arguments.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
    };
    try {
        if (arguments.value(1) == QLatin1String("--start-only") ||
            arguments.value(1) == QLatin1String("--rebuild-only"))
            return measuredChild(arguments);
        QTemporaryDir smoke;
        QString old = option("--old");
        QString updated = option("--new");
        if (arguments.contains(QLatin1String("--smoke"))) {
            old = smoke.filePath(QStringLiteral("old.exe"));
            updated = smoke.filePath(QStringLiteral("new.exe"));
            makeUpSmokePrograms(old, updated, QStringLiteral(PE_FIXTURE));
        }
        if (old.isEmpty() || updated.isEmpty()) {
            std::fputs("usage: bench_update --old OLD.exe --new NEW.exe | --smoke\n", stderr);
            return 2;
        }
        const double size = double(QFileInfo(updated).size());
        Bench bench(old, updated);
        const qint64 makeMs = bench.makeDelta();
        std::printf("program: %.0f bytes; delta: %lld bytes (%.2f %% of the program), made in %lld ms\n", size,
                    static_cast<long long>(bench.deltaBytes()), percentOf(double(bench.deltaBytes()), size),
                    static_cast<long long>(makeMs));

        const Run whole = bench.download(false);
        const Run delta = bench.download(true);
        std::printf("whole program: %llu bytes on the wire, installed in %lld ms\n",
                    static_cast<unsigned long long>(whole.bytesSent), static_cast<long long>(whole.ms));
        std::printf("by delta:      %llu bytes on the wire (%.2f %%), installed in %lld ms%s\n",
                    static_cast<unsigned long long>(delta.bytesSent), percentOf(double(delta.bytesSent), size),
                    static_cast<long long>(delta.ms), delta.byDelta ? "" : "  (THE DELTA WAS NOT USED)");

        const auto [rebuildMs, copyMs] = bench.rebuildAndCopy();
        std::printf("rebuilding from the delta: %lld ms; copying the program on the same disk: %lld ms (%.2fx)\n",
                    static_cast<long long>(rebuildMs), static_cast<long long>(copyMs),
                    copyMs > 0 ? double(rebuildMs) / double(copyMs) : 0.0);
        const double memoryMiB = double(rebuildMemoryKiB(old, bench.deltaPath())) / 1024.0;
        const double oldMiB = double(QFileInfo(old).size()) / (1024.0 * 1024.0);
        std::printf("rebuilding takes %.1f MiB resident beyond the program's start: the old program mapped "
                    "(%.1f MiB) and %.1f MiB besides (%.2f times the new program)\n",
                    memoryMiB, oldMiB, memoryMiB - oldMiB, (memoryMiB - oldMiB) * 1024.0 * 1024.0 / size);

        const auto cut = std::size_t(size * 0.9);
        const Run broken = bench.download(false, cut);
        const Run resumed = bench.download(false, std::nullopt, true);
        std::printf("cut at 90 %%: %llu bytes before the cut (%s); the next start sends %llu bytes again "
                    "(%.2f %% of the program), installed in %lld ms\n",
                    static_cast<unsigned long long>(broken.bytesSent), broken.installed ? "INSTALLED?" : "failed",
                    static_cast<unsigned long long>(resumed.bytesSent), percentOf(double(resumed.bytesSent), size),
                    static_cast<long long>(resumed.ms));
        return whole.installed && delta.installed && delta.byDelta && resumed.installed ? 0 : 1;
    } catch (const core::Error& error) {
        std::fprintf(stderr, "bench_update: %s\n", error.withCause().c_str());
        return 1;
    }
}
