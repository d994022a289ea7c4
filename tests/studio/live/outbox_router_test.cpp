// The host's outbox results go to their owners by the range of their id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio/live/outbox_router.h"

namespace {

std::string ownerOf(const RoutedOutboxResults& routed) {
    return !routed.material.empty()     ? "material"
           : !routed.gizmo.empty()      ? "gizmo"
           : !routed.lister.empty()     ? "lister"
           : !routed.cameraLink.empty() ? "camera"
           : !routed.merge.empty()      ? "merge"
                                        : "";
}

TEST(OutboxRouter, IdsAndOwners) {
    const struct {
        std::string text;
        std::uint64_t id;
        const char* owner;  // the live merge takes ids below 10^12 and results without one
    } cases[] = {
        {"not json", 0, "merge"},
        {R"({"status":"applied"})", 0, "merge"},
        {R"({"id":"1000000000000"})", 0, "merge"},
        {R"({"id":-1000000000000})", 0, "merge"},
        {R"({"id":1e400})", 0, "merge"},
        {R"({"id":5,"status":"applied"})", 5, "merge"},
        {R"({"id":999999999999})", 999999999999ull, "merge"},
        {R"({"id":1000000000000})", 1000000000000ull, "material"},
        {R"({"id":1000000000000.0})", 1000000000000ull, "material"},
        {R"({"id":1000000000000.5})", 1000000000000ull, "material"},  // the fraction is dropped
        {R"({"id":1999999999999})", 1999999999999ull, "material"},
        {R"({"id":2000000000000})", 2000000000000ull, "gizmo"},
        {R"({"id":2999999999999.5})", 2999999999999ull, "gizmo"},
        {R"({"id":3000000000007})", 3000000000007ull, "lister"},
        {R"({"id":4000000000000})", 4000000000000ull, "camera"},
        {R"({"id":18446744073709551615})", 18446744073709551615ull, "camera"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outboxResultId(c.text), c.id) << c.text;
        EXPECT_EQ(ownerOf(routeOutboxResults({c.text})), c.owner) << c.text;
    }
    // Each owner gets its results in arrival order.
    const RoutedOutboxResults routed =
        routeOutboxResults({R"({"id":1000000000001})", R"({"id":2000000000000})", R"({"id":1000000000000})"});
    EXPECT_EQ(routed.material, (std::vector<std::string>{R"({"id":1000000000001})", R"({"id":1000000000000})"}));
    EXPECT_EQ(routed.gizmo.size(), 1u);
    // The live merge's results and a gizmo write-back answered in the same poll each reach their owner.
    const RoutedOutboxResults mixed = routeOutboxResults({R"({"id":7,"status":"applied"})", R"({"id":2000000000001})",
                                                          R"({"id":8,"status":"applied"})"});
    EXPECT_EQ(mixed.merge, (std::vector<std::string>{R"({"id":7,"status":"applied"})", R"({"id":8,"status":"applied"})"}));
    EXPECT_EQ(mixed.gizmo, (std::vector<std::string>{R"({"id":2000000000001})"}));
}

}  // namespace
