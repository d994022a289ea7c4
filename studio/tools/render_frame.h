#pragma once
// The render frame over the viewport: which part of the viewport the final render covers.
// An overlay layer of the viewport's size (premultiplied ARGB, click-through) darkens what
// falls outside the output's aspect, draws a dashed frame with the output size, and carries
// the composition guides. The same geometry widens the viewport camera so that the output's
// field of view fills the frame.

#include "app/records/lighting_settings.h"
#include "platform/wl/wl_types.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace studio {

// Frame fitting of an output aspect into a client area: full fit letterboxes or
// pillarboxes; otherwise only a wider output is letterboxed.
wl::Rect fitOutputRect(int clientWidth, int clientHeight, double outputAspect, bool fullFit);
wl::Rect scaleRectAboutCenter(const wl::Rect& rect, int clientWidth, int clientHeight, double factor);

// What the overlay painter draws.
struct RenderFrameOverlay {
    int width = 0, height = 0;
    std::uint32_t outputWidth = 1920, outputHeight = 1080;
    bool visible = false;   // the mask and the dashed frame with its size label
    int guides = 0;         // guide kinds mask, 0 = none
    int guideColor = 0, guideOpacity = 2;
    std::optional<wl::Rect> region;
    bool regionDragging = false;
    float scale = 1.0f;
    double displayRatio = 1.0;
};
// Premultiplied 0xAARRGGBB pixels, row by row; empty below 8 × 8.
std::vector<std::uint32_t> paintRenderFrameOverlay(const RenderFrameOverlay& overlay);
// Blends a premultiplied overlay over 0x00RRGGBB pixels of the same size.
void compositeOverlay(std::vector<std::uint32_t>& picture, const std::vector<std::uint32_t>& overlay);

bool renderFrameShown();
// Reads the switch from viewer.ini again (a new overlay) and checks View > Show render frame.
void loadRenderFrameSwitch();
void setRenderFrameShown(bool on);
// Screen pixels per output pixel; 0 = fit.
double renderFrameZoom();
void setRenderFrameZoom(double zoom);
// False when HALCYTE_DISPLAY_RATIO_EDIT is "0": the Display:Render ratio is then only shown.
bool displayRatioEditEnabled();
// Viewport client width / height; 16/9 without a viewport.
float viewportAspect();
// The Display:Render ratio of a fitted frame (1 unless a zoom is set and may apply).
double renderFrameDisplayRatio(const wl::Rect& fitted);
// The frame in viewport client coordinates.
wl::Rect renderFrameRect();
double outputRectInViewport();

// Recomputes the overlay, repaints it when anything drawn changed and logs the
// "RENDER FRAME" line.
void updateRenderFrameWindow();
// Forgets what was drawn, so the next update repaints.
void forgetRenderFrameState();
// The overlay of the viewport as last painted (empty when hidden).
const std::vector<std::uint32_t>& renderFrameOverlayPixels(int& width, int& height);

// The lighting the viewport traces with: panorama preview, and the field of view widened
// to the frame (or the orthographic width scaled).
void viewportLightingSettings(LightingSettings& destination, const LightingSettings& live);
// The same for given aspects (output, viewport) and display ratio; a viewport aspect of 0
// applies the panorama preview alone.
void frameLightingSettings(LightingSettings& settings, int panoramaMode, double outputAspect, double viewAspect, double zoom);

}  // namespace studio
