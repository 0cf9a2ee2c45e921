/*
 * Checks the texts and the look of the message and error boxes by opening real ones. Showing a box
 * blocks until it is closed, so whenShown() is called first: it queues a check that runs inside
 * the box's event loop and then presses a key to close it. Results are carried out of the check in
 * local variables and compared once the box has gone.
 */
#include "gui/MessageBox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <stdexcept>

class MessageBoxTest : public QObject
{
    Q_OBJECT

    // Runs check on the box once it is up, then presses key on it.
    static void whenShown(const std::function<void(QMessageBox*)>& check, Qt::Key key)
    {
        // The lambda copies check and key because this function has returned by the time it runs.
        // A failed QVERIFY or QCOMPARE inside check leaves just check, so the key press still
        // follows and the box does not stay open.
        QTimer::singleShot(0, [=] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            check(box);
            QTest::keyClick(box, key);
        });
    }

private slots:
    void title() { QCOMPARE(gui::applicationTitle(), QStringLiteral("Messageboxtest")); }

    void errorText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // A full stop is added after a letter or a digit, Hangul included. A text that ends in a
        // punctuation mark or a bracket stays as it is, and an empty one stays empty.
        QTest::newRow("letter") << "Unable to write to x"
                                << "Unable to write to x.";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("exclamation mark") << "Stop!"
                                          << "Stop!";
        QTest::newRow("closing bracket") << "failed (2)"
                                         << "failed (2)";
        QTest::newRow("digit") << "error 18456"
                               << "error 18456.";
        QTest::newRow("Hangul") << QStringLiteral("연결 실패") << QStringLiteral("연결 실패.");
        QTest::newRow("empty") << ""
                               << "";
    }

    void errorText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(gui::errorBoxText(message), shown);
    }

    void messageBox_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }

    void messageBox()
    {
        QFETCH(int, key);
        // Becomes true on the last line of the check, so it stays false if the box never came up
        // or a comparison ended the check early.
        bool checked = false;
        whenShown(
            [&checked](QMessageBox* box) {
                QCOMPARE(box->windowTitle(), QStringLiteral("Messageboxtest"));
                QCOMPARE(box->text(), QStringLiteral("아이디를 입력하세요"));
                QCOMPARE(box->icon(), QMessageBox::NoIcon);
                QCOMPARE(box->isModal(), true);
                const auto buttons = box->findChild<QDialogButtonBox*>()->buttons();
                QCOMPARE(buttons.size(), 1);
                QCOMPARE(buttons[0]->text(), QStringLiteral("OK"));
                // The button's centre is converted to the box's coordinates before the comparison.
                // One pixel of difference is allowed, since centres are rounded to whole pixels.
                const int okCentre = buttons[0]->mapTo(box, buttons[0]->rect().center()).x();
                QVERIFY2(qAbs(okCentre - box->rect().center().x()) <= 1,
                         qPrintable(QStringLiteral("OK at %1 in a box %2 wide").arg(okCentre).arg(box->width())));
                const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
                // The distance adds both directions, so one pixel off across and one pixel off
                // down gives 2 and still passes.
                QVERIFY((box->frameGeometry().center() - screen.center()).manhattanLength() <= 2);
                checked = true;
            },
            Qt::Key(key));
        gui::showMessage(QStringLiteral("아이디를 입력하세요"));
        QVERIFY(checked);
    }

    void errorBoxHasTheStopIcon()
    {
        QString shown;
        whenShown(
            [&shown](QMessageBox* box) {
                QCOMPARE(box->icon(), QMessageBox::Critical);
                shown = box->text();
            },
            Qt::Key_Return);
        gui::showErrorBox(QStringLiteral("Unable to write to c:\\ZELVORA\\delsl.dll"));
        // The path ends in a letter, so the error box adds the full stop that errorBoxText()
        // would.
        QCOMPARE(shown, QStringLiteral("Unable to write to c:\\ZELVORA\\delsl.dll."));
    }

    // Texts from a server or a file are cut before the box outgrows the screen.
    void longTextIsCut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString message = QStringLiteral("Login failed for user 'erp_login'.");
        QStringList messages;
        for (int i = 0; i < 250; ++i)
            messages.append(message);
        // Of the 250 lines the first 15 stay, followed by the ellipsis, and no full stop is added
        // after it.
        QTest::newRow("250 server messages") << messages.join(u'\n') << messages.mid(0, 15).join(u'\n') + u'…';
        QTest::newRow("one endless line") << QString(1000 * 1000, u'x') << QString(1000, u'x') + u'…';
        const QString face = QString::fromUcs4(U"\U0001F600");
        // The face takes two UTF-16 units. After 999 letters the first face fills units 1000 and
        // 1001, so a cut at 1000 would split it; the text must end after the letters instead.
        QTest::newRow("never half a character") << QString(999, u'x') + face + face << QString(999, u'x') + u'…';
        // Fourteen line breaks make 15 lines, exactly the limit, so nothing is cut and no ellipsis
        // appears.
        QTest::newRow("15 short lines are whole") << QString(14, u'\n') << QString(14, u'\n');
    }

    void longTextIsCut()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QString seen;
        QRect box;
        whenShown(
            [&](QMessageBox* messageBox) {
                seen = messageBox->text();
                // The geometry is copied while the box is open, because the box may be gone when
                // showErrorBox() returns.
                box = messageBox->frameGeometry();
            },
            Qt::Key_Return);
        gui::showErrorBox(text);
        QCOMPARE(seen, shown);
        QVERIFY2(box.height() <= 768, qPrintable(QString::number(box.height())));
    }
};

QTEST_MAIN(MessageBoxTest)
#include "MessageBoxTest.moc"
