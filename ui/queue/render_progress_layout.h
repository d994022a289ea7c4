#pragma once
// Where the render progress card's parts go: its buttons for each mode, their widths and
// places, the card's size and its place over the anchor window. Lengths are design
// pixels times the UI scale, each rounded on its own.

#include "platform/wl/wl_types.h"
#include "ui/queue/render_progress_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace render_progress_ui {

inline constexpr std::uint32_t kCancelButton = 5000, kOpenButton = 5001, kCloseButton = 5002, kActionButton = 5003,
                               kStopAndSaveButton = 5004;

struct RenderProgressButton {
    std::uint32_t id = 0;
    std::string label;
    bool primary = false;
    wl::Rect rect{};  // client pixels
};

// The buttons left to right, not yet placed.
std::vector<RenderProgressButton> progressButtons(bool canStopAndSave);
std::vector<RenderProgressButton> resultButtons(const Result& result);
// Width in design pixels; `result` is null in progress mode.
int buttonDesignWidth(const RenderProgressButton& button, const Result* result);

// Card size: width, margin and the two heights (the result's from its wrapped body).
int cardWidth(float scale);
int cardMargin(float scale);
int progressCardHeight(float scale);
int resultCardHeight(int bodyHeight, float scale);
// Places the buttons from the last one leftwards along the card's bottom margin.
void placeButtons(std::vector<RenderProgressButton>& buttons, const Result* result, int width, int height, float scale);
// Top-left corner of a card centred on the anchor's screen rectangle.
wl::Point cardPosition(const wl::Rect& anchor, int width, int height);

// Progress rows from the top (client pixels): headline, bar, timing line, detail line.
struct ProgressRows {
    wl::Rect headline, bar, timing, detail;
};
ProgressRows progressRows(float scale);

}  // namespace render_progress_ui
