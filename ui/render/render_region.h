#pragma once
// The render region: a rectangle of the output frame that the viewport (and, while the option
// is on, every final render) renders alone. The user draws it in the viewport or on a finished
// render; this module owns the region, the Region button with its menu, the drag, the messages
// and log lines, and what the viewport renderer, the frame overlay and the render jobs receive.
// UI thread only. The studio fills the host callables (frame rectangle, overlay refresh, ...).

#include "app/records/render_choices.h"
#include "app/records/render_job.h"
#include "platform/wl/wl_types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace render_region {

// What the viewport renderer receives: pixel bounds, right and bottom exclusive.
struct RegionPixels {
    std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
    bool present = false;
    bool operator==(const RegionPixels&) const = default;
};

// The region of a pixel drag inside a width x height rectangle (points relative to its corner):
// none for an empty rectangle or a drag of 3 pixels or less in either direction.
std::optional<RenderRegion> makeRegionFromDrag(int startX, int startY, int endX, int endY, int width, int height,
                                               bool crop);
// The region in the pixels of `frame` (rounded to the nearest, halves away from zero).
wl::Rect regionRectInFrame(const wl::Rect& frame, const RenderRegion& region);
// The region of `frame` (viewport client pixels) in the pixels of a W x H render of a
// clientWidth x clientHeight viewport; never empty.
RegionPixels regionPixelsFor(const RenderRegion& region, const wl::Rect& frame, int clientWidth, int clientHeight,
                             std::uint32_t width, std::uint32_t height);

// The texts of a region: the status message on setting it, the log line and the summary part.
std::string regionSetMessage(const RenderRegion& region, const std::string& where, bool useForFinal, bool crop);
std::string regionSetLogLine(const RenderRegion& region);
std::string regionSummaryFor(const std::optional<RenderRegion>& region, bool useForFinal, bool crop);

struct Host {
    std::function<wl::WindowHandle()> viewport;
    std::function<wl::WindowHandle()> mainWindow;
    std::function<wl::Rect()> renderFrameRect;  // viewport client pixels
    std::function<void()> refreshOverlay;
    std::function<void(const std::string&)> statusMessage;
    std::function<bool()> highQualityRenderRunning;
    std::function<bool()> highQualityPageShown;
    std::function<void()> leaveSampleLimitIdle;
    std::function<void()> refreshStillRenderSummary;
};
void setHost(Host host);
// Forgets the region, the options and the button (tests).
void resetState();

// The Region button of the viewport bar (command 2970) and its menu (2971..2975).
void buildRegionButton();
// Places the button at (x, y), hidden on the high-quality page or when it does not `fit`
// the bar; the x after it.
int layoutRegionButton(int x, int y, bool fits = true);
void resetRegionButton();
void refreshRegionButton();
std::string regionButtonText();
bool handleRegionMenuCommand(int id);

bool isDrawingRegion();
bool cancelRegionDrawing();
// WM_MOUSEMOVE, WM_LBUTTONDOWN and WM_LBUTTONUP of the viewport; true when consumed.
bool finishRegionDrag(wl::WindowHandle viewport, std::uint32_t message, std::intptr_t point);
// Sets (a region) or clears (none) the studio region; `where` names where it was drawn.
void applyRenderRegion(const std::optional<RenderRegion>& region, const std::string& where);

std::optional<RenderRegion> currentRegion();
bool useRegionForFinalRenders();
bool cropFinalRenders();
std::string regionSummaryText();
// The region that a final render built now carries (none: the job keeps its own).
std::optional<RenderRegion> regionForFinalRenders();
void applyRegionToJobSpec(RenderJobSpec& job);
bool regionOverlayRect(const wl::Rect& frame, wl::Rect& rect, bool& dragging);
RegionPixels viewportRegionPixels(std::uint32_t width, std::uint32_t height);
// "Render history..." of the menu: the session loop takes the request once.
bool takeRenderHistoryRequest();

}  // namespace render_region
