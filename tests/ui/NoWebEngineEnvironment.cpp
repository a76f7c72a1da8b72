#include <gtest/gtest.h>

#include "ui/widgets/Map3DView.h"

namespace vl::test {
namespace {

// The screens' tests run offscreen, where a web engine has no business: every 3D view in this
// executable finds its web view unavailable and shows "Maps unavailable". The real web view has
// its own test executable under Xvfb.
class NoWebEngineEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { Map3DView::setWebViewsUnavailable(true); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new NoWebEngineEnvironment);

} // namespace
} // namespace vl::test
