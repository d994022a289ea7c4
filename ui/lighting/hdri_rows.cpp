/*
 * Builds the HDRI buttons and label, runs their commands and keeps their texts in step with the
 * settings. buildHdriRows has to come first: it reads the stored settings, creates the controls
 * and registers refreshHdriPanel as the shared callback. Commands arrive as ids in
 * handleHdriCommand, which changes a setting or a live lighting value or starts a load, then
 * refreshes the texts. The window handles sit in one static record, where a zero load handle means
 * that the rows do not exist.
 */
#include "ui/lighting/hdri_rows.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/wl/file_dialog.h"
#include "storage/viewer_settings.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/environment_preparation.h"
#include "ui/lighting/hdri_settings.h"
#include "ui/owner_buttons.h"
#include "ui/themed_dialog/themed_file_dialog.h"

namespace environment_tab {

namespace lw = lighting::word;

namespace {

// Recent entry i has the id 883 + i, so the eighth one is 890. The color space id lies outside
// that run and needs its own test in handleHdriCommand.
constexpr int kLoad = 879, kRecent = 880, kFlip = 881, kClamp = 882, kRecentFirst = 883, kColourSpace = 7030;
constexpr std::size_t kRecentCount = 8;  // menu ids 883-890

struct HdriRows {
    wl::WindowHandle load = 0, recent = 0, flip = 0, clamp = 0, colourSpace = 0, label = 0;
};

HdriRows& rows() {
    static HdriRows r;
    return r;
}

const char* colourSpaceText(HdriColorSpace space) {
    switch (space) {
        case HdriColorSpace::raw: return "Color space:  Raw  \xE2\x96\xBE";
        case HdriColorSpace::srgb: return "Color space:  sRGB  \xE2\x96\xBE";
        default: return "Color space:  Auto  \xE2\x96\xBE";
    }
}

// The mode is held as a float, so it is rounded and then limited to 0 to 2: 1.6 gives 2, and so
// does 7. Without live lighting the result is 0, the HDRI mode.
int skyMode() {
    const LightingSettings* s = lighting();
    if (!s) return 0;
    return std::clamp(static_cast<int>(std::lround((*s)[lw::skyMode])), 0, 2);
}

// The sky mode is tested first, because in modes 1 and 2 the HDRI is not used even if a file is
// loaded. In mode 0 a missing scene comes next, then the loaded file's name, then the scene's own
// map.
std::string labelText() {
    switch (skyMode()) {
        case 1: return "Sky: Physical sun & sky (the HDRI is not used)";
        case 2: return "Sky: Color (the HDRI is not used)";
        default: break;
    }
    if (!lighting()) return "HDRI: none (open a scene)";
    if (!currentHdriPath().empty()) return "HDRI: " + std::filesystem::path(currentHdriPath()).filename().string();
    return "HDRI: from the scene";
}

bool chooseEnvironmentFile(std::string& path) {
    wl::OpenFileName dialog;
    dialog.owner = shellWindow();
    dialog.title = "Load environment";
    dialog.filters = {{"Environment image (*.hdr;*.exr;*.jpg;*.jpeg;*.png;*.tif;*.tiff)", "*.hdr;*.exr;*.jpg;*.jpeg;*.png;*.tif;*.tiff"},
                      {"All files (*.*)", "*.*"}};
    const HdriSettings& settings = hdriSettings();
    // The dialog starts in the folder of the most recent file; with an empty list the initial
    // folder stays unset.
    if (!settings.recent.empty()) dialog.initialDir = std::filesystem::path(settings.recent.front()).parent_path().string();
    dialog.flags = wl::OFN_FILEMUSTEXIST | wl::OFN_PATHMUSTEXIST;
    // On cancel or an empty name `path` keeps its old value, so callers must test the result
    // before they use it.
    if (!themedGetOpenFileName(dialog) || dialog.file.empty()) return false;
    path = dialog.file;
    return true;
}

// Clamp and color space act while a file is converted, so a new choice shows only after the
// current file is loaded again. With no current file the note tells the user when it will count.
void reloadCurrentOr(const char* note) {
    if (currentHdriPath().empty()) setStatus(note);
    else loadEnvironmentFile(currentHdriPath());
}

void colourSpaceCommand() {
    HdriSettings& settings = hdriSettings();
    // The enum value doubles as the menu index (automatic 0, raw 1, srgb 2), so the texts below
    // must stay in the order of HdriColorSpace.
    const int current = static_cast<int>(settings.colorSpace);
    const int chosen = showPopupChoices(shellWindow(), rows().colourSpace,
                                        {"Auto (sRGB for 8 / 16-bit, linear for HDR / EXR)", "Raw (values as stored)",
                                         "sRGB (decode the sRGB curve)"},
                                        current, 0);
    // A negative result means that nothing was picked. Picking the current entry again stops here
    // too, which saves a needless reload.
    if (chosen < 0 || chosen == current) return;
    settings.colorSpace = static_cast<HdriColorSpace>(chosen);
    storage::writeViewerSetting("hdriColorSpace", hdriColorSpaceName(settings.colorSpace));
    reloadCurrentOr("The color space applies to the next environment loaded with Load environment.");
}

void recentCommand() {
    const HdriSettings& settings = hdriSettings();
    if (settings.recent.empty()) return;
    const int chosen = showPopupMenuUnderButton(shellWindow(), rows().recent, settings.recent, -1, 0);
    // The pick is sent on as a command id: index 2 becomes 885, and handleHdriCommand turns that
    // back into entry 2.
    if (chosen >= 0) handleHdriCommand(kRecentFirst + chosen);
}

}  // namespace

void buildHdriRows(RolloutPanel& panel, std::size_t section) {
    loadHdriSettings();
    clearCurrentHdriPath();
    HdriRows& r = rows();
    r.load = createChildControl("BUTTON", "Load environment...", 0, 0, 0, 300, 30, kLoad);
    r.recent = createChildControl("BUTTON", "Recent environments \xE2\x96\xBE", 0, 0, 0, 300, 30, kRecent);
    r.flip = createChildControl("BUTTON", "[ ] Flip horizontally", 0, 0, 0, 300, 30, kFlip);
    r.clamp = createChildControl("BUTTON", "[ ] Clamp to 1", 0, 0, 0, 300, 30, kClamp);
    r.colourSpace = createChildControl("BUTTON", "Color space:  Auto  \xE2\x96\xBE", 0, 0, 0, 300, 30, kColourSpace);
    r.label = createChildControl("STATIC", "HDRI: from the scene", wl::SS_ENDELLIPSIS, 0, 0, 300, 22, 0);
    setTooltip(r.flip, "Mirror the environment left to right: the scene's HDRI, the host's or one loaded here. Instant; saved "
                       "with the project.");
    setTooltip(r.clamp, "Limit the HDRI's pixel values to 1 when it loads: removes the hard sun shadows of a very bright sun in "
                        "the image, keeps the sky's colors. Applies to the next loaded environment.");
    setTooltip(r.colourSpace, "How a loaded environment file is decoded. Auto: sRGB for 8 / 16-bit images (JPG, PNG, TIFF), "
                              "linear for HDR / EXR. Raw: the values as stored. sRGB: decode the sRGB curve (also for float "
                              "files).");
    for (wl::WindowHandle b : {r.load, r.recent, r.flip, r.clamp, r.colourSpace}) panel.attachControl(section, b, 32);
    panel.attachControl(section, r.label, 24);
    // Registered once the handles exist. The refresh that follows replaces the fixed starting
    // texts with ones that match the stored settings.
    hdriRowsRefresh() = refreshHdriPanel;
    refreshHdriPanel();
}

std::vector<wl::WindowHandle> hdriPanelControls() {
    const HdriRows& r = rows();
    if (!r.load) return {};
    return {r.load, r.recent, r.flip, r.clamp, r.colourSpace};
}

// Zeroing the record makes refreshHdriPanel return early. The shared callback becomes empty, and
// calling an empty std::function throws, so its users must test it first.
void forgetHdriRows() {
    rows() = HdriRows{};
    hdriRowsRefresh() = nullptr;
}

int handleHdriCommand(int id) {
    // Accepts 879 to 890 (883 + 8 - 1) and 7030. An id such as 891 gives 0, so the caller can tell
    // that it was not handled here.
    if ((id < kLoad || id > kRecentFirst + static_cast<int>(kRecentCount) - 1) && id != kColourSpace) return 0;
    const EnvironmentHost& host = environmentHost();
    // During a render the id counts as handled but changes nothing, so a click can neither alter
    // the lighting nor start a load.
    if (host.renderBusy && host.renderBusy()) return 1;
    HdriSettings& settings = hdriSettings();
    switch (id) {
        case kLoad: {
            std::string path;
            if (chooseEnvironmentFile(path)) loadEnvironmentFile(path);
            break;
        }
        case kRecent: recentCommand(); break;
        case kFlip:
            // Flip belongs to the live lighting, not to HdriSettings, so it needs no reload, and
            // without a scene the click changes nothing.
            if (LightingSettings* s = lighting()) {
                (*s)[lw::environmentFlip] = (*s)[lw::environmentFlip] < 0.5f ? 1.0f : 0.0f;
                // The new value is kept in the other sky modes as well, but has no visible effect
                // there, hence the message.
                if (skyMode() != 0) setStatus("Flip horizontally applies to an HDRI environment (Environment mode: HDRI texture).");
            }
            break;
        case kClamp:
            // Changed and stored before the reload, so that the reload works with the new value.
            settings.clamp = !settings.clamp;
            storage::writeViewerSetting("hdriClamp", settings.clamp ? "1" : "0");
            reloadCurrentOr("Clamp to 1 applies to the next loaded environment.");
            break;
        case kColourSpace: colourSpaceCommand(); break;
        default: {
            const std::size_t i = static_cast<std::size_t>(id - kRecentFirst);
            // An index past the end is ignored: with three entries, id 886 loads nothing. The path
            // is copied because addRecentHdri rearranges the list, and a reference into it would
            // not survive that.
            if (i < settings.recent.size()) loadEnvironmentFile(std::string(settings.recent[i]));
            break;
        }
    }
    refreshHdriPanel();
    return 1;
}

void refreshHdriPanel() {
    const HdriRows& r = rows();
    if (!r.load) return;
    const LightingSettings* s = lighting();
    const HdriSettings& settings = hdriSettings();
    // Uses the same 0.5 threshold as the flip command, so the tick and the next toggle agree.
    // Without a scene the box shows empty.
    setWindowTextIfChanged(r.flip, s && (*s)[lw::environmentFlip] >= 0.5f ? "[x] Flip horizontally" : "[ ] Flip horizontally");
    setWindowTextIfChanged(r.colourSpace, colourSpaceText(settings.colorSpace));
    setWindowTextIfChanged(r.clamp, settings.clamp ? "[x] Clamp to 1" : "[ ] Clamp to 1");
    setWindowTextIfChanged(r.load, environmentPreparationRunning() ? "Loading environment..." : "Load environment...");
    setWindowTextIfChanged(r.label, labelText().c_str());
    wl::enableWindow(r.recent, !settings.recent.empty());
}

}  // namespace environment_tab
