/*
 * Holds the preset table and finds a row by scanning its short names in order; the result is a row
 * index, so reordering rows changes what a kept index means.
 */
#include "app/records/aspect_presets.h"

#include "platform/os/text_case.h"

// "21:9" is the 2560 x 1080 cinema ratio 64/27, not 7/3.
const std::array<AspectPreset, 11> aspectPresets = {{
    {"custom", "Custom", 0.0, 0, 0},
    {"16:9", "16:9  (HD, UHD)", 16.0 / 9.0, 1920, 1080},
    {"4:3", "4:3", 4.0 / 3.0, 1600, 1200},
    {"3:2", "3:2  (35 mm photo)", 1.5, 1800, 1200},
    {"1:1", "1:1  (square)", 1.0, 1600, 1600},
    {"21:9", "21:9  (ultra-wide)", 64.0 / 27.0, 2560, 1080},
    {"9:16", "9:16  (portrait video)", 0.5625, 1080, 1920},
    {"4:5", "4:5  (portrait social)", 0.8, 1080, 1350},
    {"2:3", "2:3  (portrait photo)", 2.0 / 3.0, 1200, 1800},
    {"A-landscape", "A-series landscape  (\xE2\x88\x9A" "2 : 1)", 1.4142135623730951, 3508, 2480},
    {"A-portrait", "A-series portrait  (1 : \xE2\x88\x9A" "2)", 0.7071067811865475, 2480, 3508},
}};

int aspectPresetByKey(std::string_view key) {
    for (std::size_t i = 0; i < aspectPresets.size(); ++i) {
        if (text_case::equalsIgnoringCase(key, aspectPresets[i].shortName)) return static_cast<int>(i);
    }
    // An unknown key gives the same answer as "custom", so callers cannot tell them apart:
    // "a-PORTRAIT" gives 10, "5:4" gives 0.
    return 0;
}
