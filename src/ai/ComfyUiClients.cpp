#include "ai/ComfyUiClients.h"

#include "ai/ComfyUiService.h"

namespace vl {

std::shared_ptr<AiClient> ComfyUiClients::create(QString baseUrl, Duration timeout) {
    // Made shared, so a running job can keep its client after the state replaced it.
    return std::make_shared<ComfyUiService>(_clock, std::move(baseUrl), timeout);
}

} // namespace vl
