#pragma once

#include <QString>

#include <functional>

namespace gui {

// The executable's file name up to its first full stop, every letter after the first in lower case.
QString applicationTitle();

// The launcher's message box: modal, centred on the screen, no icon, one "OK" button that
// Enter and Escape press, captioned with the application title. A text longer than a screen
// holds is cut with an ellipsis.
void showMessage(const QString& text);

// How an error that escaped an event handler is shown: a stop icon, and a full stop added
// unless the text already ends in "." or a character of lower code.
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
