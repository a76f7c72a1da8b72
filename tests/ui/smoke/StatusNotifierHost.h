#pragma once

#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace vl::test {

// The desktop's side of tray icons on D-Bus: a StatusNotifierWatcher with a host registered,
// as a panel provides it. Qt asks once, when a program makes its first tray icon, whether a
// host is there, and only then offers the icon on the bus; so this must be up before the
// program starts. It serves on the session bus from the test's own event loop.
class StatusNotifierHost : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    StatusNotifierHost();
    ~StatusNotifierHost() override;

    // Takes the watcher's name and registers the host; false (and why) when the bus refuses.
    bool start(QString* error);

    struct Item {
        QString service;
        QString path;
    };
    // The last item registered, if any.
    std::optional<Item> item() const;

    QStringList registeredItems() const;
    bool hostRegistered() const { return _started; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message);
    void RegisterStatusNotifierHost(const QString& service);

signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    QDBusConnection _bus;
    bool _started = false;
    std::vector<Item> _items;
};

// What a host reads of one registered item, and what it does with it.
class TrayItem {
public:
    TrayItem(QDBusConnection bus, StatusNotifierHost::Item item);

    // A property of org.kde.StatusNotifierItem; invalid when it cannot be read.
    QVariant property(const QString& name) const;
    QString id() const;
    QString toolTipTitle() const;
    // The sizes of the icon's pixmaps whose data has width * height * 4 bytes.
    std::vector<QSize> iconPixmaps() const;
    // What a left click on the icon sends; the error text when the call fails.
    QString activate() const;

    // The top level of the item's com.canonical.dbusmenu menu: each entry's label and id.
    struct MenuEntry {
        int id = 0;
        QString label;
    };
    std::vector<MenuEntry> menu() const;
    // Clicks the entry with this label; the error text when there is none or the call fails.
    QString click(const QString& label) const;

private:
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args) const;

    QDBusConnection _bus;
    StatusNotifierHost::Item _item;
};

} // namespace vl::test
