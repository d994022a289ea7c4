#pragma once
// The viewport's colour-correction switch (the CC button): switched off, the grading words
// of the live lighting take their defaults (and the lens and bloom switches 0) until it is
// switched on again, which brings the user's grading back. Every copy of the live lighting
// that leaves the viewport takes the user's grading, not the bypass.

#include "app/records/lighting_settings.h"

namespace studio {

// The 127 grading words, in index order.
const std::array<int, 127>& colourCorrectionWords();
bool colorCorrectionOff();
// Switches colour correction on or off for the live lighting (nothing when unchanged).
void setColorCorrectionEnabled(bool enabled);
// `source` as it leaves the viewport: while colour correction is off, its grading words
// come from the saved grading.
void copyLightingSettingsForSave(LightingSettings& destination, const LightingSettings& source);
// Forgets the switch (a new shell starts with colour correction on).
void resetColorCorrection();

}  // namespace studio
