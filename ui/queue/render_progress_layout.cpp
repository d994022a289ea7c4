/*
 * Computes the buttons, sizes and rectangles of the render card for its progress and result modes.
 * A button list is built first, without rectangles, and placeButtons then fills them in from the
 * card's final width and height. The card heights repeat the gaps and row heights that
 * progressRows and placeButtons use, so a change to one must be made in the others too.
 */
#include "ui/queue/render_progress_layout.h"

#include "ui/ui_scale.h"

namespace render_progress_ui {

std::vector<RenderProgressButton> progressButtons(bool canStopAndSave) {
    std::vector<RenderProgressButton> out;
    if (canStopAndSave) out.push_back({kStopAndSaveButton, "Stop and save", true, {}});
    out.push_back({kCancelButton, "Cancel", false, {}});
    return out;
}

std::vector<RenderProgressButton> resultButtons(const Result& r) {
    std::vector<RenderProgressButton> out;
    const ResultKind k = r.kind;
    // At most one button is primary: Close takes that role only when no action or folder button
    // before it has.
    bool primaryTaken = false;
    if ((k == ResultKind::Canceled || k == ResultKind::Notice || k == ResultKind::Unsaved) && r.action) {
        out.push_back({kActionButton, r.actionLabel.empty() ? "Resume" : r.actionLabel, true, {}});
        primaryTaken = true;
    }
    if ((k == ResultKind::Saved || k == ResultKind::SavedElsewhere || k == ResultKind::Queue) && !r.file.empty()) {
        out.push_back({kOpenButton, "Open folder", true, {}});
        primaryTaken = true;
    } else if (k == ResultKind::Failed && !r.logFile.empty()) {
        out.push_back({kOpenButton, "Open log", false, {}});
    } else if (k == ResultKind::Canceled && !r.keptFolder.empty()) {
        out.push_back({kOpenButton, "Open folder", false, {}});
    }
    out.push_back({kCloseButton, r.closeLabel.empty() ? "Close" : r.closeLabel, !primaryTaken, {}});
    return out;
}

// A button with a custom label gets the wide 172; the action button with its default "Resume"
// falls through to 88.
int buttonDesignWidth(const RenderProgressButton& b, const Result* result) {
    if (result && b.id == kActionButton && !result->actionLabel.empty()) return 172;
    if (result && b.id == kCloseButton && !result->closeLabel.empty()) return 172;
    if (b.id == kOpenButton) return 112;
    if (b.id == kStopAndSaveButton) return 124;
    return 88;
}

int cardWidth(float s) { return scaled(480, s); }
int cardMargin(float s) { return scaled(18, s); }

int progressCardHeight(float s) {
    int h = 0;
    // The first eight parts are the top margin and the rows of progressRows, the last three the
    // gap, the buttons and the bottom margin. At scale 1 they add up to 168. Scaling each part
    // alone keeps the sum equal to the placed rows, which scaling the total might not.
    for (int part : {18, 24, 10, 8, 10, 18, 4, 18, 12, 28, 18}) h += scaled(part, s);
    return h;
}

// `bodyHeight` is already in client pixels and is not scaled again; at scale 1 a body of 40 gives
// 152.
int resultCardHeight(int bodyHeight, float s) {
    return scaled(18, s) + scaled(24, s) + scaled(8, s) + bodyHeight + scaled(16, s) + scaled(28, s) + scaled(18, s);
}

void placeButtons(std::vector<RenderProgressButton>& buttons, const Result* result, int width, int height, float s) {
    const int p = cardMargin(s), bottom = height - p, top = bottom - scaled(28, s), gap = scaled(8, s);
    int right = width - p;
    // Going backwards keeps the last button at the right margin. On a 480 x 168 card at scale 1,
    // Cancel spans 374 to 462 and Stop and save 242 to 366, both from 122 to 150.
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
        const int w = scaled(buttonDesignWidth(*it, result), s);
        it->rect = {right - w, top, right, bottom};
        right -= w + gap;
    }
}

wl::Point cardPosition(const wl::Rect& a, int width, int height) {
    return {(a.left + a.right - width) / 2, (a.top + a.bottom - height) / 2};
}

ProgressRows progressRows(float s) {
    const int p = cardMargin(s), right = cardWidth(s) - p;
    int y = p;
    // Each call moves `y` to the bottom of its row, so the calls must run from top to bottom. At
    // scale 1 the rows span 18 to 42, 52 to 60, 70 to 88 and 92 to 110.
    auto row = [&](int gapBefore, int height) {
        y += scaled(gapBefore, s);
        wl::Rect r{p, y, right, y + scaled(height, s)};
        y = r.bottom;
        return r;
    };
    ProgressRows rows;
    rows.headline = row(0, 24);
    rows.bar = row(10, 8);
    rows.timing = row(10, 18);
    rows.detail = row(4, 18);
    return rows;
}

}  // namespace render_progress_ui
