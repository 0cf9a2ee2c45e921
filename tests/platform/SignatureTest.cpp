/*
 * Runs platform::verifyMinisign over a table of keys, files and signatures, and checks whether it
 * accepts them or which message it throws. verify_data builds the rows from the fixtures, and
 * spoils one part at a time so that a refusal can be traced to that part. verify then turns the
 * file column into a real path, makes a changed copy where the row asks for one, and compares the
 * message. The signature and the key travel as text, while the signed file is passed by its path.
 */
#include "platform/Signature.h"
#include "core/Error.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Fixtures made by the real minisign tool (tests/data/minisign/make-fixtures.sh).
#ifndef MINISIGN_FIXTURES
#error "MINISIGN_FIXTURES must name the folder of the minisign fixtures"
#endif

namespace {

// A fixture that cannot be opened ends the whole run through qFatal, since an empty result would
// make the refusal rows pass for the wrong reason.
QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(MINISIGN_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// The base64 line of a .pub file, as a site configuration would hold it.
QByteArray keyLine(const QString& pubFile)
{
    return fixture(pubFile).split('\n').value(1).trimmed();
}

// Replaces one line and keeps the others byte for byte. The index must exist in the text, because
// operator[] does not add lines.
QByteArray withLine(const QByteArray& text, int index, const QByteArray& line)
{
    QList<QByteArray> lines = text.split('\n');
    lines[index] = line;
    return lines.join('\n');
}

QByteArray line(const QByteArray& text, int index)
{
    return text.split('\n').value(index);
}

// Decodes a base64 line, lets edit change the bytes, and encodes it again.
template <typename Edit> QByteArray reencoded(const QByteArray& base64, Edit edit)
{
    // The edit works on the decoded bytes, so the result is well-formed base64 again and the
    // refusal comes from the content, not from the encoding.
    QByteArray bytes = QByteArray::fromBase64(base64);
    edit(bytes);
    return bytes.toBase64();
}

} // namespace

class SignatureTest final : public QObject
{
    Q_OBJECT

private slots:
    void verify_data();
    void verify();
};

void SignatureTest::verify_data()
{
    QTest::addColumn<QByteArray>("publicKey");
    QTest::addColumn<QString>("file"); // a fixture, "changed:<fixture>" for a copy with one byte flipped,
                                       // or "missing"
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QString>("error"); // empty when it verifies, otherwise a part of the message

    const QByteArray keyA = keyLine(QStringLiteral("keyA.pub"));
    const QByteArray keyB = keyLine(QStringLiteral("keyB.pub"));
    const QByteArray prehashed = fixture(QStringLiteral("payload.bin.minisig"));
    const QByteArray legacy = fixture(QStringLiteral("payload.bin.legacy.minisig"));
    const QByteArray byKeyB = fixture(QStringLiteral("payload.bin.keyB.minisig"));
    const QByteArray ofEmpty = fixture(QStringLiteral("empty.bin.minisig"));
    const QString payload = QStringLiteral("payload.bin");
    const QString otherKey = QStringLiteral("another key");
    const QString notSigned = QStringLiteral("is not what was signed");
    const QString malformedSignature = QStringLiteral("Malformed signature");
    const QString malformedKey = QStringLiteral("Malformed public key");

    QTest::newRow("good prehashed (ED)") << keyA << payload << prehashed << QString();
    QTest::newRow("good legacy (Ed)") << keyA << payload << legacy << QString();
    QTest::newRow("good, empty file") << keyA << QStringLiteral("empty.bin") << ofEmpty << QString();
    QTest::newRow("good, other key pair") << keyB << payload << byKeyB << QString();
    // The replace works on a copy, as prehashed is used again by later rows.
    QTest::newRow("good, CR LF line ends")
        << keyA << payload << QByteArray(prehashed).replace("\n", "\r\n") << QString();
    QTest::newRow("good, key with blanks around it")
        << QByteArray(" " + keyA + "\r\n") << payload << prehashed << QString();

    QTest::newRow("key id mismatch") << keyB << payload << prehashed << otherKey;
    // Key B gets the eight id bytes of key A, at offsets 2 to 9 behind the two algorithm bytes.
    // The id then matches the signature, and only the check of the signature itself can refuse it.
    const QByteArray keyBWithIdOfA = reencoded(keyB, [&](QByteArray& bytes) {
        const QByteArray a = QByteArray::fromBase64(keyA);
        bytes.replace(2, 8, a.mid(2, 8));
    });
    QTest::newRow("wrong key with the right key id") << keyBWithIdOfA << payload << prehashed << notSigned;
    QTest::newRow("file changed by one byte")
        << keyA << QStringLiteral("changed:payload.bin") << prehashed << notSigned;
    QTest::newRow("legacy, file changed by one byte")
        << keyA << QStringLiteral("changed:payload.bin") << legacy << notSigned;
    QTest::newRow("signature of another file") << keyA << QStringLiteral("empty.bin") << prehashed << notSigned;
    // Byte 40 lies inside the signature proper, which follows two algorithm bytes and eight id
    // bytes and so fills bytes 10 to 73. The algorithm and the id stay valid.
    QTest::newRow("signature bytes changed")
        << keyA << payload
        << withLine(prehashed, 1, reencoded(line(prehashed, 1), [](QByteArray& bytes) { bytes[40] ^= 0x01; }))
        << notSigned;
    // The new word has the same length, and the signature over the file still holds. Only the
    // global signature, which also covers the trusted comment, can notice the change, hence a
    // message of its own.
    QTest::newRow("trusted comment changed") << keyA << payload << QByteArray(prehashed).replace("fixture", "fixturf")
                                             << QStringLiteral("trusted comment was altered");
    // Turns "Ed" into "ED". The signature was made over the file itself, but under the new label
    // it is checked against the file's hash, so it must not verify.
    QTest::newRow("legacy signature relabelled as prehashed")
        << keyA << payload << withLine(legacy, 1, reencoded(line(legacy, 1), [](QByteArray& bytes) { bytes[1] = 'D'; }))
        << notSigned;
    QTest::newRow("unknown signature algorithm")
        << keyA << payload
        << withLine(prehashed, 1, reencoded(line(prehashed, 1), [](QByteArray& bytes) { bytes[1] = 'x'; }))
        << malformedSignature;

    QTest::newRow("signature text cut after two lines")
        << keyA << payload << QByteArray(line(prehashed, 0) + "\n" + line(prehashed, 1) + "\n") << malformedSignature;
    // Four characters are one whole base64 group, so the rest still decodes. The 74 bytes take 100
    // characters, and the 96 that are left give only 72 bytes, which makes the length the fault.
    QTest::newRow("signature line cut short")
        << keyA << payload << withLine(prehashed, 1, line(prehashed, 1).chopped(4)) << malformedSignature;
    // Here 64 bytes take 88 characters, and the 84 that are left decode to 63 bytes.
    QTest::newRow("global signature cut short")
        << keyA << payload << withLine(prehashed, 3, line(prehashed, 3).chopped(4)) << malformedSignature;
    QTest::newRow("no untrusted comment")
        << keyA << payload << withLine(prehashed, 0, "signature") << malformedSignature;
    QTest::newRow("garbage") << keyA << payload << QByteArray("not a signature\n") << malformedSignature;
    QTest::newRow("empty signature text") << keyA << payload << QByteArray() << malformedSignature;

    QTest::newRow("malformed key: garbage") << QByteArray("RWnot-base64!") << payload << prehashed << malformedKey;
    // Forty characters decode to 30 bytes, while a minisign public key has 42.
    QTest::newRow("malformed key: too short") << keyA.left(40) << payload << prehashed << malformedKey;
    QTest::newRow("malformed key: other algorithm")
        << reencoded(keyA, [](QByteArray& bytes) { bytes[1] = 'x'; }) << payload << prehashed << malformedKey;
    // The key has to be the base64 line alone. The comment line in front of it is not skipped.
    QTest::newRow("malformed key: whole .pub file")
        << fixture(QStringLiteral("keyA.pub")) << payload << prehashed << malformedKey;
    QTest::newRow("missing file") << keyA << QStringLiteral("missing") << prehashed << QStringLiteral("Cannot open");
}

void SignatureTest::verify()
{
    QFETCH(QByteArray, publicKey);
    QFETCH(QString, file);
    QFETCH(QByteArray, signature);
    QFETCH(QString, error);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString path = QStringLiteral(MINISIGN_FIXTURES "/") + file;
    if (file == QStringLiteral("missing")) {
        path = folder.filePath(QStringLiteral("missing.bin"));
    } else if (file.startsWith(QStringLiteral("changed:"))) {
        // Drops the eight characters of "changed:", which leaves the fixture's name.
        QByteArray bytes = fixture(file.mid(8));
        // The exclusive or always changes the byte, whatever its value. The fixture must not be
        // empty, or there would be no middle byte.
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
        path = folder.filePath(QStringLiteral("changed.bin"));
        // The copy is closed at the end of this block, which also flushes it, so verifyMinisign
        // reads the complete file.
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QCOMPARE(copy.write(bytes), qint64(bytes.size()));
    }

    QString thrown;
    try {
        platform::verifyMinisign(publicKey.toStdString(), path, signature.toStdString());
    } catch (const core::Error& e) {
        thrown = QString::fromStdString(e.what());
        // An error without a message would otherwise look like a successful check below, where an
        // empty string means that nothing was thrown.
        if (thrown.isEmpty())
            thrown = QStringLiteral("(empty message)");
    }
    if (error.isEmpty())
        QCOMPARE(thrown, QString());
    else
        QVERIFY2(thrown.contains(error), qPrintable(QStringLiteral("expected \"%1\", got \"%2\"").arg(error, thrown)));
}

QTEST_GUILESS_MAIN(SignatureTest)
#include "SignatureTest.moc"
