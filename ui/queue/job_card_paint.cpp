/*
 * Paints one row of either owner-drawn list from the draw item and a CardPaintContext.
 * paintQueueJobCard picks the painter by control id and window handle; paintJob and paintElement
 * then lay out their row in offsets for scale 1, multiplied by the context's scale. Both put their
 * check box through drawBox, which copies a bitmap that boxIcon keeps in a static list shared by
 * the cards and rows. That list has no lock, so painting must stay on one thread.
 */
#include "ui/queue/job_card_paint.h"

#include "app/records/output_formats.h"
#include "platform/wl/covering_paint.h"
#include "ui/queue/job_cards.h"
#include "ui/queue/job_thumbnail.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace render_queue {
namespace {

constexpr std::uint32_t kOneLine = wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS;

wl::Colour colourOf(CardColour c) { return wl::rgb(c.r, c.g, c.b); }

// The check box as drawn: its fill, its frame and, ticked, the tick in white.
void drawBoxInto(wl::Dc& dc, const wl::Rect& box, bool ticked, const std::array<wl::Point, 3>& tick, int penWidth) {
    dc.fillRect(box, colourOf(ticked ? kCardTicked : kCardBox));
    dc.frameRect(box, colourOf(kCardSecondary));
    if (!ticked) return;
    dc.polyline({{box.left + tick[0].x, box.top + tick[0].y}, {box.left + tick[1].x, box.top + tick[1].y},
                 {box.left + tick[2].x, box.top + tick[2].y}},
                wl::Pen{colourOf(kCardWhite), penWidth});
}

// A check box of one size, state and tick, drawn once and copied onto each card like an icon.
struct BoxIcon {
    // boxIcon fills these fields by position, so a change of their order must be made there too;
    // swapped integers would still compile.
    int width = 0, height = 0, penWidth = 0;
    bool ticked = false;
    std::array<wl::Point, 3> tick{};
    std::unique_ptr<wl::Bitmap> bitmap;
};

// The reference points at a bitmap held through a unique_ptr, so it survives growth of the list
// but not the removal of its own entry. Draw it before asking for another icon.
const wl::Bitmap& boxIcon(int width, int height, bool ticked, const std::array<wl::Point, 3>& tick, int penWidth) {
    static std::vector<BoxIcon> icons;
    for (const BoxIcon& i : icons) {
        if (i.width == width && i.height == height && i.ticked == ticked && i.penWidth == penWidth && i.tick == tick)
            return *i.bitmap;
    }
    // The entry made first goes, even if it is still in use, in which case it is drawn anew at its
    // next request. The list therefore never exceeds 16.
    if (icons.size() >= 16) icons.erase(icons.begin());  // a few scales' worth
    auto bitmap = std::make_unique<wl::Bitmap>(width, height);
    {
        wl::Dc dc(*bitmap, {0, 0}, {0, 0, width, height});
        drawBoxInto(dc, {0, 0, width, height}, ticked, tick, penWidth);
    }
    icons.push_back(BoxIcon{width, height, penWidth, ticked, tick, std::move(bitmap)});
    return *icons.back().bitmap;
}

void drawBox(wl::Dc& dc, const wl::Rect& box, bool ticked, int tickX0, int tickY0, int tickX1, int tickY1, int tickX2,
             int tickY2, float s) {
    if (box.empty()) return;
    // Tick points are relative to the box's corner and halves round away from zero: at scale 1.5 a
    // tick offset of 3 becomes 5 and the pen of 2 becomes 3. The lower bound of 1 keeps the pen
    // visible at very small scales.
    const auto S = [&](int v) { return static_cast<int>(std::lround(v * s)); };
    const std::array<wl::Point, 3> tick{{{S(tickX0), S(tickY0)}, {S(tickX1), S(tickY1)}, {S(tickX2), S(tickY2)}}};
    dc.drawBitmap(boxIcon(box.width(), box.height(), ticked, tick, std::max(1, S(2))), box.left, box.top);
}

void text(wl::Dc& dc, const std::string& t, wl::Rect box, CardColour colour, std::uint32_t format) {
    dc.setTextColor(colourOf(colour));
    dc.drawText(t, box, format);
}

void paintJob(const wl::DrawItemStruct& item, const CardPaintContext& c) {
    // Win32 list boxes use an item id with all bits set to mean no item. The size check keeps the
    // index below inside the queue.
    if (!c.queue || item.itemId == 0xFFFFFFFFu || item.itemId >= c.queue->size()) return;
    const RenderQueueEntry& e = (*c.queue)[item.itemId];
    const wl::Rect r = item.rcItem;
    // The card's first call fills it whole.
    wl::CoveringPaint covering(*item.hDC, r);
    wl::Dc& dc = covering.dc();
    const float s = c.scale;
    const auto S = [&](int v) { return static_cast<int>(std::lround(v * s)); };
    const bool selected = (item.itemState & wl::ODS_SELECTED) != 0;
    dc.fillRect(r, colourOf(selected ? kCardSelected : kCardBackground));
    dc.setBkMode(wl::TRANSPARENT);
    if (c.font) dc.selectFont(c.font);
    drawBox(dc, {r.left + S(6), r.top + S(15), r.left + S(22), r.top + S(31)}, e.enabled, 3, 8, 7, 12, 13, 4, s);
    // The box is 64 by 36 at scale 1 and 96 by 54 at scale 1.5. Its pixel size is what
    // jobThumbnail is asked for, so the picture is copied without stretching.
    const wl::Rect thumb{r.left + S(28), r.top + S(5), r.left + S(92), r.top + S(41)};
    // Stands in for a null camera list. Being a named vector, it lets the conditional below yield
    // a reference instead of copying the cameras.
    static const std::vector<CameraBookmark> noCameras;
    const wl::Bitmap* picture = jobThumbnail(e, c.savedCameras ? *c.savedCameras : noCameras, thumb.width(), thumb.height());
    // An opaque picture that covers the box leaves nothing of the box's fill to see.
    if (!picture || picture->width < thumb.width() || picture->height < thumb.height()) dc.fillRect(thumb, colourOf(kCardBox));
    if (picture) {
        dc.drawBitmap(*picture, thumb.left, thumb.top);
    } else {
        text(dc, e.sequencePath.empty() ? "view" : "anim", thumb, kCardSecondary, kOneLine | wl::DT_CENTER);
    }
    text(dc, e.name, {r.left + S(100), r.top + S(4), r.right - S(90), r.top + S(22)}, jobCardNameColour(e, selected),
         wl::DT_SINGLELINE | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS);
    text(dc, jobCardDetails(e), {r.left + S(100), r.top + S(22), r.right - S(90), r.top + S(56)}, kCardSecondary,
         wl::DT_WORDBREAK | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS);
    text(dc, jobCardStatusText(e), {r.right - S(88), r.top + S(4), r.right - S(6), r.bottom - S(4)}, jobCardStatusColour(e),
         kOneLine | wl::DT_RIGHT);
}

void paintElement(const wl::DrawItemStruct& item, const CardPaintContext& c) {
    if (item.itemId >= 28) return;
    // Rows count from 0 and elements from 1: row 0 shows element 1, ticked by mask bit 1, and row
    // 27 shows element 28. The bound above also drops the id with all bits set.
    const std::uint32_t element = item.itemId + 1;
    wl::Dc& dc = *item.hDC;
    const float s = c.scale;
    const auto S = [&](int v) { return static_cast<int>(std::lround(v * s)); };
    const wl::Rect r = item.rcItem;
    dc.fillRect(r, colourOf((item.itemState & wl::ODS_SELECTED) ? kCardSelected : kCardBackground));
    dc.setBkMode(wl::TRANSPARENT);
    if (c.font) dc.selectFont(c.font);
    const bool ticked = (c.elementMask >> element) & 1u;
    drawBox(dc, {r.left + S(6), r.top + S(3), r.left + S(21), r.top + S(18)}, ticked, 3, 7, 6, 11, 12, 3, s);
    text(dc, renderElementInfo(element).label, {r.left + S(28), r.top, r.right - S(150), r.bottom},
         ticked ? kCardWhite : kCardSecondary, kOneLine);
    text(dc, elementRowRightText(element, c.outputField, c.options), {r.right - S(148), r.top, r.right - S(6), r.bottom},
         kCardSecondary, kOneLine | wl::DT_RIGHT);
}

}  // namespace

// Both the id and the window must match the context. True means the item belonged to one of the
// two lists, even when its id was out of range and nothing was drawn.
bool paintQueueJobCard(const wl::DrawItemStruct& item, const CardPaintContext& context) {
    if (item.ctlId == static_cast<std::uint32_t>(kElementListId) && item.hwndItem == context.elementList) {
        paintElement(item, context);
        return true;
    }
    if (item.ctlId == static_cast<std::uint32_t>(kJobListId) && item.hwndItem == context.jobList) {
        paintJob(item, context);
        return true;
    }
    return false;
}

}  // namespace render_queue
