/*
 * Holds the viewport's denoiser mode and DLSS level in one static State and turns command ids into
 * changes of that state, of the shell's settings and of the status line. The bar's denoiser menu
 * sends its pick back to the shell window as a command id, and denoiserCommand acts on such ids
 * through chooseMode and chooseLevel. dlssDenoiserActive decides which of the two upscaling scales
 * a button or menu shows, while chooseLevel and the NRD commands keep both scales in step. The
 * text functions derive captions from the current state without changing it, and the refresh
 * functions copy them into the controls.
 */
#include "ui/render/denoiser_controls.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "denoise/dlss_rr_viewport.h"
#include "denoise/viewport_denoiser_choice.h"
#include "platform/wl/menu.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window_manager.h"
#include "ui/owner_buttons.h"
#include "ui/render/interactive_resolution.h"
#include "ui/render/render_quality.h"
#include "ui/render/render_settings_host.h"
#include "ui/render/settings_panel_rows.h"
#include "ui/render/viewport_toggles.h"
#include "ui/shell_services.h"
#include "ui/states/post/popup_helpers.h"
#include "ui/themed_menu.h"

namespace render_settings {
namespace {

// The position in this table is the level number: command 1410 + i, the NRD mapping and the value
// given to setViewportDenoiserChoice all depend on it, so the rows must keep their order.
constexpr DlssLevel kLevels[5] = {{"Off (1X, DLAA)", "Off", "native size (DLAA)"},
                                  {"Quality (2.25X)", "Quality", "1/1.5 per axis"},
                                  {"Balanced (3X)", "Balanced", "1/1.72 per axis"},
                                  {"Performance (4X)", "Performance", "1/2 per axis"},
                                  {"Ultra Performance (9X)", "Ultra Performance", "1/3 per axis"}};
// The index is the NRD performance mode and also the offset from command 542.
constexpr const char* kNrdModes[3] = {"Off (1X)", "2X  (71 % per axis while moving)", "4X  (50 % per axis while moving)"};

struct State {
    int mode = 0, level = 1;
    // While empty, dlssState asks the real probe. Any value set here replaces it, -1 and 0
    // included.
    std::optional<int> dlssForTests;
    // These are 0 until the build functions fill them, and 0 again after forgetDenoiserControls.
    wl::WindowHandle denoiserRow = 0, dlssRow = 0, nrdUpscalerRow = 0;
};
State& state() {
    static State s;
    return s;
}

// The host's callback may be unset; the result is then 0, which the layout and menu code filter
// out with exists.
wl::WindowHandle barDenoiser() { return host().denoiserButton ? host().denoiserButton() : 0; }
wl::WindowHandle barUpscaling() { return host().upscalingButton ? host().upscalingButton() : 0; }

// The shell hands out a pointer to its own setting. Where there is none, the mode reads as 0 (off)
// and setNrdMode does nothing.
int nrdMode() {
    const ShellSettings s = shellSettings();
    return s.nrdPerformanceMode ? *s.nrdPerformanceMode : 0;
}
void setNrdMode(int mode) {
    if (int* m = shellSettings().nrdPerformanceMode) *m = mode;
}

// Choices travel through the shell's command handling, so they pass the same busy checks as any
// other source of that id. Without a shell window the choice is dropped.
void sendCommand(int id) {
    if (const wl::WindowHandle shell = shellWindow()) wl::sendMessage(shell, wl::WM_COMMAND, static_cast<std::uintptr_t>(id), 0);
}

void showDenoiserMenu() {
    const ShellSettings settings = shellSettings();
    const bool on = settings.viewportDenoiser && *settings.viewportDenoiser;
    const State& s = state();
    // Entries are greyed for 0 only. At -1 the probe has no answer yet, so DLSS stays selectable.
    const int probe = dlssState();
    wl::MenuHandle menu = wl::createPopupMenu();
    if (!menu) return;
    wl::appendMenu(menu, wl::MF_STRING | (on ? wl::MF_CHECKED : 0u), 541, "Denoiser\tV");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING | wl::MF_GRAYED, 0, "NRD RELAX + temporal resolve (experimental)");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING | (s.mode == 0 ? wl::MF_CHECKED : 0u), 1401, "Auto (DLSS-RR on NVIDIA RTX, else NRD)");
    wl::appendMenu(menu, wl::MF_STRING | (s.mode == 1 ? wl::MF_CHECKED : 0u) | (probe == 0 ? wl::MF_GRAYED : 0u), 1402,
                   "DLSS Ray Reconstruction");
    wl::appendMenu(menu, wl::MF_STRING | (s.mode == 2 ? wl::MF_CHECKED : 0u), 1403, "NRD RELAX");
    wl::MenuHandle levels = wl::createPopupMenu();
    // The submenu uses the command ids that denoiserCommand maps back to a level: 1410 is Off,
    // 1414 is Ultra Performance.
    for (int i = 0; i < 5; ++i)
        wl::appendMenu(levels, wl::MF_STRING | (s.level == i ? wl::MF_CHECKED : 0u), static_cast<std::uintptr_t>(1410 + i),
                       std::string(kLevels[i].menuName) + "\t" + kLevels[i].traced);
    wl::appendMenu(menu, wl::MF_POPUP | (probe == 0 ? wl::MF_GRAYED : 0u), reinterpret_cast<std::uintptr_t>(levels), "DLSS upscaling");
    if (probe == 0) wl::appendMenu(menu, wl::MF_STRING | wl::MF_GRAYED, 0, dlssRayReconstructionStatusText());
    // The menu opens at the lower left corner of the bar button. If there is no button the
    // rectangle stays zero and the menu opens at 0, 0.
    wl::Rect r{};
    if (exists(barDenoiser())) wl::getWindowRect(barDenoiser(), r);
    // TPM_RETURNCMD makes the call return the picked id instead of sending it. A result of 0 means
    // nothing was picked, which is why the separators and information lines can share id 0.
    const std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, r.left, r.bottom, 0, shellWindow());
    wl::destroyMenu(menu);
    if (chosen) sendCommand(static_cast<int>(chosen));
}

