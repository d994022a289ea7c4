/*
 * Turns the post panel's command ids into changes of the live settings, menus and file choices.
 * handlePostPanelCommand asks handlePostModeCommand first and looks at its own ids only when that
 * returns 0. Both answer 0 for an id they do not handle or when there are no settings, 1 when the
 * command was carried out, and 2 when a menu or dialog was dismissed or a file failed, with the
 * settings as they were. Loaders register a file before they store its index, so a failure keeps
 * the earlier one.
 */
#include <optional>
#include <string>

#include "app/process/log_stream.h"
#include "app/records/post_file_lists.h"
#include "platform/wl/file_dialog.h"
#include "platform/wl/menu.h"
#include "renderer/post/cube_lut.h"
#include "ui/lighting/background_section.h"
#include "ui/owner_buttons.h"
#include "ui/states/post/curve_editor.h"
#include "ui/states/post/curve_points.h"
#include "ui/states/post/grading.h"
#include "ui/states/post/post_host.h"
#include "ui/states/post/post_panel.h"
#include "ui/states/post/post_texts.h"
#include "ui/states/post/white_balance.h"
#include "ui/states/undo_brackets.h"
#include "ui/themed_menu.h"

namespace post_panel {

namespace lw = lighting::word;

namespace {

wl::WindowHandle shellWindow() { return postHost().shellWindow ? postHost().shellWindow() : 0; }

// 0.5 divides off from on, and the result is exactly 0 or 1: 0.7 becomes 0, 0.3 becomes 1.
void toggle(float& word) { word = word >= 0.5f ? 0.0f : 1.0f; }

// The chosen id of a themed menu at the bottom-left of a button; 0 when dismissed.
std::uint32_t menuUnder(wl::MenuHandle menu, wl::WindowHandle button) {
    wl::Rect r{};
    wl::getWindowRect(button, r);
    // TPM_RETURNCMD hands back the chosen id instead of sending a command. The menu is destroyed
    // here either way, so callers must not use it afterwards.
    const std::uint32_t id = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, r.left, r.bottom, 0, shellWindow());
    wl::destroyMenu(menu);
    return id;
}

// A choice among constant texts under a button: the position, -1 when dismissed.
int choose(wl::WindowHandle button, std::initializer_list<const char*> texts, int current) {
    return showPopupChoices(shellWindow(), button, texts, current, 0);
}

std::optional<std::string> chooseFile(const char* filter, const char* patterns, const char* extension) {
    wl::OpenFileName dialog;
    dialog.owner = shellWindow();
    dialog.filters = {{filter, patterns}};
    dialog.defaultExtension = extension;
    dialog.flags = wl::OFN_FILEMUSTEXIST | wl::OFN_PATHMUSTEXIST;
    // Cancelling and an empty name both give nullopt, which callers treat as nothing chosen.
    if (!wl::getOpenFileName(dialog) || dialog.file.empty()) return std::nullopt;
    return dialog.file;
}

// The first string is shown, the second filters; a new format belongs in both. The image loaders
// still test the extension after the choice.
constexpr const char* kImageFilter = "Images (*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.bmp;*.exr;*.hdr)";
constexpr const char* kImagePatterns = "*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.bmp;*.exr;*.hdr";

int showLookMenu(LightingSettings& s) {
    wl::MenuHandle menu = wl::createPopupMenu();
    if (!menu) return 2;
    const int current = identifyLook(s);
    // Ids are the index plus 1, because 0 stands for a dismissed menu. A custom grade has current
    // -1, so no entry is checked.
    for (int i = 0; i < 5; ++i)
        wl::appendMenu(menu, wl::MF_STRING | (i == current ? wl::MF_CHECKED : 0u), static_cast<std::uintptr_t>(i + 1),
                       kBuiltinLooks[static_cast<std::size_t>(i)].name);
    const std::uint32_t id = menuUnder(menu, postPanel().lookButton);
    if (id < 1 || id > 5) return 2;
    const int index = static_cast<int>(id) - 1;
    const std::string name = kBuiltinLooks[static_cast<std::size_t>(index)].name;
    // Opened only after a look is chosen, so a dismissed menu leaves no undo step. The catch and
    // the normal path each close it.
    beginUndoStep(("Look: " + name).c_str(), false, 0);
    try {
        applyLook(s, postHost().looksFolder ? postHost().looksFolder() : looksAssetsFolder(), index);
    } catch (const std::exception& e) {
        endUndoStep();
        setStatus(std::string("Look not applied: ") + e.what());
        return 2;
    }
    refreshLabels();
    endUndoStep();
    setStatus("Look applied: " + name + " (Ctrl+Z undoes it).");
    log_stream::writeLine("POST LOOK " + std::to_string(index));
    return 1;
}

int loadLutFile(LightingSettings& s) {
    const std::optional<std::string> path = chooseFile("LUT (*.cube, 1D or 3D)", "*.cube", "cube");
    if (!path) return 2;
    try {
        // Parsing comes first: it throws on a bad file before lutPath is written, and it gives the
        // size for the status text, such as 1D with 1024 entries.
        const CubeLut lut = parseCubeLut(*path);
        s[lw::lutPath] = render_output::registerLutFile(*path);
        const std::string size = std::to_string(lut.size);
        setStatus("LUT loaded: " + fileNameOf(*path) +
                  (lut.dimensions == 1 ? " (1D, " + size + " entries)" : " (" + size + "\xC2\xB3)"));
    } catch (const std::exception& e) {
        setStatus(std::string("LUT not loaded: ") + e.what());
        return 2;
    }
    return 1;
}

int loadLensDirtImage(LightingSettings& s) {
    const std::optional<std::string> path = chooseFile(kImageFilter, kImagePatterns, "");
    if (!path) return 2;
    // Tested before registering, so a file with another extension is turned away without being
    // registered.
    if (!environment_tab::hasSupportedImageExtension(*path)) {
        setStatus("Lens dirt: unsupported image format.");
        return 2;
    }
    try {
        s[lw::lensDirtPath] = render_output::registerBackplateFile(*path);
    } catch (const std::exception& e) {
        setStatus(std::string("Lens dirt image not loaded: ") + e.what());
        return 2;
    }
    setStatus("Lens dirt image: " + fileNameOf(*path) + " (shows where bloom / glare fall).");
    return 1;
}

int showObstacleMenu(LightingSettings& s) {
    wl::MenuHandle menu = wl::createPopupMenu();
    if (!menu) return 2;
    const int k = nearWord(s[lw::glareObstacle], 0, 4);
    for (int i = 0; i < 4; ++i)
        wl::appendMenu(menu, wl::MF_STRING | (k == i ? wl::MF_CHECKED : 0u), static_cast<std::uintptr_t>(i + 1), kObstacleNames[i]);
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    const std::string image = render_output::backplateFileForIndex(s[lw::glareObstaclePath]).string();
    // Ids 1..5 map to obstacle values 0..4. The image entry, id 5, appears only while a file is
    // registered; without it value 4 leaves nothing checked.
    if (!image.empty()) wl::appendMenu(menu, wl::MF_STRING | (k == 4 ? wl::MF_CHECKED : 0u), 5, "Image: " + fileNameOf(image));
    wl::appendMenu(menu, wl::MF_STRING, 100, "Load obstacle image...");
    const std::uint32_t id = menuUnder(menu, postPanel().obstacleButton);
    if (id >= 1 && id <= 5) {
        s[lw::glareObstacle] = static_cast<float>(id - 1);
        return 1;
    }
    // 100 is kept apart from the value ids, since loading needs a dialog before anything is
    // stored.
    if (id != 100) return 2;
    const std::optional<std::string> path = chooseFile(kImageFilter, kImagePatterns, "");
    if (!path) return 2;
    if (!environment_tab::hasSupportedImageExtension(*path)) {
        setStatus("Glare obstacle: unsupported image format.");
        return 2;
    }
    try {
        s[lw::glareObstaclePath] = render_output::registerBackplateFile(*path);
    } catch (const std::exception& e) {
        setStatus(std::string("Glare obstacle image not loaded: ") + e.what());
        return 2;
    }
    // Set last: the image must be registered before value 4 selects it, and a failed load keeps
    // the earlier obstacle.
    s[lw::glareObstacle] = 4;
    setStatus("Glare obstacle image: " + fileNameOf(*path) + " (white = clear, black = blocked; it shapes the diffraction glare).");
    return 1;
}

// The band is the panel's own state and not a settings word, so no LightingSettings is passed in.
int bandMenu() {
    PostPanelControls& c = postPanel();
    wl::MenuHandle menu = wl::createPopupMenu();
    if (!menu) return 2;
    for (int i = 0; i < 8; ++i)
        wl::appendMenu(menu, wl::MF_STRING | (c.mixerBand == i ? wl::MF_CHECKED : 0u), static_cast<std::uintptr_t>(i + 1), kBandNames[i]);
    const std::uint32_t id = menuUnder(menu, c.bandButton);
    if (id < 1 || id > 8) return 2;
    setMixerBand(static_cast<int>(id) - 1);
    return 1;
}

}  // namespace

