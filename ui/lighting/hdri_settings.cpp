/*
 * Holds the HDRI choices and the recent list in one static record. loadHdriSettings fills it from
 * the viewer settings, and addRecentHdri reorders the list and saves it at once. The panel's
 * refresh callback is shared from here too.
 */
#include "ui/lighting/hdri_settings.h"

#include "platform/os/text_case.h"
#include "storage/viewer_settings.h"

namespace environment_tab {

namespace {

constexpr std::size_t kRecentCount = 8;

}  // namespace

HdriSettings& hdriSettings() {
    static HdriSettings settings;
    return settings;
}

void loadHdriSettings() {
    HdriSettings& settings = hdriSettings();
    settings.recent.clear();
    // Empty slots are skipped, so gaps close: with slot 2 empty, slot 3 becomes the second entry.
    for (std::size_t i = 1; i <= kRecentCount; ++i) {
        std::string value = storage::readViewerSetting("recentHdri" + std::to_string(i), "");
        if (!value.empty()) settings.recent.push_back(std::move(value));
    }
    settings.clamp = storage::readViewerSetting("hdriClamp", "0") == "1";
    const std::string space = storage::readViewerSetting("hdriColorSpace", "auto");
    // An unknown word falls back to automatic.
    settings.colorSpace = space == "raw" ? HdriColorSpace::raw : space == "srgb" ? HdriColorSpace::srgb : HdriColorSpace::automatic;
}

void saveRecentHdris() {
    const HdriSettings& settings = hdriSettings();
    // Writes all eight slots, unused ones as empty text, so that dropped entries do not come back
    // at the next load.
    for (std::size_t i = 0; i < kRecentCount; ++i)
        storage::writeViewerSetting("recentHdri" + std::to_string(i + 1), i < settings.recent.size() ? settings.recent[i] : "");
}

void addRecentHdri(const std::string& path) {
    std::vector<std::string>& recent = hdriSettings().recent;
    // Erasing first moves a known path to the front instead of listing it twice. `path` must not
    // refer to an element of this list.
    std::erase_if(recent, [&](const std::string& p) { return text_case::equalsIgnoringCase(p, path); });
    recent.insert(recent.begin(), path);
    if (recent.size() > kRecentCount) recent.resize(kRecentCount);
    saveRecentHdris();
}

std::function<void()>& hdriRowsRefresh() {
    static std::function<void()> refresh;
    return refresh;
}

const char* hdriColorSpaceName(HdriColorSpace space) {
    switch (space) {
        case HdriColorSpace::raw: return "raw";
        case HdriColorSpace::srgb: return "srgb";
        default: return "auto";
    }
}

}  // namespace environment_tab
