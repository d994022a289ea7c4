/*
 * Pins how the text of a setting becomes a Direct mode: only exact digits 1 to 3 pass, null or
 * empty gives 3, others tested give 0.
 */
#include "live/ingest/direct_mode.h"

#include <gtest/gtest.h>

namespace {

TEST(LiveDirectMode, ValuesOneToThreeAsGivenOthersOffUnsetOrEmptyThree) {
    struct Case { const char* value; int mode; };
    for (const Case& c : {Case{nullptr, 3}, Case{"1", 1}, Case{"2", 2}, Case{"3", 3}, Case{"0", 0}, Case{"4", 0},
                          Case{"", 3}, Case{"12", 0}, Case{" 2", 0}, Case{"on", 0}})
        EXPECT_EQ(liveDirectModeFromValue(c.value), c.mode) << (c.value ? c.value : "(unset)");
}

}  // namespace
