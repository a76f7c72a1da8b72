/*
 * Creates one update service per site URL on the factory's clock; every other constructor argument
 * keeps its default.
 */
#include "system/UpdateServiceFactory.h"

#include "system/UpdateService.h"

namespace vl {

UpdateServiceFactory::UpdateServiceFactory(Clock& clock)
    : _clock(clock) {}

std::unique_ptr<UpdateChecker> UpdateServiceFactory::create(QString baseUrl) {
    return std::make_unique<UpdateService>(std::move(baseUrl), _clock);
}

} // namespace vl
