#pragma once

#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct _XDisplay;

// A private X server (Xvfb) for tests that drive the real executable's windows from outside,
// as a user and the window manager would.
class X11Session final
{
public:
    X11Session();
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    bool isRunning() const { return !m_display.isEmpty(); }
    // ":N", the value for DISPLAY.
    const QString& display() const { return m_display; }

    // The titles of the top-level windows currently mapped on the screen.
    QStringList windowTitles() const;
    // Asks the window with this title to close, as its close box does. Returns false when no
    // window has that title.
    bool closeWindow(const QString& title) const;
    // Gives the window with this title the keyboard focus and types text into it as a keyboard
    // would. "\n" is the Enter key; apart from that, only letters and digits are supported.
    // Returns false when no window has that title.
    bool typeInto(const QString& title, const QString& text) const;
    // The windows with this title, for typeIntoWindow when several programs show the same one.
    QList<unsigned long> windowsTitled(const QString& title) const;
    // Like typeInto, but into this window. Returns false when the window is gone.
    bool typeIntoWindow(unsigned long window, const QString& text) const;
    // Types text into the window again and again, like a user whose keys a busy window drops,
    // until done() returns true. A window titled dismiss that comes up in between is closed
    // first. Returns false when timeoutMs pass first.
    bool typeUntil(const QString& title, const QString& text, const QString& dismiss, const std::function<bool()>& done,
                   int timeoutMs) const;
    // The window's frame position and size on the screen.
    QRect windowGeometry(const QString& title) const;
    // Puts another program's window, titled title, over the whole screen and gives it the
    // keyboard, like a user who turned to other work. It stays until the session ends.
    bool cover(const QString& title);
    // The title of the top-level window on top of all others.
    QString topWindowTitle() const;

private:
    QProcess m_server;
    QString m_display;
    std::unique_ptr<_XDisplay, int (*)(_XDisplay*)> m_coverConnection{nullptr, nullptr};
};
