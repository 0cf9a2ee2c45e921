// Measures what checking the installed main program costs at the hand-off. It times the minisign
// check (signature beside the program, version read from it) and, given a program signed with
// Authenticode, the publisher check. For comparison it times reading the same file once, in the
// same run.
//
//   bench_handoff [--size-mib N] [--rounds N]                      (defaults: 64 MiB, best of 5)
//   bench_handoff --program SIGNED.exe --publisher NAME [--rounds N]    (Windows: Authenticode too)

#include "core/Error.h"
#include "platform/HeldFile.h"
#include "tools/publish/MinisignSigning.h"
#include "update/MainProgram.h"
#include "update/ProgramTrust.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

// Returns the best of rounds, in milliseconds, because the slower rounds also measure the machine's
// other work.
double bestOf(int rounds, const std::function<void()>& work)
{
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

void readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw core::Error("cannot read " + path.toStdString());
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (file.read(buffer.data(), buffer.size()) > 0) {
    }
}

// Writes this executable padded to size, which gives a real program with no version of its own.
void writeProgram(const QString& path, qint64 size)
{
    QFile self(QCoreApplication::applicationFilePath());
    QFile program(path);
    if (!self.open(QIODevice::ReadOnly) || !program.open(QIODevice::WriteOnly))
        throw core::Error("cannot write " + path.toStdString());
    program.write(self.readAll());
    const QByteArray padding(1 << 20, 'x');
    while (program.size() < size)
        program.write(padding.left(int(std::min<qint64>(padding.size(), size - program.size()))));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const char* name, const QString& fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };
    const qint64 sizeMib = option("--size-mib", QStringLiteral("64")).toLongLong();
    const int rounds = option("--rounds", QStringLiteral("5")).toInt();
    const QString publisher = option("--publisher", {});
    try {
        QTemporaryDir dir;
        const QString program = option("--program", dir.filePath(QStringLiteral("ExZelvora.exe")));
        if (!args.contains(QLatin1String("--program")))
            writeProgram(program, sizeMib << 20);
        const publish::MinisignKeyPair key = publish::generateMinisignKey();
        const update::Version version = update::programVersion(program).value_or(update::Version());
        const std::string signature = publish::signMinisign(
            key.secretKeyFile, {}, program, update::signedComment("ExZelvora.exe", {version, std::nullopt}));
        const update::ProgramTrust byKey{QString::fromStdString(key.publicKeyFile).split(QLatin1Char('\n')).value(1),
                                         {}};

        const double read = bestOf(rounds, [&] { readWhole(program); });
        // Check as the launcher does before a start, through the handle that holds the program.
        const double minisign = bestOf(rounds, [&] {
            platform::HeldFile held(program);
            update::requireTrustedProgram(byKey, held.content(), "ExZelvora.exe",
                                          update::programVersion(held.content()).value_or(update::Version()),
                                          signature);
            held.requireNamedByItsPath();
        });
        std::printf("program: %.1f MiB, best of %d\n", double(QFile(program).size()) / (1 << 20), rounds);
        std::printf("reading it once:              %8.1f ms\n", read);
        std::printf("minisign check (and version): %8.1f ms  (%.2fx reading)\n", minisign, minisign / read);
        if (!publisher.isEmpty()) {
            const double authenticode = bestOf(rounds, [&] {
                platform::HeldFile held(program);
                update::requireTrustedProgram({{}, publisher}, held.content(), "ExZelvora.exe", version, {});
            });
            std::printf("Authenticode publisher check: %8.1f ms  (%.2fx reading)\n", authenticode, authenticode / read);
        }
    } catch (const core::Error& error) {
        std::fprintf(stderr, "bench_handoff: %s\n", error.what());
        return 1;
    }
    return 0;
}
