#pragma once
// The viewport denoiser and upscaling controls: the denoiser mode (Auto, DLSS Ray
// Reconstruction, NRD RELAX), the DLSS upscaling level and the NRD performance mode (two
// scales tied together), the NRD upscaler, the viewport bar's Denoiser, Upscaling and
// Quality buttons with their menus, texts and layout, and the panel rows.

#include <optional>
#include <string>

#include "platform/wl/window.h"

namespace render_settings {

struct DlssLevel {
    const char* label;
    const char* menuName;
    const char* traced;
};
const DlssLevel& dlssLevel(int index);  // clamped to 0..4

// The NRD mode tied to a DLSS level, and the DLSS level tied to an NRD mode.
int nrdModeForDlssLevel(int level);
int dlssLevelForNrdMode(int mode);

// This tab's own denoiser state.
int& viewportDenoiserModeSetting();  // 0 Auto, 1 DLSS-RR, 2 NRD RELAX
int& viewportDlssQualitySetting();   // 0..4
// The DLSS Ray Reconstruction probe: −1 not probed, 0 unavailable, 1 available.
int dlssState();
void setDlssStateForTests(std::optional<int> state);

bool dlssDenoiserActive();
std::string dlssUnavailableMessage();

// Texts (also for tests).
std::string denoiserButtonText();
std::string upscalingButtonText();
std::string viewportDenoiserRowText();
std::string dlssUpscalingRowText();
std::string nrdUpscalerRowText();

void buildDenoiserRows(std::size_t section);   // rows 1404 and 1415
void buildNrdUpscalerRow(std::size_t section); // row 147
void refreshDenoiserBarTexts();
void refreshDenoiserRows();
void refreshNrdUpscalerRow();
// 147, 540..546, 1401..1404, 1410..1415: answer 1; other ids 0.
int denoiserCommand(int id);
// Places the Denoiser, Upscaling and Quality buttons and the interactive resolution button
// from x on the bar row y, not beyond right; answers the x where the next control may start.
int denoiserBarFits(int x, int y, int right);
void forgetDenoiserControls();

}  // namespace render_settings
