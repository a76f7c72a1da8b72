/*
 * Registers the program with the platform's login item, and reports or refreshes that
 * registration. Each operation first calls _configure, which hands the login item the name, the
 * executable (the running program's path when none was given) and the --tray argument. Any
 * exception then becomes false, or is dropped.
 */
#include "system/StartupService.h"

#include <QCoreApplication>

namespace vl {

StartupService::StartupService(LoginItem& loginItem, QString executable)
    : _loginItem(loginItem)
    , _executable(std::move(executable)) {}

StartupService& StartupService::instance() {
    static StartupService service;
    return service;
}

void StartupService::_configure() {
    const QString executable = _executable.isEmpty() ? QCoreApplication::applicationFilePath() : _executable;
    _loginItem.configure({QStringLiteral("Vistaloom"), executable, {QStringLiteral("--tray")}});
}

QCoro::Task<bool> StartupService::setEnabled(bool enabled) {
    try {
        _configure();
        if (enabled) {
            _loginItem.enable();
        } else {
            _loginItem.disable();
        }
        co_return true;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> StartupService::isEnabled() {
    try {
        _configure();
        co_return _loginItem.isEnabled();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<void> StartupService::ensureUpdated() {
    try {
        _configure();
        // Enabling again only when already enabled rewrites the entry with the current
        // configuration, and never switches on a registration the user turned off.
        if (_loginItem.isEnabled()) {
            _loginItem.enable();
        }
    } catch (...) {
        // A registration that cannot be refreshed keeps working as it is.
    }
    co_return;
}

} // namespace vl
