/*
 * Starts a private Xvfb server and drives the windows on it from outside the program that owns
 * them: finds them by title, asks them to close, types into them, measures or covers them. The
 * constructor stores the display name only once the server accepts a connection, and the query and
 * typing methods each open a short-lived connection of their own to that display. The covering
 * window is the exception: its connection lives in a member. Searches go through forEachWindow,
 * whose visitor returns true to stop.
 */
#include "support/X11Session.h"
#include "support/X11WindowTitle.h"

#include <QElapsedTimer>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>
#include <memory>

namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// Windows come and go while we look at them. A window that disappears between two requests is
// no reason for Xlib's default handler to end the test.
int ignoreErrors(Display*, XErrorEvent*)
{
    // Xlib ignores this value. A failed request shows up instead as a zero status from the call
    // that made it, which is why callers test their results.
    return 0;
}

DisplayPtr open(const QString& name)
{
    // The handler applies to the whole process, not to one connection, so setting it again on each
    // open changes nothing.
    XSetErrorHandler(&ignoreErrors);
    return DisplayPtr(XOpenDisplay(name.toLocal8Bit().constData()), &XCloseDisplay);
}

// Calls visit for every mapped top-level window until it returns true.
bool forEachWindow(Display* display, const std::function<bool(Window, const QString&)>& visit)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Only direct children of the root are listed, lowest in the stack first.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // A window that vanished since the listing gives a zero status here and is skipped like an
        // unmapped one.
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            found = visit(children[i], x11WindowTitle(display, children[i]));
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

QString x11WindowTitle(Display* display, Window window)
{
    // The length limit of 1024 counts 32-bit units, so up to 4096 bytes of title are read. A
    // window without this property yields an empty title.
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QString title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        title = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(count));
        XFree(data);
    }
    return title;
}

X11Session::X11Session()
{
    // Xvfb picks a free display itself and reports it once it listens. Picking one ourselves
    // would race with a test starting beside us, and the two could end up sharing one screen.
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1024x768x24"), QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
    if (!m_server.waitForStarted())
        return;
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    // Output may arrive in pieces, so only the line feed proves the number complete: "1" could be
    // the start of "12\n", which becomes ":12".
    while (!number.endsWith('\n') && clock.elapsed() < 10000 && m_server.state() == QProcess::Running) {
        m_server.waitForReadyRead(100);
        number += m_server.readAllStandardOutput();
    }
    const QString name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    // This trial connection closes again at once. -noreset keeps the server from resetting when
    // its last client leaves, as happens here and between later calls.
    if (number.endsWith('\n') && open(name)) {
        m_display = name;
        return;
    }
    m_server.kill();
    m_server.waitForFinished();
}

X11Session::~X11Session()
{
    m_coverConnection.reset(); // Close it while its server is still there to hear it.
    m_server.terminate();
    if (!m_server.waitForFinished(5000)) {
        m_server.kill();
        m_server.waitForFinished();
    }
}

QStringList X11Session::windowTitles() const
{
    QStringList titles;
    if (const auto display = open(m_display)) {
        forEachWindow(display.get(), [&](Window, const QString& title) {
            titles << title;
            // False keeps the walk going, so every visible window is listed, with an empty string
            // for an untitled one.
            return false;
        });
    }
    return titles;
}

// True means that the request was sent to the first match, not that the window has gone; its
// program still has to act on it.
bool X11Session::closeWindow(const QString& wanted) const
{
    const auto display = open(m_display);
    if (!display)
        return false;
    return forEachWindow(display.get(), [&](Window window, const QString& title) {
        if (title != wanted)
            return false;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window.
        XSendEvent(display.get(), window, False, NoEventMask, &event);
        XFlush(display.get());
        return true;
    });
}

