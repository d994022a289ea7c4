// The host's outbox results go to their owners by the range of their id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio/live/outbox_router.h"

namespace {

TEST(OutboxRouter, IdsAndOwners) {
    const struct {
        std::string text;
        std::uint64_t id;
        const char* owner;  // "material", "gizmo", "lister" or "" (dropped)
    } cases[] = {
        {"not json", 0, ""},
        {R"({"status":"applied"})", 0, ""},
        {R"({"id":"1000000000000"})", 0, ""},
        {R"({"id":-1000000000000})", 0, ""},
        {R"({"id":1000000000000.5})", 0, ""},
        {R"({"id":999999999999})", 999999999999ull, ""},
        {R"({"id":1000000000000})", 1000000000000ull, "material"},
        {R"({"id":1000000000000.0})", 1000000000000ull, "material"},
        {R"({"id":1999999999999})", 1999999999999ull, "material"},
        {R"({"id":2000000000000})", 2000000000000ull, "gizmo"},
        {R"({"id":3000000000007})", 3000000000007ull, "lister"},
        {R"({"id":4000000000000})", 4000000000000ull, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outboxResultId(c.text), c.id) << c.text;
        const RoutedOutboxResults routed = routeOutboxResults({c.text});
        const std::string owner = !routed.material.empty() ? "material"
                                  : !routed.gizmo.empty()  ? "gizmo"
                                  : !routed.lister.empty() ? "lister"
                                                           : "";
        EXPECT_EQ(owner, c.owner) << c.text;
    }
    // Each owner gets its results in arrival order.
    const RoutedOutboxResults routed =
        routeOutboxResults({R"({"id":1000000000001})", R"({"id":2000000000000})", R"({"id":1000000000000})"});
    EXPECT_EQ(routed.material, (std::vector<std::string>{R"({"id":1000000000001})", R"({"id":1000000000000})"}));
    EXPECT_EQ(routed.gizmo.size(), 1u);
}

}  // namespace
