/*
 * Helpers for smoke tests that run the program on a headless X server. XvfbServer starts Xvfb and
 * records either its display, such as ":1", or an error text. X11Client opens an xcb connection to
 * a display and works on the first screen's root window. It can list viewable top-level windows,
 * ask a window to close the way a window manager would, and report maps: call watchMaps once
 * before starting anything, then drain events with takeMap. windowNamed finds a window by its
 * exact title in xwininfo's tree and reads its map state. waitForWindow polls that for up to 60 s.
 */
#include "Desktop.h"

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include "support/TestWait.h"

namespace vl::test {

XvfbServer::XvfbServer() {
    // Xvfb writes the display number it took to standard output once it accepts clients. Without
    // -noreset it resets when its last client leaves, and a client connecting then is refused:
    // starts and ends of programs one after another would race it.
    _process.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1920x1080x24")});
    // On either failure _display stays empty and _error says why.
    if (!_process.waitForStarted()) {
        _error = QStringLiteral("Xvfb did not start: ") + _process.errorString();
        return;
    }
    QByteArray out;
    // Reads until a full line has arrived, or until 30 s pass with no output.
    while (!out.contains('\n') && _process.waitForReadyRead(30000)) {
        out += _process.readAllStandardOutput();
    }
    const QByteArray number = out.trimmed();
    if (number.isEmpty()) {
        _error = QStringLiteral("Xvfb gave no display: ") +
                 QString::fromLocal8Bit(_process.readAllStandardError());
        return;
    }
    // For example, "1\n" trimmed gives ":1".
    _display = QStringLiteral(":") + QString::fromLatin1(number);
}

// Xvfb is asked to end first, then killed if it has not ended within 10 s.
XvfbServer::~XvfbServer() {
    _process.terminate();
    if (!_process.waitForFinished(10000)) {
        _process.kill();
        _process.waitForFinished();
    }
}

X11Client::X11Client(const QString& display) {
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    // xcb_connect returns a connection object even when it fails, and that object must still be
    // disconnected; _connection then stays null.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    _connection = connection;
    // Only the first screen's root is used.
    _root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

X11Client::~X11Client() {
    if (_connection) {
        xcb_disconnect(_connection);
    }
}

// With only_if_exists 0, the server creates the atom if it is missing. A failed reply gives
// XCB_ATOM_NONE.
std::uint32_t X11Client::atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        _connection, xcb_intern_atom(_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const std::uint32_t value = reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// Only direct children of the root are examined, and each reply is freed whether or not it was
// viewable.
std::vector<std::uint32_t> X11Client::viewableTopLevels() {
    std::vector<std::uint32_t> viewable;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(_connection, xcb_query_tree(_connection, _root), nullptr);
    if (!tree) {
        return viewable;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            _connection, xcb_get_window_attributes(_connection, children[i]), nullptr);
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            viewable.push_back(children[i]);
        }
        std::free(attributes);
    }
    std::free(tree);
    return viewable;
}

// Sends the close message that a window manager sends, so the program handles it like a user
// closing the window.
void X11Client::sendDeleteWindow(std::uint32_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask, the event goes to the client that created the window. The flush is
    // needed because xcb buffers requests until then.
    xcb_send_event(_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(_connection);
}

void X11Client::watchMaps() {
    // Substructure notify on the root reports MapNotify for every child of the root.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(_connection, _root, XCB_CW_EVENT_MASK, &mask);
    // A round trip, so the server has the mask before anything is started.
    std::free(xcb_get_input_focus_reply(_connection, xcb_get_input_focus(_connection), nullptr));
}

// Drains every queued event without blocking and returns whether any was a map.
bool X11Client::takeMap() {
    bool mapped = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(_connection)) {
        // The 0x7f mask drops the sent-event bit. Override-redirect maps such as menus and
        // tooltips do not count.
        mapped = mapped || ((event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                            !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect);
        std::free(event);
    }
    return mapped;
}

// Lets a caller wait on the connection's socket instead of polling.
int X11Client::fileDescriptor() const {
    return xcb_get_file_descriptor(_connection);
}

std::optional<WindowInfo> windowNamed(const QString& display, const QString& title) {
    // A child's line: 0x20000a "Vistaloom": ("vistaloom" "Vistaloom")  1100x720+410+180  +410+180
    const auto line = QRegularExpression(QStringLiteral("^\\s*(0x[0-9a-fA-F]+) \"") +
                                             QRegularExpression::escape(title) + QStringLiteral("\": \\(\""),
                                         QRegularExpression::MultilineOption)
                          .match(QString::fromStdString(windowTree(display)));
    if (!line.hasMatch()) {
        return std::nullopt;
    }
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"),
                   {QStringLiteral("-display"), display, QStringLiteral("-id"), line.captured(1)});
    if (!xwininfo.waitForFinished(30000) || xwininfo.exitCode() != 0) {
        return std::nullopt;
    }
    // The map state is read from xwininfo's report for that one window id.
    const auto state = QRegularExpression(QStringLiteral("Map State: (\\w+)"))
                           .match(QString::fromLocal8Bit(xwininfo.readAllStandardOutput()));
    if (!state.hasMatch()) {
        return std::nullopt;
    }
    WindowInfo info;
    info.id = line.captured(1).toUInt(nullptr, 16);
    info.viewable = state.captured(1) == QLatin1String("IsViewable");
    return info;
}

// Returns as soon as the titled window is found in the requested state, and nullopt after 60 s.
std::optional<WindowInfo> waitForWindow(const QString& display, const QString& title, bool viewable) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        const auto window = windowNamed(display, title);
        if (window && window->viewable == viewable) {
            return window;
        }
        // Each look starts two programs: look now and then, not in a tight loop.
        processEvents(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// The exit status is not checked. On a timeout or failure, whatever output there is comes back,
// possibly empty, and windowNamed then finds no match.
std::string windowTree(const QString& display) {
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"),
                   {QStringLiteral("-display"), display, QStringLiteral("-root"), QStringLiteral("-tree")});
    xwininfo.waitForFinished(30000);
    return xwininfo.readAllStandardOutput().toStdString();
}

} // namespace vl::test
