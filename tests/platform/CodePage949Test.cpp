#include "platform/CodePage949.h"

#include <QTest>

// The rows are what Windows' conversions for code page 949 give.
class CodePage949Test : public QObject
{
    Q_OBJECT
private slots:
    void encode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ASCII") << QStringLiteral("SERVER01") << QByteArray("SERVER01");
        QTest::newRow("Hangul") << QStringLiteral("홍길동") << QByteArray("\xC8\xAB\xB1\xE6\xB5\xBF");
        QTest::newRow("extended Hangul, not in EUC-KR") << QString(QChar(0xB620)) << QByteArray("\x8C\x63");
        QTest::newRow("euro sign") << QStringLiteral("€") << QByteArray("\xA2\xE6");
        QTest::newRow("best fit") << QStringLiteral("é") << QByteArray("e");
        QTest::newRow("outside the BMP, one ? per unit") << QStringLiteral("😀") << QByteArray("??");
        QTest::newRow("mixed") << QStringLiteral("A홍😀é") << QByteArray("A\xC8\xAB??e");
    }

    void encode()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const std::string encoded = platform::toCp949(text);
        QCOMPARE(QByteArray(encoded.data(), qsizetype(encoded.size())), bytes);
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("Hangul") << QByteArray("\xC8\xAB\xB1\xE6\xB5\xBF") << QStringLiteral("홍길동");
        QTest::newRow("extended Hangul") << QByteArray("\x8C\x63") << QString(QChar(0xB620));
        QTest::newRow("lone lead byte at the end") << QByteArray("A\xC8") << QStringLiteral("A\uFFFD");
        QTest::newRow("undefined byte") << QByteArray("A\x80Z") << QStringLiteral("A\uFFFDZ");
    }

    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(platform::fromCp949(std::string_view(bytes.constData(), std::size_t(bytes.size()))), text);
    }
};

QTEST_GUILESS_MAIN(CodePage949Test)
#include "CodePage949Test.moc"
