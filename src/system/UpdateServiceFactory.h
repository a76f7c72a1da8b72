#pragma once

#include <memory>

#include <QString>

#include "core/providers/AppCollaborators.h"
#include "support/Clock.h"

namespace vl {

// Hands the application state a real update service for the configured site, on the state's
// clock, with this build's platform key and publisher.
class UpdateServiceFactory final : public UpdateCheckerFactory {
public:
    explicit UpdateServiceFactory(Clock& clock);
    std::unique_ptr<UpdateChecker> create(QString baseUrl) override;

private:
    Clock& _clock;
};

} // namespace vl
