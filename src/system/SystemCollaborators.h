#pragma once

#include "core/providers/AppCollaborators.h"
#include "support/Clock.h"

namespace vl {

class PlausibleAnalytics;
class StartupService;

// The application state's usage events, sent through the analytics service.
class AnalyticsUsageEvents final : public UsageEvents {
public:
    explicit AnalyticsUsageEvents(PlausibleAnalytics& analytics);
    QCoro::Task<void> pageview() override;
    QCoro::Task<void> event(QString name) override;

private:
    PlausibleAnalytics& _analytics;
};

// The application state's run-at-login switch, kept by the desktop's registration.
class StartupRunAtLogin final : public RunAtLogin {
public:
    explicit StartupRunAtLogin(StartupService& service);
    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<void> ensureUpdated() override;
    QCoro::Task<bool> setEnabled(bool on) override;

private:
    StartupService& _service;
};

// Fills in what the system services provide (usage events, run at login, the update checker);
// the other members are left as they were.
void addSystemCollaborators(AppCollaborators& collaborators, Clock& clock);

} // namespace vl
