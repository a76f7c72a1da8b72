#pragma once

#include <optional>

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>
#include <QString>

namespace vl::test {

// A private session bus of our own, started for one test and stopped with it.
class PrivateBus {
public:
    PrivateBus() {
        _daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
        if (_daemon.waitForStarted() && _daemon.waitForReadyRead(5000)) {
            address = QString::fromUtf8(_daemon.readLine()).trimmed();
        }
    }
    ~PrivateBus() {
        _daemon.terminate();
        _daemon.waitForFinished();
    }
    QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(address, name);
    }

    QString address;

private:
    QProcess _daemon;
};

// The desktop portal's settings interface, answering "color-scheme" with a value the test sets.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::optional<QVariant> colorScheme;
    int reads = 0; // Read calls answered

    // Registers the portal on the bus under its well-known name.
    bool publish(QDBusConnection bus) {
        return bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
               bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }

    void change(const QVariant& value) {
        colorScheme = value;
        emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                            QDBusVariant(value));
    }

public slots:
    // Like the real portal's Read: the value wrapped in one variant more.
    QDBusVariant Read(const QString& group, const QString& key) {
        ++reads;
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme") &&
            colorScheme) {
            return QDBusVariant(QVariant::fromValue(QDBusVariant(*colorScheme)));
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(0u))));
    }

signals:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

} // namespace vl::test
