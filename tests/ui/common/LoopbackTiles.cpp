#include <gtest/gtest.h>

#include "ui/widgets/TileMap.h"

namespace vl::test {
namespace {

// Every screen of a test program linked with this that shows a map asks a loopback port where
// nothing listens, unless its test names a tile server of its own: no test may reach the real
// tile service.
class LoopbackTiles : public ::testing::Environment {
public:
    void SetUp() override {
        TileMap::setDefaultUrlTemplate(QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"));
    }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new LoopbackTiles);

} // namespace
} // namespace vl::test
