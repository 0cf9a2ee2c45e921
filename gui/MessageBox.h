#pragma once

#include <QString>

#include <functional>

namespace gui {

// Returns the executable's file name up to its first full stop, with every letter after the first
// in lower case.
QString applicationTitle();

// The launcher's message box: modal, centred on the screen, no icon, one "OK" button that
// Enter and Escape press, captioned with the application title. A text too long to fit on the
// screen is cut short with an ellipsis.
void showMessage(const QString& text);

// Shows an error that escaped an event handler, with a stop icon. A full stop is added unless the
// text already ends in "." or in a character with a lower code.
void showErrorBox(const QString& message);
QString errorBoxText(const QString& message);

enum class MessageKind {
    Message,
    Error,
};

// Tests answer boxes without showing them: while an observer is set it receives each box
// instead of the user. Pass nullptr to show boxes again.
using MessageObserver = std::function<void(MessageKind kind, const QString& caption, const QString& text)>;
void setMessageObserver(MessageObserver observer);

} // namespace gui
