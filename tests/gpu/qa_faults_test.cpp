// The studio's device-removal drill as HALCYTE_SGPU_FAULTS names it.
#include <gtest/gtest.h>

#include "gpu/qa_faults.h"

TEST(QaFaults, TheDrillOfAFaultText) {
    struct Case {
        const char* text;
        const char* phase;
        bool once;
    };
    // A text without a qa key gives an empty phase, as remove_after=12 does. The qa key is found
    // behind other keys too, and once stays false unless the text sets it to 1.
    for (const Case& c : {Case{"", "", false}, Case{"remove_after=12", "", false}, Case{"qa=idle", "idle", false},
                          Case{"remove_after=3,qa=navigate,once=1", "navigate", true}, Case{"once=0,qa=hq", "hq", false}}) {
        const gpu::QaFaultSettings s = gpu::parseQaFaultSettings(c.text);
        EXPECT_EQ(s.phase, c.phase) << c.text;
        EXPECT_EQ(s.once, c.once) << c.text;
    }
}
