#include "platform/NativeWindowOwner.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <xcb/xcb.h>

#include <QGuiApplication>

namespace vl {

namespace {

// Replies and errors come from xcb's allocator and go back to it.
struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

} // namespace

qint64 nativeWindowOwner(quintptr window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || window == 0 || window > std::numeric_limits<std::uint32_t>::max()) {
        return 0;
    }
    xcb_connection_t* connection = x11->connection();
    static const char name[] = "_NET_WM_PID";
    // Only if it exists: a server where no client ever set it has no window that names a process.
    const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return 0;
    }
    // A window that does not exist answers with an error, taken here so Qt never sees it.
    xcb_generic_error_t* error = nullptr;
    const Reply<xcb_get_property_reply_t> property(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, static_cast<xcb_window_t>(window), atom->atom,
                                                XCB_ATOM_CARDINAL, 0, 1),
                               &error));
    std::free(error);
    if (!property || property->type != XCB_ATOM_CARDINAL || property->format != 32 ||
        xcb_get_property_value_length(property.get()) != sizeof(std::uint32_t)) {
        return 0;
    }
    std::uint32_t pid = 0;
    std::memcpy(&pid, xcb_get_property_value(property.get()), sizeof pid);
    return pid;
}

} // namespace vl