// Offers whichever scale is in force: the five DLSS levels while DLSS is active, otherwise the
// three NRD modes. The ids differ, so a pick reaches the matching branch of denoiserCommand.
void showUpscalingMenu() {
    std::vector<MenuItem> items;
    if (dlssDenoiserActive()) {
        for (int i = 0; i < 5; ++i) items.push_back({1410 + i, kLevels[i].label, state().level == i});
        // Frame generation items follow when the system offers them.
        if (frameGenerationSupported() > 1) {
            const FrameGenerationMode& mode = frameGenerationSettings();
            const std::int32_t supported = frameGenerationSupported();
            items.push_back({0, "", false, false, true});
            items.push_back({0, "Frame generation (DLSS)", false, true});
            // A multiplier above what the system supports ticks the highest entry offered: set to
            // 4 with 2 supported, the 2X line is ticked.
            const std::int32_t current = std::min(supported, mode.multiplier);
            for (std::int32_t i = 1; i <= supported; ++i)
                items.push_back({5741 + i,
                                 i == 1   ? std::string("Off")
                                 : i == 2 ? frameMultiplierText(2) + "  (one generated frame per rendered frame)"
                                          : frameMultiplierText(i) + "  (multi frame)",
                                 i == current});
            // Ticked unless always is 1, and greyed while the multiplier is below 2, when no
            // frames are generated.
            items.push_back({5746, "Only while the camera moves", mode.always != 1, mode.multiplier < 2});
        }
    } else {
        for (int i = 0; i < 3; ++i) items.push_back({542 + i, kNrdModes[i], nrdMode() == i});
    }
    runCommandMenu(barUpscaling(), items);
}

// Expects 0..4, because kLevels is indexed without a clamp. The NRD mode is moved along with the
// level, so a later switch to NRD keeps a comparable reduction: level 4 sets NRD mode 2.
void chooseLevel(int level) {
    State& s = state();
    s.level = level;
    setNrdMode(nrdModeForDlssLevel(level));
    setViewportDenoiserChoice(s.mode, level);
    setStatus(level == 0 ? std::string("Upscaling off: every frame traces the interactive resolution; DLSS Ray Reconstruction only "
                                       "denoises (DLAA).")
                         : "Upscaling " + std::string(kLevels[level].label) + ": traces " + kLevels[level].traced +
                               ", DLSS reconstructs the interactive resolution while moving and at rest.");
}

