#pragma once
// The environment values a Live Link update carries: a JSON object of lighting keys with the
// host's new values. The studio keeps its own post-processing look.

#include <string>
#include <string_view>

#include "app/records/lighting_settings.h"

// A copy of `live` with the delta read onto it; throws what the lighting reader refuses.
// The update's check step runs it so a bad delta is refused before anything changes.
LightingSettings lightingWithHostDelta(std::string_view delta, const LightingSettings& live);

// The delta places the sun by hand: it has "sunAzimuth" or "sunElevation" (false for text
// that is not a JSON object).
bool hostDeltaPlacesSun(std::string_view delta);

// The delta without the keys of the studio's post-processing look (exposure, white balance,
// vignette, tone curve, grading); logs "LIVE HOST POST kept in Halcyte keys=" with the keys
// it took out. Text that is not a JSON object comes back unchanged.
std::string dropHostPostKeys(std::string_view delta);
