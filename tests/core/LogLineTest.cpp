/*
 * Feeds each table row's fields, with the event name start and a fixed clock time, through
 * core::formatLogLine and compares the whole line. The same row then checks core::formatLogEvent
 * against that text without its timestamp.
 */
#include "core/LogLine.h"

#include <QTest>

// Tests the lines of the support log and of the update service's log.
class LogLineTest final : public QObject
{
    Q_OBJECT
private slots:
    void lineFormat_data();
    void lineFormat();
};

void LogLineTest::lineFormat_data()
{
    QTest::addColumn<int>("offsetSeconds");
    QTest::addColumn<core::LogFields>("fields");
    QTest::addColumn<QString>("expected");

    QTest::newRow("event alone") << 9 * 3600 << core::LogFields{} << "2026-12-13T17:02:11+09:00 start";
    // Fields keep the order given, not alphabetical order: version stays ahead of pid.
    QTest::newRow("plain values") << 9 * 3600 << core::LogFields{{"version", "1.0.0.2"}, {"pid", "1234"}}
                                  << "2026-12-13T17:02:11+09:00 start version=1.0.0.2 pid=1234";
    // The offset is -12600 seconds, and its sign covers hours and minutes together, giving -03:30.
    QTest::newRow("offset west of Greenwich")
        << -(3 * 3600 + 30 * 60) << core::LogFields{{"id", "HONG"}} << "2026-12-13T17:02:11-03:30 start id=HONG";
    QTest::newRow("offset zero") << 0 << core::LogFields{} << "2026-12-13T17:02:11+00:00 start";
    QTest::newRow("blank quoted") << 0 << core::LogFields{{"text", "no server"}}
                                  << "2026-12-13T17:02:11+00:00 start text=\"no server\"";
    QTest::newRow("empty quoted") << 0 << core::LogFields{{"remote", ""}}
                                  << "2026-12-13T17:02:11+00:00 start remote=\"\"";
    // The value is C:\ZELVORA\"x" and holds no blank, yet it is quoted, with a backslash before
    // each backslash and quote.
    QTest::newRow("quotes and backslashes escaped")
        << 0 << core::LogFields{{"text", "C:\\ZELVORA\\\"x\""}}
        << "2026-12-13T17:02:11+00:00 start text=\"C:\\\\ZELVORA\\\\\\\"x\\\"\"";
    QTest::newRow("line breaks stay on the line") << 0 << core::LogFields{{"text", "one\r\ntwo\tthree"}}
                                                  << "2026-12-13T17:02:11+00:00 start text=\"one\\r\\ntwo\\tthree\"";
    // QStringLiteral keeps the trailing zero character, which conversion from a plain C string
    // would drop. U+009B is the one-character form of ESC [, so escaping 0x1b alone would not be
    // enough.
    QTest::newRow("terminal controls escaped")
        << 0 << core::LogFields{{"text", QStringLiteral("a\x1b[2Jb\x7f\u009b\u0000")}}
        << "2026-12-13T17:02:11+00:00 start text=\"a\\x1b[2Jb\\x7f\\x9b\\x00\"";
    QTest::newRow("Korean as it is") << 0 << core::LogFields{{"name", "홍길동"}}
                                     << "2026-12-13T17:02:11+00:00 start name=홍길동";
}

// The timestamp holds no blank, so cutting after the first one (index 25) leaves the event and its
// fields.
void LogLineTest::lineFormat()
{
    QFETCH(int, offsetSeconds);
    QFETCH(core::LogFields, fields);
    QFETCH(QString, expected);
    // The time is local to the offset, so every row expects 17:02:11 whatever its offset.
    const QDateTime time(QDate(2026, 12, 13), QTime(17, 2, 11), Qt::OffsetFromUTC, offsetSeconds);
    QCOMPARE(core::formatLogLine(time, QStringLiteral("start"), fields), expected);
    // A log that stamps its own lines gets the same line without the time.
    QCOMPARE(core::formatLogEvent(QStringLiteral("start"), fields), expected.mid(expected.indexOf(u' ') + 1));
}

QTEST_GUILESS_MAIN(LogLineTest)
#include "LogLineTest.moc"
