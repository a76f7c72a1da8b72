/*
 * Defines the do-nothing defaults. Each one either completes at once with a neutral value (false,
 * an empty UpdateCheck) or fails with StateError, and the factories hand out fresh instances that
 * ignore their arguments.
 */
#include "core/providers/AppCollaborators.h"

#include <QDir>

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

QCoro::Task<bool> NoRunAtLogin::setEnabled(bool) {
    co_return false;
}

QCoro::Task<QString> NoAiClient::generate(QString, AiGenerateOptions) {
    // The co_return makes this body a coroutine, so the exception is kept in the task and rethrown
    // where the caller awaits it, not at the call.
    throw StateError(QStringLiteral("AI not configured"));
    co_return QString();
}

// Each call gives a new client, and the url and timeout are unused.
std::shared_ptr<AiClient> NoAiClients::create(QString, Duration) {
    return std::make_shared<NoAiClient>();
}

QCoro::Task<UpdateCheck> NoUpdateChecker::check() {
    co_return UpdateCheck{};
}

QCoro::Task<QString> NoUpdateChecker::download(QString fileName) {
    // The message names the requested file so the caller's error shows what was asked for.
    throw StateError("No update site to download " + fileName + " from");
    co_return QString();
}

QCoro::Task<void> NoUpdateChecker::apply(QString file) {
    // The path is shown with the platform's separators, backslashes on Windows.
    throw StateError("No installer can be started here: " + QDir::toNativeSeparators(file));
    co_return;
}

std::unique_ptr<UpdateChecker> NoUpdateCheckers::create(QString) {
    return std::make_unique<NoUpdateChecker>();
}

} // namespace vl
