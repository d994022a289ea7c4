/*
 * Builds, refreshes and handles the panel rows for viewport texture size, frame generation and the
 * light cache. A command handler answers 0 for an id that isn't its own, 2 when the command
 * changed nothing and 1 after a change. A change goes to the viewer settings and to a shared live
 * record, and the row labels are then rebuilt from that record. The support answer for frame
 * generation can arrive late, so a timer repeats the question and refreshes the rows once it is
 * known.
 */
#include "ui/render/viewport_toggles.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/wl/message_queue.h"
#include "platform/wl/window_manager.h"
#include "renderer/core/renderer_settings.h"
#include "renderer/passes/light_cache.h"
#include "storage/viewer_settings.h"
#include "ui/owner_buttons.h"
#include "ui/render/render_settings_host.h"
#include "ui/render/settings_panel_rows.h"

namespace render_settings {
namespace {

constexpr std::uint32_t kLimits[5] = {0, 4096, 2048, 1024, 512};
// Keep the same order and length as kLimits: one index reads both tables, and it is also the
// position in the popup of onTextureSizeCommand.
constexpr const char* kLimitNames[5] = {"Auto", "4K", "2K", "1K", "512"};
constexpr std::uintptr_t kProbeTimer = 246;

// Window handles of the rows, 0 until they are built. Row visibility is changed only while
// panelKnown is set, which happens when the frame generation rows are built.
struct Controls {
    wl::WindowHandle autoSize = 0, limit = 0, info = 0, frameGeneration = 0, frameMode = 0, lightCache = 0;
    bool panelKnown = false;
};
Controls& controls() {
    static Controls c;
    return c;
}

// The loaded flag limits the settings read to one per process unless tests reset it. A value in
// supportForTests takes the place of the system's support answer.
struct FrameState {
    bool loaded = false;
    std::optional<std::int32_t> supportForTests;
};
FrameState& frameState() {
    static FrameState f;
    return f;
}

// The light cache record is shared and has its own mutex, so this file reads and writes the flag
// only through this function and setLightCache, each holding the lock for a single access.
bool lightCacheOn() {
    SharedLightCacheSettings& shared = lightCacheSettings();
    std::lock_guard lock(shared.mutex);
    return shared.settings.enabled;
}
void setLightCache(bool on) {
    SharedLightCacheSettings& shared = lightCacheSettings();
    std::lock_guard lock(shared.mutex);
    shared.settings.enabled = on;
}

// The live record supplies the default text for each key. The limit still goes through the table
// lookup, so a default of 3000, which is not listed, would become 0.
void loadTextureSize() {
    AdaptiveSettings& a = adaptiveQualitySettings();
    a.vram = readAutoTextureSize(storage::readViewerSetting("autoTextureSize", a.vram ? "1" : "0"));
    a.textureLimit = readViewportTextureLimit(storage::readViewerSetting("viewportTextureLimit", std::to_string(a.textureLimit)));
}

// Works on its own copy, so the clamp to 1..4 applies alike to the live record, the stored text
// and the status message.
void saveFrameGeneration(FrameGenerationMode mode) {
    mode.multiplier = std::clamp(mode.multiplier, 1, 4);
    frameGenerationSettings() = mode;
    storage::writeViewerSetting("frameGeneration", std::to_string(mode.multiplier));
    storage::writeViewerSetting("frameGenerationMode", mode.always == 1 ? "always" : "moving");
    setStatus(frameGenerationMessage(mode));
}

void onFrameGenerationProbeTimer(wl::WindowHandle window, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    // While the answer is negative the timer is left running and asks again. Once it is known, the
    // timer is killed before the refresh, which would start it again only for another negative
    // answer.
    if (frameGenerationSupported() < 0) return;
    wl::killTimer(window, id);
    refreshFrameGenerationControls();
}

}  // namespace

int textureLimitIndex(std::uint32_t limit) {
    // The search starts at 1 because index 0 is also the answer for an unlisted limit. The result
    // can therefore index both tables without a further check.
    for (int i = 1; i < 5; ++i)
        if (kLimits[i] == limit) return i;
    return 0;
}
std::string textureLimitName(std::uint32_t limit) { return kLimitNames[textureLimitIndex(limit)]; }

std::string frameMultiplierText(std::int32_t multiplier) { return multiplier > 1 ? "X" + std::to_string(multiplier) : "Off"; }

bool readAutoTextureSize(const std::string& text) { return text != "0"; }
std::uint32_t readViewportTextureLimit(const std::string& text) {
    const std::optional<long long> value = storage::strictInteger(text);
    // The clamp comes before the narrowing cast so that a huge number can't wrap round to a listed
    // limit: 4294969344 would be cut to 2048, but here it becomes 1048576, which is not listed,
    // and gives 0. Text that yields no integer gives 0 too.
    return value ? kLimits[textureLimitIndex(static_cast<std::uint32_t>(std::clamp<long long>(*value, 0, 1 << 20)))] : 0;
}
std::int32_t readFrameGenerationMultiplier(const std::string& text) {
    // Numbers out of range are pulled to the nearest end: 9 gives 4, and 0 gives 1, which means
    // off.
    return static_cast<std::int32_t>(std::clamp<long long>(storage::leadingInteger(text), 1, 4));
}
// Unknown text leaves this switch off, whereas the light cache and auto texture size readings
// treat anything but "0" as on.
bool readFrameGenerationAlways(const std::string& text) { return text == "always"; }
bool readLightCache(const std::string& text) { return text != "0"; }

FrameGenerationMode& frameGenerationSettings() {
    static FrameGenerationMode mode;
    return mode;
}

void loadFrameGenerationSettings() {
    FrameState& f = frameState();
    // Building the rows, filling the menu and handling a command can each call this first; after
    // the first call the live record is kept.
    if (f.loaded) return;
    f.loaded = true;
    const char* env = std::getenv("HALCYTE_FG_DEFAULT_OFF");
    // The environment variable changes only the fallback: a value starting with 0 makes it X2,
    // while any other value or none makes it off.
    const char* fallback = env && env[0] == '0' ? "2" : "1";
    FrameGenerationMode& mode = frameGenerationSettings();
    mode.multiplier = readFrameGenerationMultiplier(storage::readViewerSetting("frameGeneration", fallback));
    mode.always = readFrameGenerationAlways(storage::readViewerSetting("frameGenerationMode", "moving")) ? 1 : 0;
}

std::int32_t frameGenerationSupported() {
    const FrameState& f = frameState();
    return f.supportForTests ? *f.supportForTests : supportedFrameGenerationMultiplier();
}

std::string frameGenerationMessage(const FrameGenerationMode& mode) {
    if (mode.multiplier <= 1) return "Frame generation off: every frame on screen is rendered.";
    // The multiplier counts the rendered frame as well, so the generated frames are one fewer: X2
    // adds one and X4 adds 3.
    return "Frame generation " + frameMultiplierText(mode.multiplier) + ": DLSS adds " +
           (mode.multiplier == 2 ? std::string("one generated frame") : std::to_string(mode.multiplier - 1) + " generated frames") +
           " after each rendered frame " + (mode.always == 1 ? "in the viewport" : "while the camera moves") +
           ". Smoother navigation, slightly more input delay. Final renders, the render queue and videos are not affected.";
}

void buildFrameGenerationControls(std::size_t section) {
    loadFrameGenerationSettings();
    Controls& c = controls();
    // Must be set before the refresh below, which would otherwise leave both rows visible when
    // frame generation is unavailable.
    c.panelKnown = true;
    c.frameGeneration = addButtonRow(section, 5740, "Frame generation: Off",
                                     "NVIDIA DLSS Frame Generation (RTX 40 or later): generated frames between rendered ones, for "
                                     "smoother viewport navigation. Needs DLSS Ray Reconstruction. Final renders are never affected.");
    c.frameMode = addButtonRow(section, 5741, "Frame generation runs: While moving");
    refreshFrameGenerationControls();
}

void buildTextureSizeControls(std::size_t section) {
    loadTextureSize();
    Controls& c = controls();
    c.autoSize = addButtonRow(section, 5200, "Auto texture size: On");
    c.limit = addButtonRow(section, 5201, "Viewport texture limit: Auto");
    // The information line is a child control of the panel, so it is created only when there is
    // one. Its text comes later through setTextureInfoText.
    if (panelSections().panel) {
        c.info = createChildControl("STATIC", "", 0, 0, 0, 300, 40, 5202);
        attachRow(section, c.info, 40);
    }
    refreshTextureSizeLabels();
}

void buildLightCacheControls(std::size_t section) {
    // The stored value replaces the live flag whenever the rows are built, with the live flag as
    // the default. This must precede the label refresh, which reads the flag.
    setLightCache(readLightCache(storage::readViewerSetting("lightCache", lightCacheOn() ? "1" : "0")));
    controls().lightCache = addButtonRow(section, 5600, "Light cache (viewport): On");
    refreshLightCacheLabel();
}

void refreshTextureSizeLabels() {
    const AdaptiveSettings& a = adaptiveQualitySettings();
    Controls& c = controls();
    setText(c.autoSize, a.vram ? "Auto texture size: On" : "Auto texture size: Off");
    setText(c.limit, "Viewport texture limit: " + textureLimitName(a.textureLimit));
}

void refreshFrameGenerationControls() {
    const std::int32_t supported = frameGenerationSupported();
    const bool available = supported >= 2;
    Controls& c = controls();
    const FrameGenerationMode& mode = frameGenerationSettings();
    if (c.panelKnown) {
        setRowVisible(c.frameGeneration, available);
        setRowVisible(c.frameMode, available);
    }
    // Shows what can run, not what is stored: a stored 4 with support for 2 reads X2, and support
    // below 2 reads Off. The stored choice stays as it is.
    setText(c.frameGeneration, "Frame generation: " + frameMultiplierText(available ? std::min(supported, mode.multiplier) : 1));
    setText(c.frameMode, mode.always == 1 ? "Frame generation runs: Always (viewport)" : "Frame generation runs: While moving");
    if (exists(c.frameMode)) wl::enableWindow(c.frameMode, mode.multiplier > 1);
    // A negative answer means the probe is still running, so the timer brings control back here
    // later. Without a shell window no timer is set, and the rows wait for the next refresh.
    if (supported < 0 && shellWindow()) wl::setTimer(shellWindow(), kProbeTimer, 700, onFrameGenerationProbeTimer);
}

void refreshLightCacheLabel() {
    const wl::WindowHandle row = controls().lightCache;
    if (!exists(row)) return;
    const std::string wanted = lightCacheOn() ? "Light cache (viewport): On" : "Light cache (viewport): Off";
    const std::string now = textOf(row);
    // The window text is written only when it differs from the wanted label, so repeated refreshes
    // leave the row alone.
    if (now.size() > 510 || now != wanted) wl::setWindowText(row, wanted);
}

void setTextureInfoText(const std::string& text) { setText(controls().info, text); }

void appendFrameGenerationMenu(wl::MenuHandle menu) {
    loadFrameGenerationSettings();
    const std::int32_t supported = frameGenerationSupported();
    // A pending probe, being negative, also ends here, so the menu gets no frame generation items
    // until support is known.
    if (supported <= 1 || !menu) return;
    const FrameGenerationMode& mode = frameGenerationSettings();
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING | wl::MF_GRAYED, 0, "Frame generation (DLSS)");
    // Lowered to the supported value so that the check mark falls on an item that exists: a stored
    // 4 with support for 2 marks X2.
    const std::int32_t current = std::min(supported, mode.multiplier);
    for (std::int32_t i = 1; i <= supported; ++i) {
        const std::string text = i == 1   ? std::string("Off")
                                 : i == 2 ? frameMultiplierText(2) + "  (one generated frame per rendered frame)"
                                          : frameMultiplierText(i) + "  (multi frame)";
        // Off gets id 5742 and X4 gets 5745; onFrameGenerationCommand subtracts 5741 to get the
        // multiplier back. The scheme holds for multipliers up to 4, since 5746 belongs to the
        // camera item below.
        wl::appendMenu(menu, wl::MF_STRING | (i == current ? wl::MF_CHECKED : 0u), static_cast<std::uintptr_t>(5741 + i), text);
    }
    wl::appendMenu(menu, wl::MF_STRING | (mode.always != 1 ? wl::MF_CHECKED : 0u) | (mode.multiplier < 2 ? wl::MF_GRAYED : 0u),
                   5746, "Only while the camera moves");
}

