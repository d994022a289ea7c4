#include "app/process/switches.h"
#include "denoise/oidn_prestart.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(OidnPrestart, SwitchBeginsWithOneOrFallsBackToTheDefault) {
    struct Case { const char* value; bool whenDefaultOff; bool whenDefaultOn; };
    const Case cases[] = {
        {nullptr, false, true}, {"1", true, true}, {"1yes", true, true}, {"0", false, false}, {"", false, false},
        {"yes", false, false},
    };
    for (const Case& c : cases) {
        if (c.value) setenv("HALCYTE_OIDN_PRESTART", c.value, 1);
        else unsetenv("HALCYTE_OIDN_PRESTART");
        switches::resetForTests();
        EXPECT_EQ(oidnPrestartEnabled(false), c.whenDefaultOff) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(oidnPrestartEnabled(true), c.whenDefaultOn) << (c.value ? c.value : "(unset)");
    }
    unsetenv("HALCYTE_OIDN_PRESTART");
    switches::resetForTests();
    EXPECT_EQ(oidnExitGuard(3), 3);
}
