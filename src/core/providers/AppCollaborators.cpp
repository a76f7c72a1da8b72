#include "core/providers/AppCollaborators.h"

#include "support/Errors.h"

namespace vl {

QCoro::Task<void> NoUsageEvents::pageview() {
    co_return;
}

QCoro::Task<void> NoUsageEvents::event(QString) {
    co_return;
}

QCoro::Task<bool> NoRunAtLogin::isEnabled() {
    co_return false;
}

QCoro::Task<void> NoRunAtLogin::ensureUpdated() {
    co_return;
}

QCoro::Task<QString> NoAiClient::generate(QString, AiGenerateOptions) {
    throw StateError(QStringLiteral("AI not configured"));
    co_return QString();
}

std::shared_ptr<AiClient> NoAiClients::create(QString, Duration) {
    return std::make_shared<NoAiClient>();
}

std::unique_ptr<UpdateChecker> NoUpdateCheckers::create(QString) {
    return std::make_unique<UpdateChecker>();
}

} // namespace vl