int handlePostModeCommand(int id) {
    LightingSettings* s = lighting();
    if (!s) return 0;
    PostPanelControls& c = postPanel();
    int choice = -1;
    switch (id) {
    case 2900: return showLookMenu(*s);
    case 2901:
        // The chosen position is stored as the word's value, so the order of the texts matters:
        // Log is third and stores 2. Reordering them would change what a stored value means.
        choice = choose(c.lutInputButton, {"sRGB (display)", "Linear (display-linear)", "Log (ACEScct, replaces the tone curve)"},
                        nearWord((*s)[lw::lutInputSpace], 0, 2));
        if (choice < 0) return 2;
        (*s)[lw::lutInputSpace] = static_cast<float>(choice);
        return 1;
    case 2902:
        choice = choose(c.bloomModeButton, {"Classic (threshold)", "Physical (energy-conserving, no threshold)"},
                        (*s)[lw::bloomMode] >= 0.5f ? 1 : 0);
        if (choice < 0) return 2;
        (*s)[lw::bloomMode] = static_cast<float>(choice);
        return 1;
    case 2903:
        choice = choose(c.glareModeButton, {"Streaks (classic)", "Aperture spikes (legacy)", "Lens (physical diffraction)"},
                        nearWord((*s)[lw::glareMode], 0, 2));
        if (choice < 0) return 2;
        (*s)[lw::glareMode] = static_cast<float>(choice);
        return 1;
    case 2904: return bandMenu();
    case 2905: return loadLensDirtImage(*s);
    // Drops only the image's index; the dirt intensity stays.
    case 2906: (*s)[lw::lensDirtPath] = 0; return 1;
    case 2907: resetColorGrade(*s); return 1;
    case 4501: return showObstacleMenu(*s);
    case 6900:
        // The channel lives in the curve editor, which 6901 also asks, so that reset hits the
        // channel shown.
        choice = choose(c.channelButton, {"RGB", "Red", "Green", "Blue"}, curveChannel());
        if (choice < 0) return 2;
        setCurveChannel(choice);
        return 1;
    case 6901: resetCurveChannel(*s, curveChannel()); return 1;
    case 6902:
        for (int channel = 0; channel < 4; ++channel) resetCurveChannel(*s, channel);
        return 1;
    default: return 0;
    }
}