int onTextureSizeCommand(int id) {
    if (id != 5200 && id != 5201) return 0;
    AdaptiveSettings& a = adaptiveQualitySettings();
    if (id == 5200) {
        const bool on = !a.vram;
        storage::writeViewerSetting("autoTextureSize", on ? "1" : "0");
        setStatus(on ? "Auto texture size on: textures fit your video memory. Close-up surfaces stay sharp. Final renders use full "
                       "resolution."
                     : "Auto texture size off: the viewport keeps full-resolution textures. Large scenes may slow down when video "
                       "memory runs out.");
        a.vram = on;
        refreshTextureSizeLabels();
        return 1;
    }
    std::vector<std::string> names(std::begin(kLimitNames), std::end(kLimitNames));
    // The answer is a position in both tables: picking 2K gives 2 and stores 2048. A negative
    // answer means no pick, and nothing is written.
    const int chosen = showPopupMenuUnderButton(shellWindow(), controls().limit, names, textureLimitIndex(a.textureLimit), 0);
    if (chosen < 0) return 2;
    storage::writeViewerSetting("viewportTextureLimit", std::to_string(kLimits[chosen]));
    setStatus(chosen > 0 ? "Viewport textures up to " + std::string(kLimitNames[chosen]) + ". Final renders use full resolution."
                         : std::string("Viewport texture limit: Auto."));
    a.textureLimit = kLimits[chosen];
    refreshTextureSizeLabels();
    return 1;
}

