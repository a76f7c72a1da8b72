/*
 * Adapts the analytics and startup services to the application state's usage-event and
 * run-at-login interfaces, forwarding each call and its task unchanged. addSystemCollaborators
 * installs both, plus an update-checker factory on the given clock.
 */
#include "system/SystemCollaborators.h"

#include "system/PlausibleAnalytics.h"
#include "system/StartupService.h"
#include "system/UpdateServiceFactory.h"

namespace vl {

AnalyticsUsageEvents::AnalyticsUsageEvents(PlausibleAnalytics& analytics)
    : _analytics(analytics) {}

QCoro::Task<void> AnalyticsUsageEvents::pageview() {
    return _analytics.pageview();
}

QCoro::Task<void> AnalyticsUsageEvents::event(QString name) {
    return _analytics.event(std::move(name));
}

StartupRunAtLogin::StartupRunAtLogin(StartupService& service)
    : _service(service) {}

QCoro::Task<bool> StartupRunAtLogin::isEnabled() {
    return _service.isEnabled();
}

QCoro::Task<void> StartupRunAtLogin::ensureUpdated() {
    return _service.ensureUpdated();
}

QCoro::Task<bool> StartupRunAtLogin::setEnabled(bool on) {
    return _service.setEnabled(on);
}

void addSystemCollaborators(AppCollaborators& collaborators, Clock& clock) {
    collaborators.usageEvents = std::make_shared<AnalyticsUsageEvents>(PlausibleAnalytics::instance());
    // The adapter keeps a reference to the process-wide instance, not a copy of it.
    collaborators.runAtLogin = std::make_shared<StartupRunAtLogin>(StartupService::instance());
    collaborators.updateCheckers = std::make_shared<UpdateServiceFactory>(clock);
}

} // namespace vl
