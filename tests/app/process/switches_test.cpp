/*
 * Checks how one environment variable reads as a flag, an integer or a word, and that values are
 * cached until resetForTests.
 */
#include "app/process/switches.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Switches, ParseFlagsIntegersAndWordsWithDefaults) {
    struct Case { const char* value; bool flagDefaultOn; long long integer; int word; };
    // 101 lies outside 0 to 100 and gives the default 7 rather than the nearest limit. "FAST"
    // matches without regard to case, an unknown word gives the default index 1, and "off" does
    // not clear a flag.
    const Case cases[] = {
        {nullptr, true, 7, 1}, {"1", true, 1, 1}, {"0", false, 0, 1}, {"yes", true, 7, 1},
        {" 42 ", true, 42, 1}, {"101", true, 7, 1}, {"-3", true, 7, 1}, {"FAST", true, 7, 2}, {"off", true, 7, 0},
    };
    for (const Case& c : cases) {
        if (c.value) setenv("HALCYTE_TEST_SWITCH", c.value, 1);
        else unsetenv("HALCYTE_TEST_SWITCH");
        switches::resetForTests();
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(switches::flag("HALCYTE_TEST_SWITCH", true), c.flagDefaultOn);
        EXPECT_EQ(switches::integer("HALCYTE_TEST_SWITCH", 7, 0, 100), c.integer);
        EXPECT_EQ(switches::word("HALCYTE_TEST_SWITCH", {"off", "auto", "fast"}, 1), c.word);
    }
}

TEST(Switches, AreReadOnce) {
    setenv("HALCYTE_TEST_ONCE", "1", 1);
    switches::resetForTests();
    EXPECT_TRUE(switches::flag("HALCYTE_TEST_ONCE", false));
    setenv("HALCYTE_TEST_ONCE", "0", 1);
    // The cached value answers; the new one would need a reset.
    EXPECT_TRUE(switches::flag("HALCYTE_TEST_ONCE", false));
    unsetenv("HALCYTE_TEST_ONCE");
}
