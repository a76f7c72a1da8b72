/*
 * Plays the desktop's side of tray icons on the session bus and reads one registered item back.
 * StatusNotifierHost exports itself as the watcher object, owns the watcher name and a per-process
 * host name, and appends each item that registers to _items; item() hands the latest one to a
 * TrayItem. TrayItem routes every property read and action through call(), which sends an
 * asynchronous method call and keeps the test's event loop running until the reply is in, so the
 * program can call back into this process meanwhile. Menus are read with one GetLayout call whose
 * nested variants readNode walks recursively.
 */
#include "StatusNotifierHost.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include "support/TestWait.h"

namespace vl::test {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// The value inside a D-Bus variant as a structured argument.
QDBusArgument structured(const QVariant& value) {
    // Yields the demarshalling view of the variant's payload; callers that may get an unstructured
    // value check canConvert<QDBusArgument>() first.
    return value.value<QDBusArgument>();
}

// An a(iiay) list of ARGB pixmaps: the sizes of those whose data fills width * height pixels.
std::vector<QSize> readPixmaps(const QDBusArgument& arg) {
    std::vector<QSize> sizes;
    arg.beginArray();
    while (!arg.atEnd()) {
        int width = 0, height = 0;
        QByteArray data;
        arg.beginStructure();
        arg >> width >> height >> data;
        arg.endStructure();
        // A pixmap whose byte count does not match is still consumed but left out: 16x16 needs
        // 16*16*4 = 1024 bytes, so a 16x16 entry carrying 1000 bytes is skipped.
        if (width > 0 && height > 0 && data.size() == qsizetype(width) * height * 4) {
            sizes.emplace_back(width, height);
        }
    }
    arg.endArray();
    return sizes;
}

struct MenuNode {
    int id = 0;
    QVariantMap properties;
    std::vector<MenuNode> children;
};

// One (ia{sv}av) node of a dbusmenu layout, with its children.
MenuNode readNode(const QDBusArgument& arg) {
    MenuNode node;
    arg.beginStructure();
    // The properties arrive as a{sv} and land in a QVariantMap keyed by property name, such as
    // "label".
    arg >> node.id >> node.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // Each child comes wrapped in a variant, so its structure is unwrapped and read by the
        // same function; the recursion depth follows the layout's own nesting.
        node.children.push_back(readNode(structured(child.variant())));
    }
    arg.endArray();
    arg.endStructure();
    return node;
}

} // namespace

StatusNotifierHost::StatusNotifierHost()
    : _bus(QDBusConnection::sessionBus()) {}

StatusNotifierHost::~StatusNotifierHost() {
    // Unregistering is done only after start() succeeded.
    if (_started) {
        _bus.unregisterObject(watcherPath);
        _bus.unregisterService(watcherService);
    }
}

bool StatusNotifierHost::start(QString* error) {
    if (!_bus.isConnected()) {
        *error = QStringLiteral("no session bus: ") + _bus.lastError().message();
        return false;
    }
    // Exporting all slots, signals and properties is what makes RegisterStatusNotifierItem and the
    // Q_PROPERTY values reachable over the bus under the class's D-Bus interface name.
    if (!_bus.registerObject(watcherPath, this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                 QDBusConnection::ExportAllProperties)) {
        *error = QStringLiteral("cannot register the watcher object");
        return false;
    }
    if (!_bus.registerService(watcherService)) {
        *error = QStringLiteral("cannot own ") + watcherService + QStringLiteral(": ") +
                 _bus.lastError().message();
        return false;
    }
    // The host is this object too; a panel registers under a name of its own.
    const QString host =
        QStringLiteral("org.kde.StatusNotifierHost-") + QString::number(QCoreApplication::applicationPid());
    if (!_bus.registerService(host)) {
        *error = QStringLiteral("cannot own ") + host;
        return false;
    }
    // Also what IsStatusNotifierHostRegistered reports, so it turns true only once both names are
    // owned.
    _started = true;
    emit StatusNotifierHostRegistered();
    return true;
}

std::optional<StatusNotifierHost::Item> StatusNotifierHost::item() const {
    if (_items.empty()) {
        return std::nullopt;
    }
    // Items are never removed, so a program that registers again appears again at the back and the
    // latest registration wins.
    return _items.back();
}

QStringList StatusNotifierHost::registeredItems() const {
    QStringList names;
    for (const Item& item : _items) {
        // Service and path are joined with no separator, for example ":1.42/StatusNotifierItem".
        names.append(item.service + item.path);
    }
    return names;
}

