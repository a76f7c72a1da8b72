#include "core/providers/AppCollaborators.h"

namespace vl {

QCoro::Task<void> NoUsageEvents::pageview() {
    co_return;
}

QCoro::Task<bool> NoRunAtLogin::isEnabled() {
    co_return false;
}

QCoro::Task<void> NoRunAtLogin::ensureUpdated() {
    co_return;
}

std::shared_ptr<AiClient> NoAiClients::create(QString, Duration) {
    return std::make_shared<AiClient>();
}

std::unique_ptr<UpdateChecker> NoUpdateCheckers::create(QString) {
    return std::make_unique<UpdateChecker>();
}

} // namespace vl
