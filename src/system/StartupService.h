#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "platform/LoginItem.h"

namespace vl {

// Registers the program to start hidden in the tray when the user logs in, and answers whether
// it is registered. Every failure of the platform's registration turns into false (or is
// dropped), since the caller can do nothing about it but leave its switch off.
//
// The operations are virtual so the application state's tests can hand in their own.
class StartupService {
public:
    // The executable defaults to the running program (the host, not the library it loads).
    explicit StartupService(LoginItem& loginItem = systemLoginItem(), QString executable = {});
    virtual ~StartupService() = default;

    static StartupService& instance();

    // Registers (true) or unregisters (false); true on success.
    virtual QCoro::Task<bool> setEnabled(bool enabled);
    // True when the registration starts this very program and is not switched off.
    virtual QCoro::Task<bool> isEnabled();
    // Registers again when registered, so the entry picks up what the current version writes.
    // An entry for another path (the program moved) is left alone.
    virtual QCoro::Task<void> ensureUpdated();

private:
    void _configure();

    LoginItem& _loginItem;
    QString _executable;
};

} // namespace vl
