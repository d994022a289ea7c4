/*
 * Turns the switch's text into a mode number and keeps it in a function-local static, which C++
 * initialises once even when threads race.
 */
#include "live/ingest/direct_mode.h"

#include <cstring>
#include <optional>
#include <string>

#include "app/process/switches.h"

int liveDirectModeFromValue(const char* value) {
    if (value == nullptr || value[0] == '\0') return 3;
    // Exactly one digit passes, so "03" gives 0.
    if (std::strlen(value) == 1 && value[0] >= '1' && value[0] <= '3') return value[0] - '0';
    return 0;
}

int liveDirectMode() {
    static const int mode = [] {
        const std::optional<std::string> value = switches::text("HALCYTE_LIVE_DIRECT");
        return liveDirectModeFromValue(value ? value->c_str() : nullptr);
    }();
    return mode;
}
