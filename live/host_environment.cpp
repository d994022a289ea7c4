/*
 * Works on a host's lighting delta as JSON text: reads it onto a copy of the settings, strips the
 * keys the studio keeps for itself, or looks for a sun position. The two functions that inspect
 * keys parse without exceptions, so malformed text counts as not being an object.
 */
#include "live/host_environment.h"

#include <array>
#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "storage/project_json.h"

namespace {

// The studio's own post-processing look: never taken from the host.
constexpr std::array<std::string_view, 14> kHostPostKeys{
    "exposure",        "exposureMode",       "physicalIso",     "physicalShutter",
    "physicalFNumber", "whiteBalanceEnabled", "whiteBalanceTemperature", "whiteBalanceTint",
    "vignetteAmount",  "filmicEnabled",      "tonemapCurve",    "highlightBurn",
    "contrast",        "saturation"};

bool isHostPostKey(std::string_view name) {
    for (std::string_view key : kHostPostKeys)
        if (key == name) return true;
    return false;
}

}  // namespace

LightingSettings lightingWithHostDelta(std::string_view delta, const LightingSettings& live) {
    // Reading into a copy leaves the live settings untouched when the reader throws halfway.
    LightingSettings copy = live;
    storage::readLightingJson(delta, copy);
    return copy;
}

std::string dropHostPostKeys(std::string_view delta) {
    nlohmann::ordered_json object = nlohmann::ordered_json::parse(delta, nullptr, false);
    if (!object.is_object()) return std::string(delta);
    std::string removed;
    // Names are only collected here and erased afterwards, since erasing would invalidate the
    // running iteration.
    for (const auto& [name, value] : object.items())
        if (isHostPostKey(name)) removed += (removed.empty() ? "" : ",") + name;
    // With nothing to drop, the text returns byte for byte; otherwise it is written anew, with the
    // remaining keys in the host's order.
    if (removed.empty()) return std::string(delta);
    for (std::string_view key : kHostPostKeys) object.erase(std::string(key));
    log_stream::writeLine("LIVE HOST POST kept in Halcyte keys=" + removed);
    return object.dump();
}

bool hostDeltaPlacesSun(std::string_view delta) {
    const nlohmann::json object = nlohmann::json::parse(delta, nullptr, false);
    return object.is_object() && (object.contains("sunAzimuth") || object.contains("sunElevation"));
}