// Stores the mode even when DLSS is unavailable; the status line then gives the reason and
// dlssDenoiserActive keeps reporting false.
void chooseMode(int mode) {
    State& s = state();
    s.mode = mode;
    setViewportDenoiserChoice(mode, s.level);
    // NRD is tested first because it does not depend on the probe. The unavailable message comes
    // next so that it covers both DLSS-RR and Auto; an unanswered probe (-1) gets the ordinary
    // texts.
    if (mode == 2) setStatus("Viewport denoiser NRD RELAX (+ FSR 3 for Performance 2X/4X).");
    else if (dlssState() == 0) setStatus(dlssUnavailableMessage());
    else if (mode == 1) setStatus("Viewport denoiser DLSS Ray Reconstruction (denoise + upscale, NVIDIA RTX).");
    else setStatus("Viewport denoiser Auto: DLSS Ray Reconstruction on NVIDIA RTX, else NRD.");
}

}  // namespace

// Out-of-range values land on the nearest end: -1 gives Off and 9 gives Ultra Performance.
const DlssLevel& dlssLevel(int index) { return kLevels[std::clamp(index, 0, 4)]; }
// Levels 1 and 2 share mode 1, and 3 and 4 share mode 2, so this is not reversible: Balanced (2)
// becomes mode 1, which dlssLevelForNrdMode turns into Quality (1).
int nrdModeForDlssLevel(int level) { return level <= 0 ? 0 : level <= 2 ? 1 : 2; }
// Picks the milder level of each pair. Going from a mode to a level and back gives the same mode:
// 2 becomes level 3, which becomes 2 again.
int dlssLevelForNrdMode(int mode) { return mode <= 0 ? 0 : mode == 1 ? 1 : 3; }

// These two hand out the stored value itself. Writing through them skips the NRD coupling,
// setViewportDenoiserChoice and the status text that chooseMode and chooseLevel take care of.
int& viewportDenoiserModeSetting() { return state().mode; }
int& viewportDlssQualitySetting() { return state().level; }

int dlssState() {
    const State& s = state();
    return s.dlssForTests ? *s.dlssForTests : dlssRayReconstructionState();
}
void setDlssStateForTests(std::optional<int> value) { state().dlssForTests = value; }

// Needs the denoiser switched on, a mode other than NRD RELAX and a probe that has not failed. An
// unanswered probe (-1) counts as active, so the DLSS scale is shown until the answer is 0.
bool dlssDenoiserActive() {
    const ShellSettings s = shellSettings();
    return s.viewportDenoiser && *s.viewportDenoiser && state().mode != 2 && dlssState() != 0;
}

std::string dlssUnavailableMessage() {
    return "DLSS Ray Reconstruction unavailable: " + dlssRayReconstructionStatusText() + ". Using NRD + FSR.";
}

std::string denoiserButtonText() {
    const ShellSettings s = shellSettings();
    if (!s.viewportDenoiser || !*s.viewportDenoiser) return "Denoiser: Off";
    if (!dlssDenoiserActive()) return "Denoiser: NRD";
    // DLSS-RR is named only once the probe has confirmed it. Before that the button says Auto,
    // even with mode 1 selected.
    return dlssState() == 1 ? "Denoiser: DLSS-RR" : "Denoiser: Auto";
}

std::string upscalingButtonText() {
    // The test matches the one in showUpscalingMenu, so the caption and the ticked menu entry come
    // from the same scale.
    if (dlssDenoiserActive())
        return (state().level == 0 ? std::string("Upscaling: Off") : "Upscaling: " + std::string(dlssLevel(state().level).label)) +
               " \xE2\x96\xBE";
    const int m = nrdMode();
    return m == 1 ? "Upscaling: 2X \xE2\x96\xBE" : m == 2 ? "Upscaling: 4X \xE2\x96\xBE" : "Upscaling: Off \xE2\x96\xBE";
}

// Describes the selected mode together with the probe's answer, and ignores whether the denoiser
// is switched on. At -1 the selection is named without saying which denoiser it leads to.
std::string viewportDenoiserRowText() {
    const int probe = dlssState();
    const int mode = state().mode;
    const char* word = mode == 2   ? "NRD RELAX"
                       : mode == 1 ? (probe == 0 ? "DLSS-RR (unavailable: NRD)" : "DLSS Ray Reconstruction")
                       : probe == 1 ? "Auto (DLSS-RR)"
                       : probe == 0 ? "Auto (NRD)"
                                    : "Auto";
    return std::string("Viewport denoiser: ") + word;
}

std::string dlssUpscalingRowText() { return "DLSS upscaling: " + std::string(dlssLevel(state().level).label); }