// The ids name windows in the server, so they remain usable after this connection closes.
QList<unsigned long> X11Session::windowsTitled(const QString& wanted) const
{
    QList<unsigned long> windows;
    if (const auto display = open(m_display)) {
        forEachWindow(display.get(), [&](Window window, const QString& title) {
            if (title == wanted)
                windows << window;
            return false;
        });
    }
    return windows;
}

bool X11Session::typeInto(const QString& wanted, const QString& text) const
{
    // If several windows share the title, the lowest in the stack gets the keys.
    const QList<unsigned long> windows = windowsTitled(wanted);
    return !windows.isEmpty() && typeIntoWindow(windows.front(), text);
}

bool X11Session::typeIntoWindow(unsigned long window, const QString& text) const
{
    const auto display = open(m_display);
    if (!display)
        return false;
    XWindowAttributes attributes;
    // The server refuses focus to a window that is not viewable, and ignoreErrors would hide that
    // refusal.
    if (!XGetWindowAttributes(display.get(), window, &attributes) || attributes.map_state != IsViewable)
        return false;
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display.get(), &focused, &revert);
    XSetInputFocus(display.get(), window, RevertToParent, CurrentTime);
    XSync(display.get(), False);
    // Wine takes over the focus in its own time and drops any keys that come before that.
    if (focused != window)
        QThread::msleep(200);
    for (const QChar ch : text) {
        // "7\n" becomes the 7 key and then Return. No modifier is pressed, so 'K' sends the same
        // key as 'k'.
        const KeySym symbol = ch == QLatin1Char('\n') ? XK_Return : XStringToKeysym(QString(ch).toLatin1().constData());
        const KeyCode code = XKeysymToKeycode(display.get(), symbol);
        // The characters before this one have already been sent.
        if (code == 0)
            return false;
        XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
        XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
        // One key at a time, as a person types, because the launcher may act on Enter before the
        // next key comes.
        XSync(display.get(), False);
        QThread::msleep(5);
    }
    return true;
}

// The text may be typed many times, so repeating it must do no harm. Nothing is typed if done()
// already holds, and the timeout is checked only between rounds.
bool X11Session::typeUntil(const QString& title, const QString& text, const QString& dismiss,
                           const std::function<bool()>& done, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        // A round that closes the dismiss window types nothing. The result of typeInto is ignored
        // because the window may not be there yet; the next round tries again.
        if (!closeWindow(dismiss))
            typeInto(title, text);
        QThread::msleep(50);
    }
    return true;
}

// Coordinates are relative to the root, so they are screen positions. The result is a null
// rectangle if no visible window has the title.
QRect X11Session::windowGeometry(const QString& wanted) const
{
    QRect geometry;
    if (const auto display = open(m_display)) {
        forEachWindow(display.get(), [&](Window window, const QString& title) {
            XWindowAttributes attributes;
            if (title != wanted || !XGetWindowAttributes(display.get(), window, &attributes))
                return false;
            geometry = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
            return true;
        });
    }
    return geometry;
}

bool X11Session::cover(const QString& title)
{
    // The server destroys a client's windows when its connection closes, so the member keeps the
    // cover on screen after this call.
    m_coverConnection = open(m_display);
    Display* display = m_coverConnection.get();
    if (!display)
        return false;
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, unsigned(DisplayWidth(display, 0)),
                            unsigned(DisplayHeight(display, 0)), 0, 0, 0);
    const QByteArray name = title.toUtf8();
    // This is the property x11WindowTitle reads, so the cover can be found by title like other
    // windows.
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.constData()), int(name.size()));
    // Mapping comes before the focus request, which needs a viewable window.
    XMapRaised(display, window);
    XSync(display, False);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    return true;
}

QString X11Session::topWindowTitle() const
{
    QString top;
    if (const auto display = open(m_display)) {
        // The root's children are listed from the bottom up, so the last one is on top.
        forEachWindow(display.get(), [&](Window, const QString& title) {
            // Each visit overwrites the last, and returning false lets the walk reach the topmost
            // window.
            top = title;
            return false;
        });
    }
    return top;
}
