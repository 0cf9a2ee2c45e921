// zelvora-publish: puts a new main program on the update server.
#include "core/Error.h"
#include "platform/AtomicFile.h"
#include "platform/SecretWipe.h"
#include "tools/publish/MinisignSigning.h"
#include "tools/publish/Publish.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <string>

namespace {

// minisign itself takes passwords of at most 1023 bytes, so this limit refuses none of those.
constexpr std::size_t kMaxPasswordBytes = 4096;

constexpr char kUsage[] =
    "usage: zelvora-publish [--key SECRET_KEY_FILE [--password-file FILE]] [--version VERSION] [--keep-deltas N]\n"
    "                       PROGRAM.exe DOCUMENT_ROOT\n"
    "       zelvora-publish --generate-key SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
    "Writes quenlo/ExZelvora.exe, with --key quenlo/ExZelvora.exe.minisig and quenlo/KVersionList.txt.minisig,\n"
    "and last quenlo/KVersionList.txt. Each signed release is a new publication, which launchers take for newer\n"
    "than any before it: to roll back, publish the old program again.\n"
    "--version only for a program that carries no FileVersion: a Linux build's without a .winversion section.\n"
    "--keep-deltas N: deltas to the new program from the last N programs published (3; 0 for none), which launchers\n"
    "fetch instead of the whole program; the programs they are made from wait in quenlo/history/.\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// Reads the file's first line, unbuffered, into room reserved beforehand. That way no buffer of
// Qt's holds the password, and the string never grows and leaves a copy of it in freed memory.
void readPassword(const QString& path, std::string& password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw core::Error("Cannot open " + path.toStdString() + ": " + file.errorString().toStdString());
    password.clear();
    password.reserve(kMaxPasswordBytes);
    for (char c = 0; file.getChar(&c) && c != '\n';) {
        if (password.size() == kMaxPasswordBytes)
            throw core::Error(path.toStdString() + ": the password is longer than " +
                              std::to_string(kMaxPasswordBytes) + " bytes");
        password += c;
    }
    while (password.ends_with('\r'))
        password.pop_back();
}

void generateKey(const QString& secretKeyFile, const QString& publicKeyFile)
{
    publish::MinisignKeyPair pair = publish::generateMinisignKey();
    const platform::SecretWipe wipeSecretKey(pair.secretKeyFile);
    // An existing secret key file is never replaced, because what the old key signed would have
    // no key any more. Only its owner may read the file. It is written unbuffered so that no
    // buffer of Qt's holds the key on the way.
    QFile secret(secretKeyFile);
    if (!secret.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        secret.write(pair.secretKeyFile.data(), qint64(pair.secretKeyFile.size())) !=
            qint64(pair.secretKeyFile.size()) ||
        !secret.flush())
        throw core::Error("Cannot write " + secretKeyFile.toStdString() + ": " + secret.errorString().toStdString());
    platform::writeFileAtomically(publicKeyFile, pair.publicKeyFile);
    std::printf("update_public_key=%s", pair.publicKeyFile.substr(pair.publicKeyFile.find('\n') + 1).c_str());
}

} // namespace

int main(int argc, char* argv[])
{
    const QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    try {
        if (arguments.size() == 3 && arguments.front() == QLatin1String("--generate-key")) {
            generateKey(arguments[1], arguments[2]);
            return 0;
        }
        publish::ReleaseRequest request;
        while (arguments.size() > 2) {
            const QString option = arguments.takeFirst();
            const QString value = arguments.takeFirst();
            if (option == QLatin1String("--key") && request.secretKeyFile.isEmpty())
                request.secretKeyFile = value;
            else if (option == QLatin1String("--password-file"))
                readPassword(value, request.password);
            else if (option == QLatin1String("--version") && !request.version)
                request.version = value;
            else if (option == QLatin1String("--keep-deltas") && value.toUInt() <= 100 &&
                     value == QString::number(value.toUInt()))
                request.keepDeltas = int(value.toUInt());
            else
                return usage();
        }
        if (arguments.size() != 2 || arguments.front().startsWith(QLatin1String("--")))
            return usage();
        request.program = arguments[0];
        request.documentRoot = arguments[1];
        const update::Release published = publish::publishRelease(request);
        std::printf("published %s as version %s%s\n", qPrintable(request.program),
                    published.version.text().toLocal8Bit().constData(),
                    published.published ? (", signed, published at " + published.published->text()).c_str() : "");
        return 0;
    } catch (const core::Error& error) {
        std::fprintf(stderr, "zelvora-publish: %s\n", error.withCause().c_str());
        return 1;
    }
}
