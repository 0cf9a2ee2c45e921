#include "gui/MessageBox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <exception>

namespace gui {

namespace {

MessageObserver& observer()
{
    static MessageObserver instance;
    return instance;
}

// A text from a server or a file can be of any length, and a box taller than the screen has its
// OK button out of reach. These limits keep the box within a screen 768 pixels high, however the
// lines wrap.
QString readable(const QString& text)
{
    constexpr qsizetype kMaxLines = 15;
    constexpr qsizetype kMaxCharacters = 1000;
    qsizetype end = std::min(text.size(), kMaxCharacters);
    for (qsizetype line = 0, at = 0; at < end; ++at) {
        if (text[at] == u'\n' && ++line == kMaxLines)
            end = at;
    }
    if (end == text.size())
        return text;
    if (end > 0 && text[end - 1].isHighSurrogate())
        --end;
    return text.left(end) + QStringLiteral("\u2026");
}

void exec(QMessageBox::Icon icon, const QString& fullText)
{
    const QString caption = applicationTitle();
    const QString text = readable(fullText);
    if (observer()) {
        observer()(icon == QMessageBox::NoIcon ? MessageKind::Message : MessageKind::Error, caption, text);
        return;
    }
    QMessageBox box(icon, caption, text, QMessageBox::NoButton);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    // Windows centres a message box's buttons; some Qt styles put them on the right.
    if (auto* buttons = box.findChild<QDialogButtonBox*>())
        buttons->setCenterButtons(true);
    // Without a parent the dialog centres itself on the screen once its size is known.
    box.setWindowModality(Qt::ApplicationModal);
    const QPointer<QWidget> previous = QApplication::activeWindow();
    box.exec();
    // Windows hands the activation back while the box is torn down, before the caller goes on
    // to move the focus. If the window system did it later, the window's activation handler
    // would undo the caller's choice of focus.
    if (previous) {
        QApplication::setActiveWindow(previous);
        previous->activateWindow();
    }
}

} // namespace

QString applicationTitle()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    name = name.left(name.indexOf(QLatin1Char('.')));
    return name.left(1) + name.mid(1).toLower();
}

void showMessage(const QString& text)
{
    exec(QMessageBox::NoIcon, text);
}

QString errorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showErrorBox(const QString& message)
{
    exec(QMessageBox::Critical, errorBoxText(message));
}

void setMessageObserver(MessageObserver newObserver)
{
    observer() = std::move(newObserver);
}

} // namespace gui
