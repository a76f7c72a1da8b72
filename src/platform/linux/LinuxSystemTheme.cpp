#include "platform/linux/LinuxSystemTheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace vl {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");

} // namespace

LinuxSystemTheme::LinuxSystemTheme(QDBusConnection bus)
    : _bus(std::move(bus)) {}

bool LinuxSystemTheme::darkFrom(const QVariant& value) {
    QVariant v = value;
    // Read wraps the value in one more variant than ReadOne does; take either.
    for (int depth = 0; depth < 4 && v.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
        v = qvariant_cast<QDBusVariant>(v).variant();
    }
    switch (v.typeId()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        return v.toLongLong() == 1;
    default:
        return false;
    }
}

void LinuxSystemTheme::watch(Listener listener) {
    _listener = std::move(listener);
    if (!_bus.isConnected()) {
        return;
    }
    // The signal's slot takes a variant; QtDBus matches it only once the type is registered.
    qRegisterMetaType<QDBusVariant>();
    _bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(_onSettingChanged(QString, QString, QDBusVariant)));

    // Read exists in every version of the portal; ReadOne only in newer ones.
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << appearance << colorScheme;
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // A change signalled while the read was on its way is newer than the read's answer.
        if (_changeSeen) {
            return;
        }
        const QDBusMessage reply = w->reply();
        const bool dark = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                          darkFrom(reply.arguments().constFirst());
        _report(dark);
    });
}

void LinuxSystemTheme::_onSettingChanged(const QString& group, const QString& key,
                                         const QDBusVariant& value) {
    if (group != appearance || key != colorScheme) {
        return;
    }
    _changeSeen = true;
    _report(darkFrom(value.variant()));
}

void LinuxSystemTheme::_report(bool dark) {
    _dark = dark;
    if (_listener) {
        _listener(dark);
    }
}

std::unique_ptr<SystemTheme> SystemTheme::create() {
    return std::make_unique<LinuxSystemTheme>();
}

} // namespace vl
