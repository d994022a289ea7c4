// The Live Link value checks and the figure texts as tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "live/value_checks.h"
#include "renderer/core/instance_transform.h"

TEST(LiveValueChecks, Table) {
    // `size` picks the reader and the message expected from it; `value` is compared only when `ok`
    // is true, so the 0 in refused rows means nothing.
    struct Case { const char* json; const char* key; bool size; long long value; bool ok; };
    // Both ends of each range are accepted. A string "16" is not converted, and an absent activity
    // count reads as 0.
    const Case cases[] = {
        {R"({"width": 16})", "width", true, 16, true},
        {R"({"width": 8192})", "width", true, 8192, true},
        {R"({"width": 8192.5})", "width", true, 0, false},
        {R"({"width": 15})", "width", true, 0, false},
        {R"({"width": "16"})", "width", true, 0, false},
        {R"({"op": "activity"})", "adding", false, 0, true},
        {R"({"adding": 100000000})", "adding", false, 100000000, true},
        {R"({"failed_total": -1})", "failed_total", false, 0, false},
        {R"({"adding": 2.5})", "adding", false, 0, false},
    };
    for (const Case& c : cases) {
        const nlohmann::json object = nlohmann::json::parse(c.json);
        const auto read = [&] { return c.size ? readRenderSize(object, c.key) : readActivityCount(object, c.key); };
        if (!c.ok) {
            try {
                read();
                // Reached only if the read returned, which means a bad value was accepted.
                ADD_FAILURE() << c.json;
            } catch (const InstanceTransformError& e) {
                EXPECT_STREQ(e.what(), c.size ? "Render width / height must be 16..8192"
                                              : "Activity counts must be 0..100000000");
            }
            // Without this, the read below would throw again outside the try block.
            continue;
        }
        EXPECT_EQ(read(), c.value) << c.json;
    }
}

TEST(LiveValueChecks, FigureTexts) {
    // The units are binary: 1536 / 1024 = 1.5, and 1073741824 is 2^30 bytes.
    EXPECT_EQ(formatMiBAsGB(1536), "1.5");
    EXPECT_EQ(formatBytesAsGB(1073741824ull), "1.0");
    EXPECT_EQ(formatInstanceLayerFields(4294967295u, 7), "instance=4294967295 layer=7");
}
