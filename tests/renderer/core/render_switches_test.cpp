/*
 * Runs an environment variable through a table of values, where a single digit from 0 to 7 is
 * taken and unset, empty, longer or other text yields the default 3, then checks the level and
 * texture-size setters.
 */
#include "app/process/switches.h"
#include "renderer/core/render_switches.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(RenderSwitches, EnvironmentDigitsAndTheDeepNeeCeiling) {
    struct Case { const char* value; int digit; };
    const Case cases[] = {
        {nullptr, 3}, {"7", 7}, {"0", 0}, {"8", 3}, {"12", 3}, {"a", 3}, {"", 3}, {" 5", 3},
    };
    for (const Case& c : cases) {
        if (c.value) setenv("HALCYTE_TEST_DIGIT", c.value, 1);
        else unsetenv("HALCYTE_TEST_DIGIT");
        switches::resetForTests();
        EXPECT_EQ(readEnvDigit("HALCYTE_TEST_DIGIT", 3), c.digit) << (c.value ? c.value : "(unset)");
    }
    unsetenv("HALCYTE_TEST_DIGIT");

    setDeepNeeLevel(100);
    // A level above the ceiling is lowered to 7.
    EXPECT_EQ(deepNeeLevel(), 7u);
    setDeepNeeLevel(2);
    EXPECT_EQ(deepNeeLevel(), 2u);
    setMaxTextureSize(4096);
    EXPECT_EQ(currentMaxTextureSize(), 4096u);
    setMaxTextureSize(0);
}
