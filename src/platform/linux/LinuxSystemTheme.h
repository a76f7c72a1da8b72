#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include "platform/SystemTheme.h"

namespace vl {

// Reads "color-scheme" of "org.freedesktop.appearance" from the desktop portal's settings
// (1 means dark) and follows its SettingChanged signal. No portal, or an answer that is not a
// number, counts as light. Every call is asynchronous, so a slow or absent portal never holds
// up the program.
class LinuxSystemTheme final : public QObject, public SystemTheme {
    Q_OBJECT
public:
    explicit LinuxSystemTheme(QDBusConnection bus = QDBusConnection::sessionBus());

    bool isDark() const override { return _dark; }
    void watch(Listener listener) override;

    // The preference a portal value stands for.
    static bool darkFrom(const QVariant& value);

private slots:
    void _onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void _report(bool dark);

    QDBusConnection _bus;
    Listener _listener;
    bool _dark = false;
    bool _changeSeen = false;
};

} // namespace vl
