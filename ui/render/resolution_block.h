#pragma once
// The resolution block at the top of the camera options: the active camera card's output size
// as a preset button, width and height rows with an aspect lock and an aspect row, and a Fit
// render frame button with the Display:Render ratio. UI thread only; the studio fills the host.

#include "platform/wl/wl_types.h"
#include "ui/render/resolution_edits.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace resolution_block {

struct Host {
    std::function<std::optional<int>()> activeCard;        // the active camera card, none without one
    std::function<std::string(int)> cardName;
    std::function<OutputSize(int)> cardSize;               // the card's own size, 0 x 0 = the project's
    std::function<void(int, OutputSize)> setCardSize;      // one undo step; refreshes the lister and the queue
    std::function<OutputSize()> currentOutputResolution;   // the card's own size, else the project size
    std::function<void()> updateRenderFrame;
    std::function<bool()> renderFrameShown;
    std::function<void()> showRenderFrame;                 // View > Show render frame
    std::function<void()> fitRenderFrame;                  // zoom 0 (fit) and the viewport told
    std::function<wl::Rect()> renderFrameRect;
    std::function<double()> typedZoom;    // the zoom last set for the render frame, 0 = fit
    std::function<double()> frameZoom;    // the render frame's current zoom
    std::function<void(const std::string&)> statusMessage;
    std::function<void(int)> showCameraResolutionRow;      // "Custom...": the custom size of a card
    std::function<wl::WindowHandle()> mainWindow;
    std::function<bool()> ratioEditable;                   // the ratio is a row that sets the frame zoom
    std::function<void(double)> setFrameZoom;              // screen pixels per output pixel, 0 = fit
};
void setHost(Host host);

// The block's height in the panel, and the line its size rows' labels take (design pixels).
inline constexpr int kResolutionBlockHeight = 114, kLabelLine = 18;

// Where the block places its controls and texts in a block `width` pixels wide at `scale`.
struct ResolutionBlockLabel {
    const char* text;
    wl::Rect rect;
};
struct ResolutionBlockLayout {
    wl::Rect preset, moreSizes, widthRow, heightRow, lock, aspectRow, fit, ratio;
    std::vector<ResolutionBlockLabel> labels;
};
ResolutionBlockLayout resolutionBlockLayout(int width, float scale, bool ratioEditable);

// Creates the block (window class "K4PentraxResolutionBlock") in `parent`; throws a runtime error
// when the class, the window or a button cannot be made.
wl::WindowHandle buildResolutionBlock(wl::WindowHandle parent);
// False when HALCYTE_RARAZEV_RESOLUTION_UI begins with "0" (read once).
bool altResolutionUiEnabled();
void refreshResolutionBlock();
void refreshDisplayRenderRatio();
// The block's commands 7040 (preset menu), 7042 (aspect lock), 7043 (fit render frame) and
// 7045 (state line): 0 not one of them, 1 handled and changed, 2 handled.
int logResolutionBlockState(int commandId);
// A value change of the width, height or aspect row (`dragging` while the row is dragged).
void applyResolutionFieldEdit(wl::WindowHandle row, bool dragging);
// min(frame height / output height, frame width / output width), 0 when unknown.
double displayRatio(OutputSize output, const wl::Rect& frame);
// "%.3f:1" of `displayRatio`, empty when unknown.
std::string displayRatioText(OutputSize output, const wl::Rect& frame);

}  // namespace resolution_block
