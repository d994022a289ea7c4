/*
 * Switches clouds, picks styles and varieties, and keeps the section's controls in step with the
 * lighting settings. Two flags and the cloud type share one settings word, so each change to one
 * of them decodes the word, alters its part and packs it again. The Type row edits a plain float
 * in the panel record instead, which onCloudTypeRowChanged carries into the word and
 * loadCloudTypeValue and the refresh carry back. Commands answer 1 when they acted and 2 when
 * there was nothing to do.
 */
#include "ui/lighting/clouds_section.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "renderer/sky/cloud_styles.h"
#include "renderer/sky/presets.h"
#include "ui/lighting/environment_controls.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/scene_kind.h"
#include "ui/owner_buttons.h"
#include "ui/themed_menu.h"

namespace environment_tab {

namespace lw = lighting::word;

namespace {

// The tolerance is a thousandth of the target, but never below 0.001: a target of 2000 accepts
// 1998 to 2002, and 0.5 accepts 0.499 to 0.501. NaN matches nothing.
bool near(float value, float target) { return std::fabs(value - target) <= std::max(std::fabs(target), 1.0f) * 0.001f; }

// Repaints the Type row only when the value differs, so a refresh that changes nothing doesn't
// redraw it.
void setTypeValue(float type) {
    EnvironmentPanelControls& c = environmentPanel();
    if (c.cloudTypeValue == type) return;
    c.cloudTypeValue = type;
    repaint(c.cloudTypeRow);
}

}  // namespace

CloudFlagsAndType readCloudShadows(float word) {
    const lighting::CloudShadows read = lighting::decodeCloudShadows(word);
    return {(read.shadowSun ? 1 : 0) | (read.coverSun ? 2 : 0), read.factor()};
}

// The mask keeps stray higher bits of `flags` out of the packed word.
float writeCloudShadows(int flags, float type) { return sky::packModeCode(static_cast<std::uint32_t>(flags) & 3u, type); }

// Every value must be near the style's and the flags must be equal, so moving a single slider
// beyond the tolerance turns the style into Custom. The first match wins.
int cloudStyleIndex(const LightingSettings& s) {
    const CloudFlagsAndType packed = readCloudShadows(s[lw::cloudShadows]);
    for (std::size_t i = 0; i < sky::kCloudStyles.size(); ++i) {
        const sky::CloudStyle& c = sky::kCloudStyles[i];
        if (near(s[lw::cloudCoverage], c.coverage) && near(s[lw::cloudDensity], c.density) &&
            near(s[lw::cloudSoftness], c.softness) && near(s[lw::cloudCirrus], c.cirrus) &&
            near(s[lw::cloudAltitude], c.height) && near(s[lw::cloudThickness], c.thickness) &&
            near(s[lw::cloudScale], c.scale) && near(packed.type, c.type) && packed.flags == static_cast<int>(c.flags))
            return static_cast<int>(i);
    }
    return -1;
}

// Steps through whole seeds from 0 to 9972, which a float holds exactly. Seed 0 gives 104729 %
// 9973 = 4999, and 4999 gives 9243. The same seed leads to the same successor each time, and a
// seed that isn't finite counts as 0.
float nextCloudVariety(float seed) {
    const long long whole = std::llround(std::isfinite(seed) ? seed : 0.0f);
    long long next = (whole * 7919 + 104729) % 9973;
    // The remainder takes the sign of the dividend: seed -100 gives -9007 here, which becomes 966.
    if (next < 0) next += 9973;
    return static_cast<float>(next);
}

int cloudsCommand() {
    LightingSettings* s = lighting();
    if (!s) return 2;
    const bool on = (*s)[lw::cloudsEnabled] < 0.5f;
    (*s)[lw::cloudsEnabled] = on ? 1.0f : 0.0f;
    // Turning clouds on also selects the physical sky (mode 1), without which they don't show.
    // Turning them off leaves the sky mode as it is.
    if (on && wholeWord((*s)[lw::skyMode], 2) != 1) {
        (*s)[lw::skyMode] = 1;
        setStatus("Clouds need the physical sky: Environment mode set to Physical sky.");
    }
    return 1;
}

int newVarietyCommand() {
    LightingSettings* s = lighting();
    if (!s) return 2;
    (*s)[lw::cloudSeed] = nextCloudVariety((*s)[lw::cloudSeed]);
    return 1;
}

// `flag` is the bit to toggle, 1 or 2. The type is passed through, because writing the word
// replaces both parts.
int cloudFlagCommand(int flag) {
    LightingSettings* s = lighting();
    if (!s) return 2;
    const CloudFlagsAndType packed = readCloudShadows((*s)[lw::cloudShadows]);
    (*s)[lw::cloudShadows] = writeCloudShadows(packed.flags ^ flag, packed.type);
    return 1;
}

int cloudStyleCommand() {
    LightingSettings* s = lighting();
    EnvironmentPanelControls& c = environmentPanel();
    if (!s) return 2;
    wl::MenuHandle menu = wl::createPopupMenu();
    if (!menu) return 2;
    const int current = cloudStyleIndex(*s);
    // Menu ids start at 1 because a popup menu that returns its command answers 0 when it is
    // dismissed. With a Custom look `current` is -1 and no entry is checked.
    for (std::size_t i = 0; i < sky::kCloudStyles.size(); ++i)
        wl::appendMenu(menu, wl::MF_STRING | (static_cast<int>(i) == current ? wl::MF_CHECKED : 0u), i + 1,
                       sky::kCloudStyles[i].name);
    wl::Rect r{};
    wl::getWindowRect(c.cloudStyleButton, r);
    const std::uint32_t command = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, r.left, r.bottom, 0, shellWindow());
    wl::destroyMenu(menu);
    if (command < 1 || command > sky::kCloudStyles.size()) return 2;
    const sky::CloudStyle& style = sky::kCloudStyles[command - 1];
    // Has to be read before the style is applied, as the status text reports whether the sky mode
    // was changed by it.
    const bool wasPhysical = wholeWord((*s)[lw::skyMode], 2) == 1;
    sky::applyCloudStyle(static_cast<int>(command - 1), *s);
    // The rows show new numbers after a style, and the Type row reads the panel's float, so that
    // float is loaded before all of them are repainted.
    c.cloudTypeValue = readCloudShadows((*s)[lw::cloudShadows]).type;
    repaintAll(c.cloudRows);
    setStatus("Cloud style: " + std::string(style.name) + (wasPhysical ? "." : " (Environment mode set to Physical sky)."));
    return 1;
}