std::string nrdUpscalerRowText() {
    const ShellSettings s = shellSettings();
    // A missing setting reads as FSR; Bilinear appears only when the setting exists and is false.
    return s.nrdUpscalerFsr && !*s.nrdUpscalerFsr ? "NRD upscaler: Bilinear" : "NRD upscaler: FSR";
}

// The captions given here are starting texts; refreshDenoiserRows replaces them with the actual
// state through the stored handles.
void buildDenoiserRows(std::size_t section) {
    State& s = state();
    s.denoiserRow = addButtonRow(section, 1404, "Viewport denoiser: Auto");
    s.dlssRow = addButtonRow(section, 1415, "DLSS upscaling: Quality (2.25X)");
}

void buildNrdUpscalerRow(std::size_t section) { state().nrdUpscalerRow = addButtonRow(section, 147, "NRD upscaler: FSR"); }

void refreshDenoiserBarTexts() {
    setText(barDenoiser(), denoiserButtonText());
    setText(barUpscaling(), upscalingButtonText());
}

void refreshDenoiserRows() {
    const State& s = state();
    setText(s.denoiserRow, viewportDenoiserRowText());
    setText(s.dlssRow, dlssUpscalingRowText());
    // The row stays enabled while the probe is unanswered and is disabled once the answer is 0.
    if (exists(s.dlssRow)) wl::enableWindow(s.dlssRow, dlssState() != 0);
    const wl::WindowHandle shell = shellWindow();
    // With the probe still at -1 these texts are provisional, so a 500 ms timer on the shell
    // window runs the probe poll.
    if (shell && dlssState() == -1)
        wl::setTimer(shell, post_panel::kRayReconstructionProbeTimer, 500, post_panel::pollRayReconstructionProbe);
}

void refreshNrdUpscalerRow() { setText(state().nrdUpscalerRow, nrdUpscalerRowText()); }

// An id that belongs here answers 1 even when a busy renderer makes it do nothing, so the caller
// does not pass it on. The busy state is read once, before any menu opens.
int denoiserCommand(int id) {
    const bool busy = renderBusy();
    State& s = state();
    switch (id) {
        case 540:
            if (!busy) showDenoiserMenu();
            return 1;
        case 541:
            if (!busy)
                if (bool* on = shellSettings().viewportDenoiser) *on = !*on;
            return 1;
        case 545:
            if (!busy) showUpscalingMenu();
            return 1;
        case 542: case 543: case 544: {
            if (busy) return 1;
            const int mode = id - 542;
            setNrdMode(mode);
            // chooseLevel writes the NRD mode again from the level, and the mapping returns the
            // same value: mode 2 sends 1413, level 3, which sets mode 2.
            if (dlssDenoiserActive()) sendCommand(1410 + dlssLevelForNrdMode(mode));
            else
                setStatus(mode == 0   ? "Upscaling off: every frame traces the interactive resolution."
                          : mode == 1 ? "Upscaling 2X: 71 % per axis while moving, full resolution at rest."
                                      : "Upscaling 4X: 50 % per axis while moving, full resolution at rest.");
            return 1;
        }
        case 546: {
            // Steps through 0, 1, 2 and back to 0.
            const int mode = (nrdMode() + 1) % 3;
            setNrdMode(mode);
            if (dlssDenoiserActive()) sendCommand(1410 + dlssLevelForNrdMode(mode));
            else
                setStatus(mode == 0   ? "Performance mode off: every frame traces the interactive resolution."
                          : mode == 1 ? "Performance 2X: 71 % per axis while moving, full resolution at rest."
                                      : "Performance 4X: 50 % per axis while moving, full resolution at rest.");
            return 1;
        }
        case 147:
            if (bool* fsr = shellSettings().nrdUpscalerFsr) {
                *fsr = !*fsr;
                // The value is read after the flip, so the message names the new upscaler.
                setStatus(*fsr ? "Upscaler FSR 3: temporal upscale of Performance 2X/4X frames (with the NRD denoiser)."
                               : "Upscaler Bilinear: reduced Performance frames are stretched to the interactive resolution.");
            }
            return 1;
        case 1401: case 1402: case 1403:
            if (!busy) chooseMode(id - 1401);
            return 1;
        case 1404: {
            // The mask 2u has bit 1 set, the index of DLSS Ray Reconstruction, the choice that the
            // bar menu greys under the same condition.
            const int chosen = showPopupChoices(shellWindow(), s.denoiserRow,
                                                {"Auto (DLSS-RR on NVIDIA RTX, else NRD)", "DLSS Ray Reconstruction", "NRD RELAX"},
                                                s.mode, dlssState() == 0 ? 2u : 0u);
            // A negative result means no choice, and repeating the current mode sends nothing. The
            // busy check happens in the 1401..1403 branch that receives the command.
            if (chosen >= 0 && chosen != s.mode) sendCommand(1401 + chosen);
            return 1;
        }
        case 1410: case 1411: case 1412: case 1413: case 1414:
            if (!busy) chooseLevel(id - 1410);
            return 1;
        case 1415: {
            // Unlike 1404, this branch calls chooseLevel directly, so it has to test busy itself.
            if (busy) return 1;
            std::vector<std::string> labels;
            for (const DlssLevel& l : kLevels) labels.emplace_back(l.label);
            const int chosen = showPopupMenuUnderButton(shellWindow(), s.dlssRow, labels, s.level, 0);
            if (chosen >= 0) chooseLevel(chosen);
            return 1;
        }
        default:
            return 0;
    }
}