int handlePostPanelCommand(int id) {
    // An answer of 1 or 2 ends the search here, so an id used in both switches would never reach
    // the one below.
    if (const int handled = handlePostModeCommand(id)) return handled;
    LightingSettings* s = lighting();
    if (!s) return 0;
    const PostHost& h = postHost();
    switch (id) {
    case 135: toggle((*s)[lw::filmicEnabled]); return 1;
    case 136: resetColorCorrections(*s); return 1;
    case 137: toggle((*s)[lw::whiteBalanceEnabled]); return 1;
    case 150: toggle((*s)[lw::bloomEnabled]); return 1;
    case 151: toggle((*s)[lw::glareEnabled]); return 1;
    case 155: {
        // Auto exposure is held by the host, not by a settings word. Without a callback to ask, it
        // counts as off and `on` becomes true.
        const bool on = !(h.autoExposure && h.autoExposure());
        if (h.setAutoExposure) h.setAutoExposure(on);
        setStatus(on ? "Auto exposure on: the Exposure slider is the compensation (EV) on top of the metered exposure."
                     : "Auto exposure off: the Exposure slider sets the exposure directly.");
        return 1;
    }
    case 1710: {
        const int choice = choose(postPanel().tonemapButton, {"ACES fit (classic)", "Hable filmic", "AgX"},
                                  nearWord((*s)[lw::tonemapCurve], 0, 2));
        if (choice < 0) return 2;
        (*s)[lw::tonemapCurve] = static_cast<float>(choice);
        return 1;
    }
    case 1711: return loadLutFile(*s);
    // Only the index goes to 0; intensity and input space keep their values for the next LUT.
    case 1712: (*s)[lw::lutPath] = 0; return 1;
    // Picking is a mode, so a second press while it runs ends it.
    case 1775: setWhiteBalancePicking(!whiteBalancePicking()); return 1;
    default: return 0;
    }
}

}  // namespace post_panel