// Ignores changes of other rows. The flags are read from the word again at this moment, so
// dragging the type can't undo a flag toggled earlier.
void onCloudTypeRowChanged(wl::WindowHandle row) {
    EnvironmentPanelControls& c = environmentPanel();
    LightingSettings* s = lighting();
    if (!row || row != c.cloudTypeRow || !s) return;
    (*s)[lw::cloudShadows] = writeCloudShadows(readCloudShadows((*s)[lw::cloudShadows]).flags, c.cloudTypeValue);
}

// Sets the float without a repaint, unlike setTypeValue.
void loadCloudTypeValue() {
    if (const LightingSettings* s = lighting()) environmentPanel().cloudTypeValue = readCloudShadows((*s)[lw::cloudShadows]).type;
}

void refreshCloudTexts() {
    const LightingSettings* s = lighting();
    EnvironmentPanelControls& c = environmentPanel();
    if (!s) return;
    const bool on = (*s)[lw::cloudsEnabled] >= 0.5f;
    if (c.cloudsButton) setWindowTextIfChanged(c.cloudsButton, checkText(on, "Clouds").c_str());
    for (wl::WindowHandle w : c.cloudRows) enableControl(w, on);
    for (wl::WindowHandle w : {c.newVarietyButton, c.cloudShadowButton, c.keepClearButton}) enableControl(w, on);
    const int style = cloudStyleIndex(*s);
    if (c.cloudStyleButton)
        setWindowTextIfChanged(c.cloudStyleButton,
                               ("Cloud style:  " + std::string(style < 0 ? "Custom" : sky::kCloudStyles[static_cast<std::size_t>(style)].name)).c_str());
    const CloudFlagsAndType packed = readCloudShadows((*s)[lw::cloudShadows]);
    if (c.cloudShadowButton) setWindowTextIfChanged(c.cloudShadowButton, checkText(packed.flags & 1, "Clouds shadow the sun").c_str());
    // The box shows the opposite of bit 1: a sun that may be covered is not kept clear.
    if (c.keepClearButton) setWindowTextIfChanged(c.keepClearButton, checkText(!(packed.flags & 2), "Keep the sun clear").c_str());
    // Brings the Type row up to date when the word was changed by something other than the row.
    setTypeValue(packed.type);
    if (c.cloudsHint)
        setWindowTextIfChanged(c.cloudsHint, !on ? "Procedural clouds over the physical sky (lighting, reflections and the sun)."
                                             : wholeWord((*s)[lw::skyMode], 2) == 1
                                                 ? "Wind moves the clouds over the animation time. Coverage, density, softness, cirrus and offset can be keyed."
                                                 : "Clouds show with Environment mode: Physical sky.");
}

}  // namespace environment_tab
