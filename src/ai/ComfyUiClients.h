#pragma once

#include <memory>

#include "core/providers/AppCollaborators.h"
#include "support/Clock.h"

namespace vl {

// Makes the state's AI clients: a ComfyUiService for the server URL and deadline of the settings.
class ComfyUiClients final : public AiClientFactory {
public:
    explicit ComfyUiClients(Clock& clock)
        : _clock(clock) {}
    std::shared_ptr<AiClient> create(QString baseUrl, Duration timeout) override;

private:
    Clock& _clock;
};

} // namespace vl