void StatusNotifierHost::RegisterStatusNotifierItem(const QString& serviceOrPath,
                                                    const QDBusMessage& message) {
    // An item names either its bus name (object at the usual path) or its object path on the
    // caller's connection.
    Item item;
    // A leading slash means an object path on the caller's own connection, so the sender's unique
    // name becomes the service; otherwise the argument is the service and the standard path is
    // assumed.
    if (serviceOrPath.startsWith('/')) {
        item.service = message.service();
        item.path = serviceOrPath;
    } else {
        item.service = serviceOrPath;
        item.path = QStringLiteral("/StatusNotifierItem");
    }
    _items.push_back(item);
    emit StatusNotifierItemRegistered(item.service + item.path);
}

void StatusNotifierHost::RegisterStatusNotifierHost(const QString& service) {
    // No other host is tracked; the call is accepted and does nothing.
    Q_UNUSED(service);
}

TrayItem::TrayItem(QDBusConnection bus, StatusNotifierHost::Item item)
    : _bus(std::move(bus))
    , _item(std::move(item)) {}

QDBusMessage TrayItem::call(const QString& path, const QString& interface, const QString& method,
                            const QVariantList& args) const {
    QDBusMessage message = QDBusMessage::createMethodCall(_item.service, path, interface, method);
    message.setArguments(args);
    // The program may call back into this process meanwhile; keep serving. Not with
    // QDBus::BlockWithGui: under load, Qt 6.4's wait there now and then misses a reply that is
    // already in (the reply is on the bus) and hangs past its own limit. The pending call
    // itself is asked instead.
    const QDBusPendingCall pending = _bus.asyncCall(message, 30000);
    // The 35 s outer limit exceeds the call's own 30 s timeout, so normally the bus's timeout
    // error arrives as the reply; the local Timeout error covers a pending call that never
    // finishes.
    if (!runUntil([&] { return pending.isFinished(); }, 35s)) {
        return QDBusMessage::createError(QDBusError::Timeout, QStringLiteral("no reply from the tray item"));
    }
    return pending.reply();
}

QVariant TrayItem::property(const QString& name) const {
    const QDBusMessage reply = call(_item.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {itemInterface, name});
    // Error replies and empty replies both become an invalid QVariant, which callers turn into
    // empty strings or lists.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    // Properties.Get wraps the value in a variant, which is unwrapped here.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QString TrayItem::id() const {
    return property(QStringLiteral("Id")).toString();
}

QString TrayItem::toolTipTitle() const {
    // (s icon name, a(iiay) icon pixmaps, s title, s description)
    const QVariant value = property(QStringLiteral("ToolTip"));
    if (!value.canConvert<QDBusArgument>()) {
        return {};
    }
    const QDBusArgument arg = structured(value);
    QString iconName, title, description;
    // Reads must follow the (s a(iiay) s s) order; the pixmap array is consumed only to reach the
    // title.
    arg.beginStructure();
    arg >> iconName;
    readPixmaps(arg);
    arg >> title >> description;
    arg.endStructure();
    return title;
}

std::vector<QSize> TrayItem::iconPixmaps() const {
    const QVariant value = property(QStringLiteral("IconPixmap"));
    if (!value.canConvert<QDBusArgument>()) {
        return {};
    }
    return readPixmaps(structured(value));
}

QString TrayItem::activate() const {
    // Activate takes x and y screen coordinates; 0, 0 is sent.
    const QDBusMessage reply = call(_item.path, itemInterface, QStringLiteral("Activate"), {0, 0});
    return reply.type() == QDBusMessage::ReplyMessage ? QString() : reply.errorMessage();
}

std::vector<TrayItem::MenuEntry> TrayItem::menu() const {
    std::vector<MenuEntry> entries;
    const QString path = property(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    if (path.isEmpty()) {
        return entries;
    }
    // Parent 0 (the root), every level, every property.
    const QDBusMessage reply = call(path, menuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
    // GetLayout replies with (u revision, layout), so the layout is the second argument.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
        return entries;
    }
    const MenuNode root = readNode(structured(reply.arguments().at(1)));
    for (const MenuNode& child : root.children) {
        // Only first-level entries are listed; an entry without a "label" property gets an empty
        // label.
        entries.push_back({child.id, child.properties.value(QStringLiteral("label")).toString()});
    }
    return entries;
}

QString TrayItem::click(const QString& label) const {
    // The menu path is fetched here on its own, so each click reads the Menu property twice.
    const QString path = property(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    for (const MenuEntry& entry : menu()) {
        if (entry.label == label) {
            const QDBusMessage reply =
                call(path, menuInterface, QStringLiteral("Event"),
                     {entry.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
            return reply.type() == QDBusMessage::ReplyMessage ? QString() : reply.errorMessage();
        }
    }
    // Also returned when the item has no menu at all, since menu() is empty then.
    return QStringLiteral("no menu entry \"") + label + QStringLiteral("\"");
}

} // namespace vl::test
