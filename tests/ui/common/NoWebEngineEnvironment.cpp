#include <gtest/gtest.h>

#include "ui/widgets/Map3DView.h"

namespace vl::test {
namespace {

// Screen tests have no business starting a web engine (it would load the maps loader from the
// internet): every 3D view in a test program linked with this finds its web view unavailable and
// shows "Maps unavailable". The real web view has its own test program under Xvfb.
class NoWebEngineEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { Map3DView::setWebViewsUnavailable(true); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new NoWebEngineEnvironment);

} // namespace
} // namespace vl::test
