#pragma once
// The scene kind (interior or exterior) and the daylight balance that goes with it: a
// physical sky seen from inside needs no correction, seen outdoors it is brought down to the
// reference exposure; an HDRI or a sky in viewer units gets a small fixed correction.

#include <string>

#include "app/records/lighting_settings.h"

namespace environment_tab {

// The default daylight balance (EV) of the settings for the scene kind.
float daylightBalanceEv(const LightingSettings& settings, bool interior);
// The status line after the kind changed (`detected`: by the probe, not chosen).
std::string sceneKindStatusText(bool interior, bool detected, float balance);
// Sets the kind of `settings`' scene and its daylight balance to the default; says so in the
// status line and the log ("SCENE KIND set interior="), and repaints the tab's balance row
// and scene button when they exist.
void setSceneKind(LightingSettings& settings, bool& interiorScene, bool interior, bool detected);

// A mode or count word read as a whole number: clamped to 0 .. `highest`, then rounded
// (halves away from zero).
int wholeWord(float word, int highest);

}  // namespace environment_tab