int onFrameGenerationCommand(int id) {
    if (id < 5740 || id > 5759) return 0;
    // Tested before the narrower id range, so during a render every id from 5740 to 5759 answers 2
    // and no choice changes.
    if (renderBusy()) return 2;
    if (id >= 5747) return 0;
    loadFrameGenerationSettings();
    const std::int32_t supported = frameGenerationSupported();
    // A copy, so each early return below leaves the live choice untouched; saveFrameGeneration
    // puts the finished copy in place.
    FrameGenerationMode next = frameGenerationSettings();
    if (id == 5740) {
        if (supported <= 1) {
            setStatus(frameGenerationUnavailableReason());
            return 2;
        }
        std::vector<std::string> texts{"Off"};
        for (std::int32_t i = 2; i <= supported; ++i) texts.push_back(frameMultiplierText(i));
        const int current = std::max(1, std::min(supported, next.multiplier));
        const int chosen = showPopupMenuUnderButton(shellWindow(), controls().frameGeneration, texts, current - 1, 0);
        // Positions start at 0 for Off, so the multiplier is the position plus 1. Picking the
        // entry already shown counts as no change: with 4 stored and support for 2, picking X2
        // keeps the 4.
        if (chosen < 0 || chosen + 1 == current) return 2;
        next.multiplier = chosen + 1;
    } else if (id == 5741) {
        const int current = next.always == 1 ? 1 : 0;
        const int chosen = showPopupMenuUnderButton(shellWindow(), controls().frameMode, {"While moving", "Always (viewport)"}, current, 0);
        if (chosen < 0 || chosen == current) return 2;
        next.always = chosen == 1 ? 1 : 0;
    } else if (id <= 5745) {
        if (supported < 2) return 2;
        // Menu ids 5742..5745 give 1..4, lowered to what is supported: 5745 with support for 3
        // stores 3.
        next.multiplier = std::min(supported, id - 5741);
    } else {
        // Only 5746 is left here, the checkable camera item, so choosing it flips the mode.
        next.always = next.always == 1 ? 0 : 1;
    }
    saveFrameGeneration(next);
    refreshFrameGenerationControls();
    return 1;
}

int onLightCacheCommand(int id) {
    if (id != 5600) return 0;
    // Read once, so that the stored text, the status message and the new live flag all follow from
    // the same old state.
    const bool was = lightCacheOn();
    storage::writeViewerSetting("lightCache", was ? "0" : "1");
    setStatus(was ? "Light cache off: the viewport path traces every bounce."
                  : "Light cache on: smooth bounced light in the viewport while you move. Final renders are unchanged.");
    setLightCache(!was);
    refreshLightCacheLabel();
    return 1;
}

// Drops the handles and panelKnown but keeps the settings, so rows built later show the same
// choices.
void forgetViewportToggleControls() { controls() = Controls{}; }

void setFrameGenerationSupportForTests(std::int32_t supported) { frameState().supportForTests = supported; }
// The support answer set for tests is dropped too, so a test that needs one must set it after this
// call.
void resetFrameGenerationForTests() {
    frameState() = FrameState{};
    frameGenerationSettings() = FrameGenerationMode{};
}

}  // namespace render_settings
