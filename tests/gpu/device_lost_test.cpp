/*
 * Checks that a removal reason turns into a readable sentence followed by fixed advice, and that
 * DeviceLost keeps its reason and text unchanged.
 */
#include "gpu/device_lost.h"

#include <gtest/gtest.h>

TEST(DeviceLost, MessagesNameTheReasonAndGiveTheAdvice) {
    const std::string advice =
        "\n\nClose other programs that use the GPU heavily (games, other renderers, extra Halcyte windows) and update "
        "the graphics driver if this happens again.";
    struct Case { std::uint32_t reason; const char* text; };
    // The last row is a code without a sentence of its own: 0 falls back to the general text that
    // 0x887A0005 also gets, so the user still sees an explanation.
    const Case cases[] = {
        {0x887A0006, "The graphics driver stopped responding (the GPU took too long or was overloaded)."},
        {0x887A0007, "The graphics driver was reset."},
        {0x887A0020, "The graphics driver reported an internal error."},
        {0x887A0005, "The graphics card was reset or removed (driver update, driver crash or another program)."},
        {0, "The graphics card was reset or removed (driver update, driver crash or another program)."},
    };
    for (const Case& c : cases) EXPECT_EQ(gpu::deviceLostMessage(c.reason), c.text + advice) << std::hex << c.reason;

    gpu::DeviceLost lost(0x887A0007, "Signal fence: device removed");
    EXPECT_EQ(lost.reason(), 0x887A0007u);
    EXPECT_STREQ(lost.what(), "Signal fence: device removed");
}
