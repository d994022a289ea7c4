#pragma once
// The output aspect presets every output-size control and the project share: row 0 is
// "custom" (no ratio, no size), rows 1..10 a named ratio with a representative size. The
// project stores a preset by its key.

#include <array>
#include <cstdint>
#include <string_view>

struct AspectPreset {
    const char* shortName;  // the key stored in projects ("16:9", "A-landscape")
    const char* longName;   // the menu label
    double aspect;          // width / height; 0 for "custom"
    std::uint32_t width, height;
};
extern const std::array<AspectPreset, 11> aspectPresets;

// The index of the first preset whose key equals the text without regard to letter case;
// 0 ("custom") when none does.
int aspectPresetByKey(std::string_view key);
