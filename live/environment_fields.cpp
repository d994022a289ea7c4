/*
 * Answers whether a name is on a fixed list of environment and look values, using a hash set built
 * from that list.
 */
#include "live/environment_fields.h"

#include <array>
#include <string_view>
#include <unordered_set>

namespace {

// The stated size must match the list: more names do not compile, while fewer leave empty entries
// at the end, which would make the empty name accepted.
constexpr std::array<std::string_view, 62> kEnvironmentFields{
    "environmentIntensity", "environmentRotation", "sunIntensity", "sunAzimuth", "sunElevation", "sunRadius",
    "skyMode", "skyTurbidity", "skyGroundAlbedo", "skyColorRed", "skyColorGreen", "skyColorBlue",
    "backgroundOverride", "backgroundIntensity", "backgroundRed", "backgroundGreen", "backgroundBlue",
    "whiteBalanceEnabled", "whiteBalanceTemperature", "whiteBalanceTint", "exposure", "temperature",
    "dofEnabled", "dofFStop", "dofFocusDistance", "dofBlades", "dofRotation", "vignetteAmount",
    "physicalSunSky", "filmicEnabled", "tonemapCurve", "fogEnabled", "fogDistance", "fogColorRed",
    "fogColorGreen", "fogColorBlue", "fogAnisotropy", "fogHeight", "fogFalloff", "fogStart", "fogLights",
    "fogMultiple", "fogBoxMinX", "fogBoxMinY", "fogBoxMinZ", "fogBoxMaxX", "fogBoxMaxY", "fogBoxMaxZ",
    "aerialEnabled", "aerialVisibility", "aerialHeight", "aerialInscatter", "giEnvironmentScale",
    "giEnvironmentSaturation", "domeFiniteRadius", "domeFiniteCameraHeight", "domeFiniteGroundZ",
    "domeFiniteBlend", "domeFiniteCentreX", "domeFiniteCentreY", "skyModel", "sunColorMode"};

}  // namespace

bool isEnvironmentField(std::string_view name) {
    // Built once on the first call, and that first use is thread-safe. The set holds views, which
    // stay valid because they point at string literals.
    static const std::unordered_set<std::string_view> fields(kEnvironmentFields.begin(), kEnvironmentFields.end());
    return fields.contains(name);
}
