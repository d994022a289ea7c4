#include <gtest/gtest.h>

#include "studio/live/outbox_router.h"

TEST(OutboxRouter, ResultsGoToTheOwnerOfTheirIdRange) {
    const RoutedOutboxResults routed = routeOutboxResults({
        R"({"id":5,"status":"applied"})",                 // live outbox: no owner here yet
        R"({"id":2000000000001,"status":"applied"})",     // gizmo
        R"({"id":2999999999999.5})",                       // gizmo (the fraction is dropped)
        R"({"id":3000000000000})",                         // material lister: no owner here yet
        R"({"id":4000000000000,"status":"applied"})",     // camera link
        R"({"id":18446744073709551615})",                  // camera link
        R"({"id":-4000000000000})",                        // no readable id
        R"({"id":1e400})", R"({"status":"x"})", "not json",
    });
    EXPECT_EQ(routed.gizmo.size(), 2u);
    ASSERT_EQ(routed.cameraLink.size(), 2u);
    EXPECT_EQ(routed.cameraLink[0], R"({"id":4000000000000,"status":"applied"})");
}