int denoiserBarFits(int x, int y, int right) {
    // Evaluated once per process. A value starting with 0 switches off the rule below that hides
    // the whole group; later changes of the variable have no effect.
    static const bool fitRule = [] {
        const char* v = std::getenv("HALCYTE_BAR_DENOISER_FITS");
        return !(v && v[0] == '0');
    }();
    const bool hq = host().highQualityPage && host().highQualityPage();
    const wl::WindowHandle denoiser = barDenoiser(), upscaling = barUpscaling(), quality = qualityBarButton();
    auto show = [](wl::WindowHandle w, bool on) {
        if (exists(w)) showControl(w, on ? wl::SW_SHOW : wl::SW_HIDE);
    };
    auto place = [](wl::WindowHandle w, int px, int py, int width, int height) {
        if (exists(w)) moveControl(w, static_cast<float>(px), static_cast<float>(py), static_cast<float>(width), static_cast<float>(height), true);
    };
    // If even the 128 wide Denoiser button does not fit, the whole group is hidden and x is
    // returned unchanged, leaving the space to the next control. At x = 100 and right = 200, 228
    // exceeds 200.
    if (fitRule && x + 128 > right) {
        show(denoiser, false);
        show(upscaling, false);
        show(quality, false);
        interactive_resolution::hideInteractiveResolutionButton();
        return x;
    }
    place(denoiser, x, y, 128, 25);
    show(denoiser, !hq);
    // What is left after the Denoiser button and a gap of 4, capped at the full width of 176. With
    // x = 0 and right = 300 this is 168, so Upscaling shrinks to 168, Quality is hidden and 304 is
    // returned.
    const int w = std::min(right - x - 132, 176);
    place(upscaling, x + 132, y, std::max(w, 96), 25);
    if (!hq) show(upscaling, w >= 96);
    if (w < 176) {
        show(quality, false);
        const int x2 = x + std::max(w, 0);
        const int took = interactive_resolution::layoutInteractiveResolutionButton(x2 + 136, y, right, hq);
        return x2 + 136 + (took == 40 ? 44 : 0);
    }
    // 312 is 128 + 4 + 176 + 4, the first free place after both buttons at full width.
    const int took = interactive_resolution::layoutInteractiveResolutionButton(x + 312, y, right, hq);
    // A placed resolution button takes 40 plus a gap of 4, which moves Quality right by 44.
    const int base = took == 40 ? x + 44 : x;
    if (!quality) return base + 434;
    place(quality, base + 312, y, 118, 25);
    // base + 430 is the right edge of Quality (312 + 118). If that is too far, its place is given
    // to the next control: x = 0 and right = 450 give base 44 and 474 > 450, so 356 is returned.
    // On the high-quality page the place stays reserved when it fits.
    if (hq || base + 430 > right) {
        show(quality, false);
        return base + 430 > right ? base + 312 : base + 434;
    }
    show(quality, true);
    return base + 434;
}

// Clears the row handles only; the mode, the level and the test value stay.
void forgetDenoiserControls() {
    State& s = state();
    s.denoiserRow = s.dlssRow = s.nrdUpscalerRow = 0;
}

}  // namespace render_settings
