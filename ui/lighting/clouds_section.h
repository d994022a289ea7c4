#pragma once
// The Clouds section: clouds on and off (1881), a new variety (1882), the two cloud flags
// packed with the cloud type in one word (1883, 1884), the ready-made styles (1885), the Type
// row's rule and the section's texts.

#include "app/records/lighting_settings.h"
#include "platform/wl/window.h"

namespace environment_tab {

// The two flags (bit 0 shadow the sun, bit 1 the sun may be covered) and the type (0 stratus
// .. 1 cumulus) of the cloud shadows word.
struct CloudFlagsAndType {
    int flags = 1;
    float type = 1;
};
CloudFlagsAndType readCloudShadows(float word);
float writeCloudShadows(int flags, float type);

// The first style the clouds equal (0 .. 4), -1 for Custom.
int cloudStyleIndex(const LightingSettings& settings);
// The variety after "New variety".
float nextCloudVariety(float seed);

int cloudsCommand();
int newVarietyCommand();
int cloudFlagCommand(int flag);
int cloudStyleCommand();

// Writes the cloud shadows word from the Type row when `row` is that row.
void onCloudTypeRowChanged(wl::WindowHandle row);
// The cloud type value from the settings (when the tab is built or rebound).
void loadCloudTypeValue();
// Step 7 of the tab's refresh.
void refreshCloudTexts();

}  // namespace environment_tab
