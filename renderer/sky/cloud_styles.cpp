/*
 * Holds the table of ready-made cloud layers, finds an entry by name and copies its values into
 * the lighting settings.
 */
#include "renderer/sky/cloud_styles.h"

#include "app/records/lighting_settings.h"
#include "platform/os/ascii_text.h"
#include "renderer/sky/presets.h"

namespace sky {

// Entries fill CloudStyle by position, so reordering its fields would shift these numbers into
// other ones; an entry's place here is the index the lookup returns.
const std::array<CloudStyle, 5> kCloudStyles = {{
    {"Fair-weather cumulus", 0.3f, 0.5f, 0.4f, 0.1f, 1500, 1300, 2, 1, 1},
    {"Overcast", 1, 0.9f, 0.65f, 0, 900, 1600, 3, 0.3f, 3},
    {"High cirrus", 0.06f, 0.5f, 0.45f, 0.85f, 1600, 1100, 2, 1, 1},
    {"Sunset", 0.32f, 0.5f, 0.5f, 0.6f, 2200, 900, 2.5f, 0.6f, 1},
    {"Stratocumulus", 0.62f, 0.6f, 0.5f, 0.15f, 1300, 900, 2.5f, 0.55f, 1},
}};

int cloudStyleIndexByName(std::string_view name) {
    const std::string lower = ascii_text::toLower(name);
    // Both sides are lowered, so "OVERCAST" finds entry 1.
    for (std::size_t i = 0; i < kCloudStyles.size(); ++i)
        if (ascii_text::toLower(kCloudStyles[i].name) == lower) return static_cast<int>(i);
    return -1;
}

void applyCloudStyle(const CloudStyle& c, LightingSettings& s) {
    namespace lw = lighting::word;
    s[lw::cloudsEnabled] = 1;
    s[lw::skyMode] = 1;
    s[lw::cloudCoverage] = c.coverage;
    s[lw::cloudDensity] = c.density;
    s[lw::cloudSoftness] = c.softness;
    s[lw::cloudCirrus] = c.cirrus;
    s[lw::cloudAltitude] = c.height;
    s[lw::cloudThickness] = c.thickness;
    s[lw::cloudScale] = c.scale;
    // Flags and type share one word and are written together; Overcast packs flags 3 with type
    // 0.3.
    s[lw::cloudShadows] = packModeCode(c.flags, c.type);
}

}  // namespace sky
