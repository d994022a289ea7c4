#include "ui/render/render_settings_panel.h"

#include <algorithm>

#include "platform/wl/window_manager.h"
#include "storage/viewer_settings.h"
#include "ui/owner_buttons.h"
#include "ui/render/denoiser_controls.h"
#include "ui/render/interactive_resolution.h"
#include "ui/render/render_quality.h"
#include "ui/render/render_settings_host.h"
#include "ui/render/settings_panel_rows.h"
#include "ui/render/texture_choices.h"
#include "ui/render/viewport_settings.h"
#include "ui/render/viewport_toggles.h"

namespace render_settings {

namespace lw = lighting::word;

namespace {

constexpr const char* kIdleRow = "Idle denoise: OIDN when the view stops";
constexpr const char* kCompositedRow = "Composited presentation (no NVIDIA overlay popup)";
constexpr int kDelays[5] = {0, 150, 250, 500, 1000};

struct Rows {
    wl::WindowHandle textureFiltering = 0, vsync = 0, finalDenoiser = 0, idle = 0, idleDelay = 0, idleQuality = 0,
                     composited = 0, spatialFilter = 0;
    bool idleLoaded = false;
};
Rows& rows() {
    static Rows r;
    return r;
}

bool word(int index) {
    const LightingSettings* s = lighting();
    return s && (*s)[index] >= 0.5f;
}
void flipWord(int index) {
    if (LightingSettings* s = lighting()) (*s)[index] = (*s)[index] >= 0.5f ? 0.0f : 1.0f;
}

wl::WindowHandle sharedRow(int index) { return host().sharedRow ? host().sharedRow(index) : 0; }

void refreshIdleDenoiseRows() {
    const Rows& r = rows();
    const bool on = idle_denoise::idleDenoiseSettings().enabled;
    if (exists(r.idle)) wl::setWindowText(r.idle, idleDenoiseRowText());
    if (exists(r.idleDelay)) {
        wl::setWindowText(r.idleDelay, idleDenoiseDelayText());
        wl::enableWindow(r.idleDelay, on);
    }
    if (exists(r.idleQuality)) {
        wl::setWindowText(r.idleQuality, idleDenoiseQualityText());
        wl::enableWindow(r.idleQuality, on);
    }
}

void refreshCompositedPresentationRow() {
    if (exists(rows().composited)) wl::setWindowText(rows().composited, checkText(compositedPresentationEnabled(), kCompositedRow));
}

int idleDenoiseCommand(int id) {
    idle_denoise::Settings& s = idle_denoise::idleDenoiseSettings();
    if (id == 1795) {
        s.enabled = !s.enabled;
        storage::writeViewerSetting("idleDenoise", s.enabled ? "1" : "0");
        setStatus(s.enabled ? "Idle denoise on: when the view stops, Halcyte refines the image and denoises it with OIDN."
                            : "Idle denoise off: the viewport keeps the real-time denoiser at rest.");
    } else if (id == 1796) {
        std::vector<std::string> texts;
        int ticked = -1;
        for (int i = 0; i < 5; ++i) {
            texts.push_back(std::to_string(kDelays[i]) + " ms");
            if (kDelays[i] == s.delayMs) ticked = i;
        }
        const int chosen = showPopupMenuUnderButton(shellWindow(), rows().idleDelay, texts, ticked, 0);
        if (chosen < 0) return 2;
        s.delayMs = kDelays[chosen];
        storage::writeViewerSetting("idleDenoiseDelayMs", std::to_string(s.delayMs));
    } else {
        const int chosen = showPopupChoices(shellWindow(), rows().idleQuality, {"High", "Balanced", "Fast"}, std::clamp(s.quality, 0, 2), 0);
        if (chosen < 0) return 2;
        s.quality = chosen;
        static const char* keys[3] = {"high", "balanced", "fast"};
        storage::writeViewerSetting("idleDenoiseQuality", keys[chosen]);
    }
    refreshIdleDenoiseRows();
    return 2;
}

int compositedPresentationCommand() {
    const bool was = compositedPresentationEnabled();
    storage::writeViewerSetting("presentMode", was ? "window" : "composition");
    setStatus(was ? "Composited presentation off: applies when a scene is next opened."
                  : "Composited presentation on: Halcyte always composes the viewport, so the NVIDIA App overlay does not treat "
                    "Halcyte as a game. Applies when a scene is next opened.");
    refreshCompositedPresentationRow();
    return 2;
}

void buildRenderingSection(const StudioProject& project) {
    Rows& r = rows();
    PanelSections& p = panelSections();
    const std::size_t rendering = p.rendering = p.panel->addSection("Rendering", true);
    r.textureFiltering = addButtonRow(rendering, 138, "[ ] Texture filtering",
                                      "Smooth (filtered) textures. Off shows the texture pixels as they are, for checking textures.");
    if (bool* vsync = shellSettings().viewportVsync) *vsync = project.viewportVsync;
    r.vsync = addButtonRow(rendering, 146, "[x] VSync (viewport)");
    applyViewportSettings(project);
    buildDenoiserRows(rendering);
    buildFrameGenerationControls(rendering);
    buildNrdUpscalerRow(rendering);
    r.finalDenoiser = addButtonRow(rendering, 148, "[x] Final denoiser: OIDN (stills, queue)");
    loadIdleDenoiseSettings();
    r.idle = addButtonRow(rendering, 1795, checkText(true, kIdleRow));
    r.idleDelay = addButtonRow(rendering, 1796, "Idle denoise delay: 250 ms");
    r.idleQuality = addButtonRow(rendering, 1797, "Idle denoise quality: High");
    r.composited = addButtonRow(rendering, 4801, checkText(false, kCompositedRow));
    buildTextureChoiceRows(rendering);
    buildTextureSizeControls(rendering);
    r.spatialFilter = addButtonRow(rendering, 5500, "[x] Spatial filter (smooth the first samples)");
    buildLightCacheControls(rendering);
    if (wl::WindowHandle spatial = sharedRow(lw::spatialFilter)) {
        attachRow(rendering, spatial, 50);
        p.panel->setControlHidden(spatial, true);
    }
    if (wl::WindowHandle depth = sharedRow(lw::pathDepth)) attachRow(rendering, depth, 50);
}

void setRenderingTooltips() {
    const Rows& r = rows();
    const auto tip = [](int id, const char* text) {
        if (wl::WindowHandle w = panelSections().panel ? getDialogItem(panelSections().panel->window, id) : 0) setTooltip(w, text);
    };
    tip(1404, "Denoiser while you look around: Auto = DLSS Ray Reconstruction on NVIDIA RTX, else NRD.");
    tip(1415, "DLSS upscaling: how many pixels are traced while DLSS rebuilds the interactive-resolution image (Off = all, DLAA).");
    tip(147, "Only with the NRD denoiser and Performance 2X / 4X: FSR 3 temporal upscaling, or plain bilinear stretch.");
    if (exists(r.finalDenoiser)) setTooltip(r.finalDenoiser, "OIDN on finished still images and render queue jobs (not the viewport).");
    if (exists(r.idle))
        setTooltip(r.idle, "When the view stops moving, OIDN cleans the viewport image; it is replaced as soon as you move.");
    setTextureChoiceTooltips();
    if (exists(r.spatialFilter))
        setTooltip(r.spatialFilter, "Smooths the first 31 samples after a change, so the image is readable while it converges.");
}

// The rows the shell keeps for the panel go back to the shell window (hidden, out of sight)
// before the panel that holds them is destroyed.
void releaseSharedRows(wl::WindowHandle oldPanel) {
    const wl::WindowHandle shell = shellWindow();
    std::vector<wl::WindowHandle> shared = {sharedRow(lw::spatialFilter), sharedRow(lw::pathDepth), sharedRow(lw::normalMapStrength),
                                            sharedRow(lw::roughnessMapWeight)};
    if (host().sampleLimitRow) shared.push_back(host().sampleLimitRow());
    for (wl::WindowHandle w : shared) {
        if (!w || !shell || !wl::isWindow(w) || wl::getParent(w) != oldPanel) continue;
        wl::setParent(w, shell);
        wl::setWindowPos(w, -10000, -10000, 0, 0, wl::SWP_NOSIZE | wl::SWP_NOZORDER | wl::SWP_NOACTIVATE | wl::SWP_HIDEWINDOW);
    }
}

}  // namespace

bool readIdleDenoise(const std::string& text) { return text != "0"; }
int readIdleDenoiseDelay(const std::string& text) {
    return static_cast<int>(std::clamp<long long>(storage::leadingInteger(text), 0, 5000));
}
int readIdleDenoiseQuality(const std::string& text) { return text == "fast" ? 2 : text == "balanced" ? 1 : 0; }
bool compositedPresentationEnabled() { return storage::readViewerSetting("presentMode", "") != "window"; }

void loadIdleDenoiseSettings() {
    Rows& r = rows();
    if (r.idleLoaded) return;
    r.idleLoaded = true;
    idle_denoise::Settings& s = idle_denoise::idleDenoiseSettings();
    s.enabled = readIdleDenoise(storage::readViewerSetting("idleDenoise", "1"));
    s.delayMs = readIdleDenoiseDelay(storage::readViewerSetting("idleDenoiseDelayMs", "250"));
    s.quality = readIdleDenoiseQuality(storage::readViewerSetting("idleDenoiseQuality", "high"));
}

std::string idleDenoiseRowText() { return checkText(idle_denoise::idleDenoiseSettings().enabled, kIdleRow); }
std::string idleDenoiseDelayText() {
    return "Idle denoise delay: " + std::to_string(idle_denoise::idleDenoiseSettings().delayMs) + " ms";
}
std::string idleDenoiseQualityText() {
    const int q = idle_denoise::idleDenoiseSettings().quality;
    return std::string("Idle denoise quality: ") + (q == 2 ? "Fast" : q == 1 ? "Balanced" : "High");
}

void buildRenderSettingsRendering(const StudioProject& project) {
    PanelSections& p = panelSections();
    auto fresh = std::make_unique<RolloutPanel>(shellWindow());
    if (p.panel) {
        releaseSharedRows(p.panel->window);
        p.panel.reset();
    }
    forgetDenoiserControls();
    forgetViewportToggleControls();
    forgetTextureChoiceRows();
    forgetRenderQualityControls();
    Rows& r = rows();
    const bool idleLoaded = r.idleLoaded;
    r = Rows{};
    r.idleLoaded = idleLoaded;
    p = PanelSections{};
    p.panel = std::move(fresh);
    buildRenderingSection(project);
    setRenderingTooltips();
    p.materials = p.panel->addSection("Materials", true);
    if (wl::WindowHandle bump = sharedRow(lw::normalMapStrength)) attachRow(p.materials, bump, 50);
    if (wl::WindowHandle rough = sharedRow(lw::roughnessMapWeight)) attachRow(p.materials, rough, 50);
    buildRenderQualitySection();
    buildCausticsSection();
    createQualityBarButton();
    // The viewport sampling row of the bar's sample limit, while no other panel hosts it.
    if (wl::WindowHandle limit = host().sampleLimitRow ? host().sampleLimitRow() : 0) {
        p.sampling = p.panel->addSection("Viewport sampling", true);
        attachRow(p.sampling, limit, 32);
    }
    refreshRenderSettingsLabels();
}

int handleRenderSettingsCommand(int id) {
    if (id == 1700) return qualityCommand(id);
    if (id >= 1795 && id <= 1797) return idleDenoiseCommand(id);
    if (id == 5780 || id == 5781) return qualityCommand(id);
    if (interactive_resolution::interactiveResolutionCommand(id)) return 2;
    if (id == 4801) return compositedPresentationCommand();
    switch (id) {
        case 124:
            if (host().showRenderSettingsTab) host().showRenderSettingsTab();
            return 1;
        case 138: flipWord(lw::textureFiltering); return 1;
        case 5500: flipWord(lw::spatialFilter); return 1;
        case 146:
            if (bool* v = shellSettings().viewportVsync) *v = !*v;
            return 1;
        case 148:
            if (!renderBusy())
                if (bool* v = shellSettings().finalDenoiser) *v = !*v;
            return 1;
        default: break;
    }
    if (denoiserCommand(id)) return 1;
    if (id >= 867 && id <= 871) return qualityCommand(id);
    if (textureChoiceCommand(id)) return 1;
    return 0;
}

bool passesRenderLock(int id) {
    return id == 147 || id == 148 || (id >= 540 && id <= 546) || (id >= 867 && id <= 871) || (id >= 1401 && id <= 1415) ||
           id == 1700 || (id >= 1770 && id <= 1772) || (id >= 1795 && id <= 1797) || id == 5200 || id == 5201 || id == 5600 ||
           (id >= 5740 && id <= 5746) || id == 5780 || id == 5781;
}

void refreshRenderSettingsLabels() {
    refreshQualityPresetRow();
    refreshDenoiserBarTexts();
    refreshQualityBarButton();
    refreshDenoiserRows();
    refreshFrameGenerationControls();
    const Rows& r = rows();
    const ShellSettings s = shellSettings();
    setText(r.vsync, checkText(s.viewportVsync && *s.viewportVsync, "VSync (viewport)"));
    refreshNrdUpscalerRow();
    setText(r.spatialFilter, checkText(word(lw::spatialFilter), "Spatial filter (smooth the first samples)"));
    setText(r.finalDenoiser, checkText(!s.finalDenoiser || *s.finalDenoiser, "Final denoiser: OIDN (stills, queue)"));
    refreshIdleDenoiseRows();
    refreshCausticsRows();
    refreshCompositedPresentationRow();
    setText(r.textureFiltering, checkText(word(lw::textureFiltering), "Texture filtering"));
    refreshTextureChoiceRows();
}

void showRenderSettingsPanelForTab() {
    PanelSections& p = panelSections();
    if (!p.panel) return;
    const bool shown = host().panelShown && host().panelShown();
    if (wl::isWindowVisible(p.panel->window) != shown) p.panel->show(shown);
}

void layoutRenderSettingsPanel(int, int H) {
    PanelSections& p = panelSections();
    if (!p.panel) return;
    p.panel->move(0, 105, 331, std::max(50, H - 131));
    showRenderSettingsPanelForTab();
}

void resetRenderSettingsPanel() {
    PanelSections& p = panelSections();
    p.panel.reset();
    p = PanelSections{};
    forgetDenoiserControls();
    forgetViewportToggleControls();
    forgetTextureChoiceRows();
    forgetRenderQualityControls();
    const bool idleLoaded = rows().idleLoaded;
    rows() = Rows{};
    rows().idleLoaded = idleLoaded;
}

wl::WindowHandle renderSettingsPanelWindow() {
    const PanelSections& p = panelSections();
    return p.panel && wl::isWindow(p.panel->window) ? p.panel->window : 0;
}

void forgetIdleDenoiseLoadForTests() { rows().idleLoaded = false; }

}  // namespace render_settings
