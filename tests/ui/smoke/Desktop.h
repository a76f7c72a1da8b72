#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QProcess>
#include <QString>

struct xcb_connection_t;

namespace vl::test {

// An Xvfb server of the test's own, on a display number it picks itself (-displayfd), for
// starts that need a real X11 window system. It ends with the object.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":<n>", or empty when the server did not come up.
    QString display() const { return _display; }
    QString error() const { return _error; }

private:
    QProcess _process;
    QString _display;
    QString _error;
};

// A client connection to an X display, for what a window manager or the user would do.
class X11Client {
public:
    explicit X11Client(const QString& display);
    ~X11Client();
    X11Client(const X11Client&) = delete;
    X11Client& operator=(const X11Client&) = delete;

    bool connected() const { return _connection != nullptr; }
    // The root's children that are mapped and viewable.
    std::vector<std::uint32_t> viewableTopLevels();
    // What the close button's window manager sends: WM_PROTOCOLS / WM_DELETE_WINDOW.
    void sendDeleteWindow(std::uint32_t window);

    // Asks to be told of windows mapped on the root from now on.
    void watchMaps();
    // Reads what the server sent; true when a top-level window was mapped since watchMaps.
    // Does not block: a caller waits on fileDescriptor() between calls.
    bool takeMap();
    int fileDescriptor() const;

private:
    std::uint32_t atom(const char* name);

    xcb_connection_t* _connection = nullptr;
    std::uint32_t _root = 0;
};

// One window as xwininfo tells it.
struct WindowInfo {
    std::uint32_t id = 0;
    bool viewable = false; // "Map State: IsViewable"
};

// The application window of that exact title on the display: one with a WM_CLASS, since Qt
// gives its hidden helper windows (the client leader) the application's name as title too.
std::optional<WindowInfo> windowNamed(const QString& display, const QString& title);
// Waits (serving the test's event loop) until that window's map state is the one asked for.
std::optional<WindowInfo> waitForWindow(const QString& display, const QString& title, bool viewable);
// Every window on the display as `xwininfo -root -tree` prints it, for a failure's message.
std::string windowTree(const QString& display);

} // namespace vl::test
