#include "ui/queue/job_card_paint.h"

#include "app/records/output_formats.h"
#include "ui/cameras/camera_lister_window.h"
#include "ui/queue/job_cards.h"
#include "ui/queue/output_file_dates.h"
#include "ui/queue/queue_thumbnails.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace render_queue {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kOneLine = wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS;

wl::Colour colourOf(CardColour c) { return wl::rgb(c.r, c.g, c.b); }

struct Thumbnail {
    fs::file_time_type written;
    int width = 0, height = 0;
    bool tried = false;
    std::unique_ptr<wl::Bitmap> bitmap;
};

std::map<std::string, Thumbnail>& thumbnails() {
    static std::map<std::string, Thumbnail> cache;
    return cache;
}

// A box-filtered copy of `source` at width x height.
std::unique_ptr<wl::Bitmap> shrink(wl::Bitmap& source, int width, int height) {
    auto out = std::make_unique<wl::Bitmap>(width, height);
    const std::uint32_t* in = source.pixels();
    std::uint32_t* to = out->pixels();
    const int sw = source.width, sh = source.height, ss = source.stride(), ds = out->stride();
    for (int y = 0; y < height; ++y) {
        const int y0 = y * sh / height, y1 = std::max(y0 + 1, (y + 1) * sh / height);
        for (int x = 0; x < width; ++x) {
            const int x0 = x * sw / width, x1 = std::max(x0 + 1, (x + 1) * sw / width);
            std::uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int yy = y0; yy < y1; yy += std::max(1, (y1 - y0) / 4)) {
                for (int xx = x0; xx < x1; xx += std::max(1, (x1 - x0) / 4)) {
                    const std::uint32_t p = in[yy * ss + xx];
                    r += (p >> 16) & 0xFF;
                    g += (p >> 8) & 0xFF;
                    b += p & 0xFF;
                    ++n;
                }
            }
            to[y * ds + x] = static_cast<std::uint32_t>(((r / n) << 16) | ((g / n) << 8) | (b / n));
        }
    }
    out->markDirty();
    return out;
}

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
    int width = 0, height = 0, penWidth = 0;
    bool ticked = false;
    std::array<wl::Point, 3> tick{};
    std::unique_ptr<wl::Bitmap> bitmap;
};

const wl::Bitmap& boxIcon(int width, int height, bool ticked, const std::array<wl::Point, 3>& tick, int penWidth) {
    static std::vector<BoxIcon> icons;
    for (const BoxIcon& i : icons) {
        if (i.width == width && i.height == height && i.ticked == ticked && i.penWidth == penWidth && i.tick == tick)
            return *i.bitmap;
    }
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
    const auto S = [&](int v) { return static_cast<int>(std::lround(v * s)); };
    const std::array<wl::Point, 3> tick{{{S(tickX0), S(tickY0)}, {S(tickX1), S(tickY1)}, {S(tickX2), S(tickY2)}}};
    dc.drawBitmap(boxIcon(box.width(), box.height(), ticked, tick, std::max(1, S(2))), box.left, box.top);
}

void text(wl::Dc& dc, const std::string& t, wl::Rect box, CardColour colour, std::uint32_t format) {
    dc.setTextColor(colourOf(colour));
    dc.drawText(t, box, format);
}

void paintJob(const wl::DrawItemStruct& item, const CardPaintContext& c) {
    if (!c.queue || item.itemId == 0xFFFFFFFFu || item.itemId >= c.queue->size()) return;
    const RenderQueueEntry& e = (*c.queue)[item.itemId];
    wl::Dc& dc = *item.hDC;
    const float s = c.scale;
    const auto S = [&](int v) { return static_cast<int>(std::lround(v * s)); };
    const wl::Rect r = item.rcItem;
    const bool selected = (item.itemState & wl::ODS_SELECTED) != 0;
    dc.fillRect(r, colourOf(selected ? kCardSelected : kCardBackground));
    dc.setBkMode(wl::TRANSPARENT);
    if (c.font) dc.selectFont(c.font);
    drawBox(dc, {r.left + S(6), r.top + S(15), r.left + S(22), r.top + S(31)}, e.enabled, 3, 8, 7, 12, 13, 4, s);
    const wl::Rect thumb{r.left + S(28), r.top + S(5), r.left + S(92), r.top + S(41)};
    const wl::Bitmap* picture = jobThumbnail(e, thumb.width(), thumb.height());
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

namespace {

std::string lowerKey(const fs::path& output) {
    std::string key = output.string();
    for (char& ch : key) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return key;
}

// The viewport's thumbnail kept for a still queued through the live view, shrunk to the box;
// remade when the kept bytes change.
const wl::Bitmap* viewThumbnail(const RenderQueueEntry& entry, int width, int height) {
    if (!entry.sequencePath.empty()) return nullptr;
    const std::vector<std::uint8_t>* png = queueJobThumbnail(entry.job.output);
    if (!png) return nullptr;
    static std::map<std::string, std::pair<std::vector<std::uint8_t>, Thumbnail>> cache;
    auto& [bytes, t] = cache["view:" + lowerKey(entry.job.output)];
    if (!t.tried || bytes != *png || t.width != width || t.height != height) {
        bytes = *png;
        t = Thumbnail{{}, width, height, true, nullptr};
        if (std::unique_ptr<wl::Bitmap> full = cameras::decodeCardThumbnail(*png)) t.bitmap = shrink(*full, width, height);
    }
    return t.bitmap.get();
}

}  // namespace

const wl::Bitmap* jobThumbnail(const RenderQueueEntry& entry, int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    if (imageFormatFromExtension(entry.job.output) != ImageFormat::Png) return viewThumbnail(entry, width, height);
    const std::optional<fs::file_time_type> found = jobOutputWritten(entry.job.output, entry.status);
    if (!found) return viewThumbnail(entry, width, height);
    const fs::file_time_type written = *found;
    Thumbnail& t = thumbnails()[lowerKey(entry.job.output)];
    if (!t.tried || t.written != written || t.width != width || t.height != height) {
        t = Thumbnail{written, width, height, true, nullptr};
        if (std::unique_ptr<wl::Bitmap> full = wl::Bitmap::loadPng(entry.job.output.string())) {
            if (full->width > 0 && full->height > 0) t.bitmap = shrink(*full, width, height);
        }
    }
    return t.bitmap ? t.bitmap.get() : viewThumbnail(entry, width, height);
}

void forgetJobThumbnails() { thumbnails().clear(); }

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
