#include "platform/wl/covering_paint.h"

#include "platform/wl/pixel_rows.h"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>

namespace wl {
namespace {

// Whether one rectangle of the DC's clip holds `area` whole (no excluded part cuts into it).
bool clipHolds(cairo_t* cr, const Rect& area) {
    cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
    bool holds = false;
    if (list->status == CAIRO_STATUS_SUCCESS) {
        for (int i = 0; i < list->num_rectangles && !holds; ++i) {
            const cairo_rectangle_t& c = list->rectangles[i];
            holds = c.x <= area.left && c.y <= area.top && c.x + c.width >= area.right && c.y + c.height >= area.bottom;
        }
    }
    cairo_rectangle_list_destroy(list);
    return holds;
}

// One image per thread and pixel kind, grown to the largest area asked for.
Bitmap& asideImage(bool alpha, int width, int height) {
    thread_local std::unique_ptr<Bitmap> images[2];
    std::unique_ptr<Bitmap>& image = images[alpha ? 1 : 0];
    if (!image || !image->reuseFor(width, height)) {
        const int w = std::max(width, image ? image->width : 0), h = std::max(height, image ? image->height : 0);
        image = std::make_unique<Bitmap>(w, h, alpha);
        image->reuseFor(width, height);
    }
    return *image;
}

}  // namespace

// The system's count first: the processor's own report may sum the caches of core groups this
// thread never reaches.
std::size_t lastLevelCacheBytes() {
    static const std::size_t bytes = [] {
        std::ifstream file("/sys/devices/system/cpu/cpu0/cache/index3/size");
        std::size_t kilobytes = 0;
        if (file >> kilobytes && kilobytes > 0) return kilobytes << 10;
        const long reported = ::sysconf(_SC_LEVEL3_CACHE_SIZE);
        return reported > 0 ? static_cast<std::size_t>(reported) : std::size_t{32} << 20;
    }();
    return bytes;
}

CoveringPaint::CoveringPaint(Dc& dc, const Rect& area) : outer_(dc) {
    Bitmap& target = dc.target();
    if (static_cast<std::size_t>(target.stride()) * target.height * sizeof(std::uint32_t) <= lastLevelCacheBytes()) return;
    const Point o = dc.origin();
    const Rect inside = intersectRect(area, dc.clipBox());
    shown_ = intersectRect({inside.left + o.x, inside.top + o.y, inside.right + o.x, inside.bottom + o.y},
                           {0, 0, target.width, target.height});
    const Rect visible{shown_.left - o.x, shown_.top - o.y, shown_.right - o.x, shown_.bottom - o.y};
    if (shown_.empty() || !clipHolds(dc.cairo(), visible)) return;
    // An area too large to stay in the cache gains nothing by being drawn aside.
    if (static_cast<std::size_t>(shown_.width()) * shown_.height() * sizeof(std::uint32_t) > lastLevelCacheBytes() / 8) return;
    image_ = &asideImage(target.hasAlpha(), shown_.width(), shown_.height());
    inner_ = std::make_unique<Dc>(*image_, Point{o.x - shown_.left, o.y - shown_.top}, visible);
    inner_->selectFont(dc.font());
    inner_->setTextColor(dc.textColor());
    inner_->setDcBrushColor(dc.dcBrushColor());
}

CoveringPaint::~CoveringPaint() {
    if (!inner_) return;
    inner_.reset();
    Bitmap& target = outer_.target();
    const int stride = target.stride();
    streamPixelRows(target.pixels() + static_cast<std::ptrdiff_t>(shown_.top) * stride + shown_.left, stride,
                    image_->pixels(), image_->stride(), shown_.width(), shown_.height());
    cairo_surface_mark_dirty_rectangle(target.surface, shown_.left, shown_.top, shown_.width(), shown_.height());
}

}  // namespace wl
