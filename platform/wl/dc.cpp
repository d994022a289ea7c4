/*
 * Draws in the manner of GDI onto a Bitmap, which is plain pixel memory with a cairo surface over
 * it. A Dc holds the origin, the clip and the selected colours and font, and has two ways to
 * paint: where directArea finds the clip to be a plain rectangle, fills, opaque bitmaps and kept
 * text coverage are written straight to the pixels; the rest goes through cairo. The two share the
 * memory, so direct access flushes the surface first and marks it dirty afterwards. Graphics draws
 * antialiased shapes through the same cairo context, each call between begin and end.
 */
#include "platform/wl/dc.h"

#include "platform/wl/coverage_blend.h"
#include "platform/wl/fonts.h"
#include "platform/wl/pixel_rows.h"
#include "platform/wl/text_layouts.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace wl {
namespace {

void setColour(cairo_t* cr, Colour c) {
    cairo_set_source_rgb(cr, redOf(c) / 255.0, greenOf(c) / 255.0, blueOf(c) / 255.0);
}
// The top byte is the alpha, not multiplied into the colours: 0x80FF0000 is red at about half
// strength.
void setArgb(cairo_t* cr, std::uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          ((argb >> 24) & 0xFF) / 255.0);
}

// Text as shown after '&' prefix processing, with the byte range to underline.
struct Prefixed {
    std::string text;
    // Byte offset into text, counted after the prefixes are removed; -1 for no underline.
    int underlineAt = -1;
};
// "A&&B &Cut" becomes "A&B Cut" with underlineAt 4, the offset of the C.
Prefixed processPrefix(std::string_view in, std::uint32_t format) {
    Prefixed out;
    if (format & DT_NOPREFIX) {
        out.text = std::string(in);
        return out;
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '&') {
            if (i + 1 < in.size() && in[i + 1] == '&') {
                out.text += '&';
                ++i;
                continue;
            }
            // Only the first single '&' sets the underline; later ones just vanish, as does one at
            // the very end, which has no character to mark.
            if (i + 1 < in.size() && out.underlineAt < 0 && !(format & DT_HIDEPREFIX))
                out.underlineAt = static_cast<int>(out.text.size());
            continue;
        }
        out.text += in[i];
    }
    return out;
}

}  // namespace

Bitmap::Bitmap(int w, int h) : Bitmap(w, h, false) {}
// A size below 1 becomes 1, so there is always a surface to draw on.
Bitmap::Bitmap(int w, int h, bool alpha) : width(std::max(1, w)), height(std::max(1, h)), alpha_(alpha) {
    // Cairo dictates the row length in bytes; the capacity is kept in 32-bit pixels and may exceed
    // the width.
    capacityWidth_ = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width) / 4;
    capacityHeight_ = height;
    memory_ = makePixelMemory(static_cast<std::size_t>(capacityWidth_) * capacityHeight_);
    surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(memory_.get()),
                                                  static_cast<cairo_format_t>(format()), width, height, capacityWidth_ * 4);
}
int Bitmap::format() const { return alpha_ ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24; }
// Wraps memory handed in, which must hold strideWords times the height in pixels, with strideWords
// no smaller than the width. It is cleared here, and the bitmap has no alpha.
Bitmap::Bitmap(int w, int h, int strideWords, std::shared_ptr<std::uint32_t> memory)
    : width(std::max(1, w)), height(std::max(1, h)), memory_(std::move(memory)), capacityWidth_(strideWords), capacityHeight_(height) {
    std::fill(memory_.get(), memory_.get() + static_cast<std::size_t>(capacityWidth_) * capacityHeight_, 0u);
    surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(memory_.get()), CAIRO_FORMAT_RGB24, width,
                                                  height, capacityWidth_ * 4);
}
// Lays a surface of the new size over the same memory. Nothing is cleared, and the row length
// stays: a capacity of 200 by 100 serves 150 by 80, while 201 by 80 returns false and changes
// nothing. The old surface is dropped, so no Dc should be open on the bitmap.
bool Bitmap::reuseFor(int w, int h) {
    w = std::max(1, w);
    h = std::max(1, h);
    if (w > capacityWidth_ || h > capacityHeight_) return false;
    if (w == width && h == height) return true;
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    width = w;
    height = h;
    surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(memory_.get()),
                                                  static_cast<cairo_format_t>(format()), width, height, capacityWidth_ * 4);
    return true;
}
Bitmap::~Bitmap() {
    // The surface only borrows the memory, which the memory_ member releases after this body has
    // run.
    if (surface) cairo_surface_destroy(surface);
}
// Flushed so that cairo's pending drawing is in memory. Whoever writes through the pointer must
// mark the surface dirty afterwards.
std::uint32_t* Bitmap::pixels() {
    cairo_surface_flush(surface);
    return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface));
}
int Bitmap::stride() const { return cairo_image_surface_get_stride(surface) / 4; }
void Bitmap::markDirty() { cairo_surface_mark_dirty(surface); }
std::uint32_t Bitmap::pixel(int x, int y) {
    // Outside the bitmap the answer is 0, which cannot be told from black.
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pixels()[y * stride() + x] & 0xFFFFFF;
}
std::unique_ptr<Bitmap> Bitmap::loadPng(const std::string& path) {
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
        // Cairo returns a surface object even on failure, and it too has to be released.
        cairo_surface_destroy(png);
        return nullptr;
    }
    // The copy has no alpha channel, so the picture's transparency is not kept.
    auto out = std::make_unique<Bitmap>(cairo_image_surface_get_width(png), cairo_image_surface_get_height(png));
    cairo_t* cr = cairo_create(out->surface);
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(png);
    return out;
}

bool Bitmap::savePng(const std::string& path) {
    cairo_surface_flush(surface);
    return cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

// The bitmap is held by pointer and must outlive the Dc. The clip given here is also the widest
// one that resetClip can return to.
Dc::Dc(Bitmap& target, Point origin, Rect clip) : target_(&target), origin_(origin), clip_(clip), baseClip_(clip) {
    cr_ = cairo_create(target.surface);
    applyClip();
}
Dc::~Dc() {
    if (cr_) cairo_destroy(cr_);
    target_->markDirty();
}

void Dc::applyClip() {
    // Cairo can only narrow a clip, so each change starts from none and builds it again from clip_
    // and excluded_.
    cairo_reset_clip(cr_);
    cairo_identity_matrix(cr_);
    // From here on cairo takes DC coordinates. The direct routes bypass this matrix and add
    // origin_ themselves.
    cairo_translate(cr_, origin_.x, origin_.y);
    cairo_rectangle(cr_, clip_.left, clip_.top, std::max(0, clip_.width()), std::max(0, clip_.height()));
    cairo_clip(cr_);
    if (!excluded_.empty()) {
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_rectangle(cr_, clip_.left, clip_.top, std::max(0, clip_.width()), std::max(0, clip_.height()));
        for (const Rect& e : excluded_) {
            Rect r = intersectRect(e, clip_);
            if (!r.empty()) cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
        }
        cairo_clip(cr_);
        // The fill rule belongs to the context and would otherwise apply to later polygons.
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    }
}

// Like the setters below, it returns the former value, so a caller can put it back when done.
Font Dc::selectFont(Font font) {
    Font old = font_;
    font_ = font;
    return old;
}
Colour Dc::setTextColor(Colour c) {
    Colour old = textColour_;
    textColour_ = c & 0xFFFFFF;
    return old;
}
Colour Dc::setBkColor(Colour c) {
    Colour old = bkColour_;
    bkColour_ = c & 0xFFFFFF;
    return old;
}
int Dc::setBkMode(int mode) {
    int old = bkMode_;
    bkMode_ = mode;
    return old;
}
Colour Dc::setDcBrushColor(Colour c) {
    Colour old = dcBrush_;
    dcBrush_ = c & 0xFFFFFF;
    return old;
}

// Can only shrink the clip; resetClip is the way back. Excluded parts stay in force.
void Dc::intersectClip(const Rect& r) {
    clip_ = intersectRect(clip_, r);
    applyClip();
}
void Dc::excludeClip(const Rect& r) {
    excluded_.push_back(r);
    applyClip();
}
void Dc::resetClip() {
    clip_ = baseClip_;
    excluded_.clear();
    applyClip();
}

int Dc::setGraphicsMode(int mode) {
    int old = graphicsMode_;
    graphicsMode_ = mode;
    return old;
}
void Dc::setWorldTransform(const XForm& x) { xform_ = x; }

// False means the clip has holes and cairo must draw. True may still come with an empty `shown`,
// when nothing is visible. The result is in target pixels: with origin (10, 5) and a clip of 0, 0,
// 50, 50, the rectangle -5, 0, 20, 10 becomes 10, 5, 30, 15.
bool Dc::directArea(const Rect& r, Rect& shown) const {
    if (!excluded_.empty()) return false;
    const Rect inside = intersectRect(r, clip_);
    shown = intersectRect({inside.left + origin_.x, inside.top + origin_.y, inside.right + origin_.x, inside.bottom + origin_.y},
                          {0, 0, target_->width, target_->height});
    return true;
}

namespace {
// The top byte is the alpha of a bitmap that has one; an RGB24 surface ignores it.
std::uint32_t opaquePixel(Colour c) {
    return 0xFF000000u | (static_cast<std::uint32_t>(redOf(c)) << 16) | (static_cast<std::uint32_t>(greenOf(c)) << 8) | blueOf(c);
}
}  // namespace

void Dc::fillRect(const Rect& r, Colour c) {
    if (r.empty()) return;
    Rect shown;
    if (directArea(r, shown)) {
        if (shown.empty()) return;
        const int stride = target_->stride();
        fillPixelRows(target_->pixels() + static_cast<std::ptrdiff_t>(shown.top) * stride + shown.left, stride, shown.width(),
                      shown.height(), opaquePixel(c));
        // Tells cairo that the pixels changed behind its back, so it drops anything it derived
        // from the old ones.
        cairo_surface_mark_dirty_rectangle(target_->surface, shown.left, shown.top, shown.width(), shown.height());
        return;
    }
    cairo_save(cr_);
    // Keeps the edges hard, so this route colours whole pixels as the direct one does.
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    setColour(cr_, c);
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Dc::frameRect(const Rect& r, Colour c) {
    if (r.empty()) return;
    // The four one-pixel edges in one fill.
    cairo_save(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    setColour(cr_, c);
    cairo_rectangle(cr_, r.left, r.top, r.width(), 1);
    // The frame lies inside r, whose right and bottom edges are exclusive, hence the - 1 here and
    // for the right side.
    cairo_rectangle(cr_, r.left, r.bottom - 1, r.width(), 1);
    cairo_rectangle(cr_, r.left, r.top, 1, r.height());
    cairo_rectangle(cr_, r.right - 1, r.top, 1, r.height());
    cairo_fill(cr_);
    cairo_restore(cr_);
}

// Goes through fillRect for its clipping; a pixel outside the clip or the target is dropped.
void Dc::setPixel(int x, int y, Colour c) { fillRect({x, y, x + 1, y + 1}, c); }

void Dc::polyline(const std::vector<Point>& points, const Pen& pen) {
    if (points.size() < 2) return;
    if (pen.width <= 1) {
        // A cosmetic pen: Bresenham segments, each without its last pixel.
        cairo_save(cr_);
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
        setColour(cr_, pen.colour);
        // Leaving out the last pixel keeps a shared corner from being added twice. The line's
        // final point is therefore not drawn: (0,0) to (3,0) covers x = 0, 1, 2.
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            int x0 = points[i].x, y0 = points[i].y, x1 = points[i + 1].x, y1 = points[i + 1].y;
            int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
            int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
            // dy is kept negative, so one error term steers both axes. From (0,0) to (4,2) the
            // pixels are (0,0), (1,1), (2,1) and (3,2).
            int err = dx + dy;
            while (!(x0 == x1 && y0 == y1)) {
                cairo_rectangle(cr_, x0, y0, 1, 1);
                int e2 = 2 * err;
                if (e2 >= dy) err += dy, x0 += sx;
                if (e2 <= dx) err += dx, y0 += sy;
            }
        }
        // The pixels of all segments are filled in one go.
        cairo_fill(cr_);
        cairo_restore(cr_);
        return;
    }
    // A geometric pen: round caps and joins centred on the pixel grid.
    cairo_save(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    setColour(cr_, pen.colour);
    cairo_set_line_width(cr_, pen.width);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    // The half moves each point from a pixel's corner to its centre.
    cairo_move_to(cr_, points[0].x + 0.5, points[0].y + 0.5);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x + 0.5, points[i].y + 0.5);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void Dc::polygon(const std::vector<Point>& points, const Pen* outline, const Colour* fill) {
    if (points.size() < 3) return;
    if (fill) {
        cairo_save(cr_);
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
        setColour(cr_, *fill);
        cairo_move_to(cr_, points[0].x, points[0].y);
        for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x, points[i].y);
        cairo_close_path(cr_);
        cairo_fill(cr_);
        cairo_restore(cr_);
    }
    // Drawn after the fill, so the outline covers the filled shape's edge.
    if (outline) {
        std::vector<Point> closed = points;
        // The first point is repeated because polyline leaves out each segment's last pixel; going
        // all the way round fills every corner.
        closed.push_back(points[0]);
        Pen p = *outline;
        polyline(closed, p);
    }
}

void Dc::ellipse(const Rect& r, const Pen* outline, const Colour* fill) {
    if (r.empty()) return;
    // The ellipse is a figure of its own: text leaves a current point behind (the path is no
    // part of the saved state), and an arc would join it with a line.
    cairo_new_path(cr_);
    cairo_save(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    cairo_translate(cr_, cx, cy);
    // A unit circle stretched to the box: 0, 0, 20, 10 gives the centre (10, 5) and the factors 10
    // and 5.
    cairo_scale(cr_, r.width() / 2.0, r.height() / 2.0);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    // The path survives the restore but the scaling does not, so the pen below keeps an even width
    // all round.
    cairo_restore(cr_);
    cairo_save(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    if (fill) {
        setColour(cr_, *fill);
        // The path is preserved because the outline still needs it.
        cairo_fill_preserve(cr_);
    }
    if (outline) {
        setColour(cr_, outline->colour);
        cairo_set_line_width(cr_, std::max(1, outline->width));
        cairo_stroke_preserve(cr_);
    }
    cairo_new_path(cr_);
    cairo_restore(cr_);
}

void Dc::bitBlt(int x, int y, int width, int height, Dc& src, int sx, int sy) {
    cairo_save(cr_);
    cairo_surface_flush(src.target().surface);
    // Places the source surface so that its pixel for (sx, sy) lands on (x, y). With x = 10, sx =
    // 3 and a source origin of 2 the surface starts at 5, and its pixel 5 falls on 10.
    cairo_set_source_surface(cr_, src.target().surface, x - sx - src.origin().x, y - sy - src.origin().y);
    cairo_rectangle(cr_, x, y, width, height);
    // Replaces the target's pixels instead of blending over them, alpha included.
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Dc::drawBitmap(const Bitmap& bitmap, int x, int y) {
    Rect shown;
    // A bitmap with alpha has to be blended, so only opaque ones may be copied straight across.
    if (!bitmap.hasAlpha() && directArea({x, y, x + bitmap.width, y + bitmap.height}, shown)) {
        if (shown.empty()) return;
        cairo_surface_flush(bitmap.surface);
        const auto* from = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(bitmap.surface));
        const int stride = target_->stride(), sourceStride = bitmap.stride();
        // Back from target pixels to the bitmap's own: at x = -4 with the clip starting at 0, the
        // copy begins in the bitmap's column 4.
        const int fromX = shown.left - origin_.x - x, fromY = shown.top - origin_.y - y;
        // The fourth byte of an RGB24 pixel has no defined value, so a target with alpha is given
        // a mask for full opacity.
        copyPixelRows(target_->pixels() + static_cast<std::ptrdiff_t>(shown.top) * stride + shown.left, stride,
                      from + static_cast<std::ptrdiff_t>(fromY) * sourceStride + fromX, sourceStride, shown.width(),
                      shown.height(), target_->hasAlpha() ? 0xFF000000u : 0u);
        cairo_surface_mark_dirty_rectangle(target_->surface, shown.left, shown.top, shown.width(), shown.height());
        return;
    }
    cairo_save(cr_);
    cairo_surface_flush(bitmap.surface);
    cairo_set_source_surface(cr_, bitmap.surface, x, y);
    cairo_rectangle(cr_, x, y, bitmap.width, bitmap.height);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Dc::drawBitmapScaled(const Bitmap& bitmap, const Rect& dest) {
    // Also guards the divisions below and keeps the scale from being zero, which cairo treats as
    // an error.
    if (bitmap.width <= 0 || bitmap.height <= 0 || dest.width() <= 0 || dest.height() <= 0) return;
    cairo_save(cr_);
    cairo_surface_flush(bitmap.surface);
    // The clip is set before the scaling, so its edges fall on whole pixels of dest.
    cairo_rectangle(cr_, dest.left, dest.top, dest.width(), dest.height());
    cairo_clip(cr_);
    cairo_translate(cr_, dest.left, dest.top);
    cairo_scale(cr_, static_cast<double>(dest.width()) / bitmap.width, static_cast<double>(dest.height()) / bitmap.height);
    cairo_set_source_surface(cr_, bitmap.surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BEST);
    // The filter looks beyond the bitmap's border; repeating the edge pixels there keeps the
    // borders from fading out.
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

// Returns the text's height. With DT_CALCRECT it only measures, and moves rect's right and bottom
// edges while left and top stay.
int Dc::drawText(std::string_view text, Rect& rect, std::uint32_t format) {
    Prefixed p = processPrefix(text, format);
    bool single = (format & DT_SINGLELINE) != 0;
    // Pango would start a new line at these characters.
    if (single)
        for (char& c : p.text)
            if (c == '\n' || c == '\r') c = ' ';
    TextLayoutShape shape;
    if (!single && (format & DT_WORDBREAK)) {
        shape.width = std::max(1, rect.width());
        shape.wrap = true;
        // Only wrapped text is aligned by the layout, line by line, with 1 for centred and 2 for
        // right. Other text is moved as a whole through x further down.
        if (format & (DT_CENTER | DT_RIGHT)) shape.align = (format & DT_CENTER) ? 1 : 2;
    } else if ((format & DT_END_ELLIPSIS) && !(format & DT_CALCRECT)) {
        // Not done when measuring, so DT_CALCRECT reports the full width and not the shortened
        // one.
        shape.width = std::max(1, rect.width());
        shape.ellipsis = true;
    }
    const TextCoverage* coverage = nullptr;
    // Only drawing asks for kept coverage. Where it stays null, the layout itself is drawn at the
    // end.
    PangoLayout* layout = (format & DT_CALCRECT) ? textLayout(font_, p.text, p.underlineAt, shape)
                                                 : textLayoutForDrawing(font_, p.text, p.underlineAt, shape, &coverage);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    int textWidth = logical.width, textHeight = logical.height;
    // Empty text still takes up one line of the font, so that callers can size a row by it.
    if (p.text.empty()) {
        PangoFontMetrics* m = pango_context_get_metrics(pangoContext(), fontDescription(font_), nullptr);
        textHeight = PANGO_PIXELS(pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m));
        pango_font_metrics_unref(m);
        textWidth = 0;
    }
    if (format & DT_CALCRECT) {
        if (!single && (format & DT_WORDBREAK)) {
            PangoRectangle ink, log2;
            pango_layout_get_pixel_extents(layout, &ink, &log2);
            // Centred or right-aligned lines start to the right of zero, so the width is counted
            // up to their right edge.
            textWidth = log2.x + log2.width;
        }
        rect.right = rect.left + textWidth;
        rect.bottom = rect.top + textHeight;
        return textHeight;
    }
    int x = rect.left, y = rect.top;
    bool wrapped = !single && (format & DT_WORDBREAK);
    if (!wrapped) {
        int shownWidth = std::min(textWidth, (format & DT_END_ELLIPSIS) ? rect.width() : textWidth);
        // A text of 40 in a rectangle from 0 to 100 starts at 30. One wider than the rectangle
        // overhangs equally on both sides.
        if (format & DT_CENTER) x = rect.left + (rect.width() - shownWidth) / 2;
        else if (format & DT_RIGHT) x = rect.right - shownWidth;
    }
    // Vertical placement applies to single lines only; other text starts at the top.
    if (single && (format & DT_VCENTER)) y = rect.top + (rect.height() - textHeight) / 2;
    else if (single && (format & DT_BOTTOM)) y = rect.bottom - textHeight;
    // paintCoverage writes pixels directly and draws nothing when the clip has holes, so excluded
    // parts lead to the cairo route below.
    if (coverage && excluded_.empty()) {
        if (bkMode_ == OPAQUE) {
            // The opaque background lies behind the text's extent only and not behind the whole
            // rectangle.
            Rect back{x, y, x + textWidth, y + textHeight};
            if (!(format & DT_NOCLIP)) back = intersectRect(back, rect);
            fillRect(back, bkColour_);
        }
        paintCoverage(*coverage, x, y, (format & DT_NOCLIP) ? clip_ : intersectRect(rect, clip_));
        return textHeight;
    }
    cairo_save(cr_);
    if (!(format & DT_NOCLIP)) {
        cairo_rectangle(cr_, rect.left, rect.top, std::max(0, rect.width()), std::max(0, rect.height()));
        cairo_clip(cr_);
    }
    if (bkMode_ == OPAQUE) {
        setColour(cr_, bkColour_);
        cairo_rectangle(cr_, x, y, textWidth, textHeight);
        cairo_fill(cr_);
    }
    setColour(cr_, textColour_);
    if (coverage) {
        // Coverage without a mask paints nothing.
        if (coverage->mask) cairo_mask_surface(cr_, coverage->mask, x + coverage->left, y + coverage->top);
    } else {
        cairo_move_to(cr_, x, y);
        pango_cairo_show_layout(cr_, layout);
    }
    cairo_restore(cr_);
    return textHeight;
}

// The text colour through kept coverage whose top left sits at (x, y) plus its offset, inside
// `visible` (this DC's coordinates), straight onto the target's pixels.
void Dc::paintCoverage(const TextCoverage& coverage, int x, int y, const Rect& visible) {
    if (!coverage.mask) return;
    const int maskWidth = cairo_image_surface_get_width(coverage.mask), maskHeight = cairo_image_surface_get_height(coverage.mask);
    // Where the whole mask would lie; the offsets in the coverage place it relative to the text's
    // corner.
    const Rect placed{x + coverage.left, y + coverage.top, x + coverage.left + maskWidth, y + coverage.top + maskHeight};
    Rect shown;
    if (!directArea(intersectRect(placed, visible), shown) || shown.empty()) return;
    std::uint32_t* pixels = target_->pixels();
    const int stride = target_->stride();
    cairo_surface_flush(coverage.mask);
    const std::uint8_t* cover = cairo_image_surface_get_data(coverage.mask);
    const int coverStride = cairo_image_surface_get_stride(coverage.mask);
    // The first visible row and column within the mask, above zero when the clip cuts off its top
    // or left.
    const int fromX = shown.left - origin_.x - placed.left, fromY = shown.top - origin_.y - placed.top;
    blendCoverage(pixels + static_cast<std::ptrdiff_t>(shown.top) * stride + shown.left, stride,
                  cover + static_cast<std::ptrdiff_t>(fromY) * coverStride + fromX, coverStride, shown.width(), shown.height(),
                  textColour_);
    cairo_surface_mark_dirty_rectangle(target_->surface, shown.left, shown.top, shown.width(), shown.height());
}

// Unlike drawText it does no prefix processing, so each '&' counts towards the width.
Size Dc::textExtent(std::string_view text) {
    PangoLayout* layout = textLayout(font_, std::string(text), -1, {});
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    return {logical.width, logical.height};
}

TextMetrics Dc::textMetrics() {
    PangoFontMetrics* m = pango_context_get_metrics(pangoContext(), fontDescription(font_), nullptr);
    TextMetrics t;
    t.ascent = PANGO_PIXELS(pango_font_metrics_get_ascent(m));
    t.descent = PANGO_PIXELS(pango_font_metrics_get_descent(m));
    // Rounded from the sum, so it can differ from ascent + descent: 10.4 and 2.4 round to 10 and
    // 2, but together to 13.
    t.height = PANGO_PIXELS(pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m));
    t.aveCharWidth = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(m));
    pango_font_metrics_unref(m);
    return t;
}

void Dc::tabbedTextOut(int x, int y, std::string_view text, const std::vector<int>& stops, int tabOrigin) {
    int cursor = x;
    std::size_t start = 0;
    std::size_t stopIndex = 0;
    // At least 1, as it is a divisor below.
    int defaultTab = std::max(1, textMetrics().aveCharWidth * 8);
    for (;;) {
        std::size_t tab = text.find('\t', start);
        std::string part(text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (!part.empty()) {
            // With DT_NOCLIP the rectangle does not cut the text; it only gives the start point.
            Rect r{cursor, y, cursor + 100000, y + 100000};
            drawText(part, r, DT_NOPREFIX | DT_NOCLIP | DT_SINGLELINE);
            cursor += textExtent(part).cx;
        }
        if (tab == std::string_view::npos) break;
        int next = -1;
        // stopIndex never goes back, so the stops must ascend. Those the text has already passed
        // are used up without effect.
        while (stopIndex < stops.size()) {
            int stop = tabOrigin + stops[stopIndex++];
            if (stop > cursor) {
                next = stop;
                break;
            }
        }
        // Past the last stop the next multiple of the default applies: with origin 0, the cursor
        // at 50 and a default of 48 it is 96.
        if (next < 0) next = tabOrigin + ((cursor - tabOrigin) / defaultTab + 1) * defaultTab;
        cursor = next;
        start = tab + 1;
    }
}

// Graphics.

void GraphicsPath::addLine(float x1, float y1, float x2, float y2) {
    // The first number is the kind that tracePath switches on: 0 a line, 1 an arc, 2 closes the
    // figure, 3 starts a new one without closing.
    ops.push_back({0, {x1, y1, x2, y2, 0, 0}});
}
void GraphicsPath::addArc(float x, float y, float width, float height, float startDeg, float sweepDeg) {
    ops.push_back({1, {x, y, width, height, startDeg, sweepDeg}});
}
void GraphicsPath::addEllipse(float x, float y, float width, float height) {
    // The leading 3 and the closing 2 make the ellipse a figure of its own, not joined to what
    // comes before or after.
    ops.push_back({3, {0, 0, 0, 0, 0, 0}});
    ops.push_back({1, {x, y, width, height, 0, 360}});
    ops.push_back({2, {}});
}
void GraphicsPath::addPolygon(const std::vector<std::pair<float, float>>& points) {
    ops.push_back({3, {}});
    // n points give n - 1 lines; the closing step adds the last side.
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        ops.push_back({0, {points[i].first, points[i].second, points[i + 1].first, points[i + 1].second, 0, 0}});
    ops.push_back({2, {}});
}
void GraphicsPath::closeFigure() { ops.push_back({2, {}}); }

Graphics::Graphics(Dc& dc) : dc_(dc) {}
Graphics::~Graphics() = default;

// Must be matched by end, which restores the context. Methods that return early do so before
// calling it.
void Graphics::begin() {
    cairo_t* cr = dc_.cairo();
    cairo_save(cr);
    cairo_set_antialias(cr, antialias_ ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    // With half_ unset, whole coordinates are moved to pixel centres, so a line of width 1 covers
    // one row of pixels and not two halves.
    if (!half_) cairo_translate(cr, 0.5, 0.5);
    // The path is not part of the saved state, so remains of earlier drawing would be stroked or
    // filled too.
    cairo_new_path(cr);
}
void Graphics::end() { cairo_restore(dc_.cairo()); }

void Graphics::strokeWith(const GPen& pen) {
    cairo_t* cr = dc_.cairo();
    setArgb(cr, pen.argb);
    cairo_set_line_width(cr, pen.width);
    cairo_set_line_cap(cr, pen.roundCaps ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, pen.roundJoins ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    // Uses up the current path, so it has to be traced before this call.
    cairo_stroke(cr);
}

void Graphics::drawLine(const GPen& pen, float x1, float y1, float x2, float y2) {
    drawLines(pen, {{x1, y1}, {x2, y2}}, false);
}

void Graphics::drawLines(const GPen& pen, const std::vector<std::pair<float, float>>& points, bool closed) {
    if (points.size() < 2) return;
    begin();
    cairo_t* cr = dc_.cairo();
    cairo_move_to(cr, points[0].first, points[0].second);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].first, points[i].second);
    // Closing joins the last corner with the pen's join; a plain line back to the start would
    // leave two caps there.
    if (closed) cairo_close_path(cr);
    strokeWith(pen);
    end();
}

void Graphics::fillPolygon(std::uint32_t argb, const std::vector<std::pair<float, float>>& points) {
    if (points.size() < 3) return;
    begin();
    cairo_t* cr = dc_.cairo();
    cairo_move_to(cr, points[0].first, points[0].second);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].first, points[i].second);
    cairo_close_path(cr);
    setArgb(cr, argb);
    cairo_fill(cr);
    end();
}

namespace {
void ellipsePath(cairo_t* cr, float x, float y, float w, float h, float startDeg, float sweepDeg, bool newSub) {
    // An empty box adds nothing; a zero scale would put the cairo context into an error state.
    if (w <= 0 || h <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, x + w / 2.0, y + h / 2.0);
    cairo_scale(cr, w / 2.0, h / 2.0);
    // Without a new sub-path, cairo links the current point to the start of the arc with a line.
    if (newSub) cairo_new_sub_path(cr);
    double a0 = startDeg * M_PI / 180.0, a1 = (startDeg + sweepDeg) * M_PI / 180.0;
    // cairo_arc would raise an end angle below the start by full turns: from 90 with a sweep of
    // -90 it would draw the other 270 degrees.
    if (sweepDeg >= 0) cairo_arc(cr, 0, 0, 1, a0, a1);
    else cairo_arc_negative(cr, 0, 0, 1, a0, a1);
    // Undoes the scaling before the caller strokes, so the pen is not stretched with the ellipse.
    cairo_restore(cr);
}
}  // namespace

void Graphics::drawEllipse(const GPen& pen, float x, float y, float width, float height) {
    begin();
    ellipsePath(dc_.cairo(), x, y, width, height, 0, 360, true);
    // Joins the two ends of the full arc, so no caps show where it starts.
    cairo_close_path(dc_.cairo());
    strokeWith(pen);
    end();
}

void Graphics::fillEllipse(std::uint32_t argb, float x, float y, float width, float height) {
    begin();
    ellipsePath(dc_.cairo(), x, y, width, height, 0, 360, true);
    setArgb(dc_.cairo(), argb);
    cairo_fill(dc_.cairo());
    end();
}

void Graphics::drawArc(const GPen& pen, float x, float y, float width, float height, float startDeg, float sweepDeg) {
    begin();
    ellipsePath(dc_.cairo(), x, y, width, height, startDeg, sweepDeg, true);
    strokeWith(pen);
    end();
}

void Graphics::drawRectangle(const GPen& pen, float x, float y, float width, float height) {
    begin();
    cairo_rectangle(dc_.cairo(), x, y, width, height);
    strokeWith(pen);
    end();
}

void Graphics::tracePath(const GraphicsPath& path) {
    cairo_t* cr = dc_.cairo();
    // True while the next piece starts a figure. Otherwise it is linked to the piece before it by
    // a line, unless the two already meet.
    bool fresh = true;
    for (const GraphicsPath::Op& op : path.ops) {
        switch (op.kind) {
            case 0:
                if (fresh) cairo_move_to(cr, op.a[0], op.a[1]);
                else cairo_line_to(cr, op.a[0], op.a[1]);
                cairo_line_to(cr, op.a[2], op.a[3]);
                fresh = false;
                break;
            case 1:
                ellipsePath(cr, op.a[0], op.a[1], op.a[2], op.a[3], op.a[4], op.a[5], fresh);
                fresh = false;
                break;
            case 2:
                // Closing when no piece has been added since the last figure does nothing.
                if (!fresh) cairo_close_path(cr);
                fresh = true;
                break;
            default:
                fresh = true;
                break;
        }
    }
}

void Graphics::drawPath(const GPen& pen, const GraphicsPath& path) {
    begin();
    tracePath(path);
    strokeWith(pen);
    end();
}

void Graphics::fillPath(std::uint32_t argb, const GraphicsPath& path) {
    begin();
    tracePath(path);
    setArgb(dc_.cairo(), argb);
    // Filling treats open figures as closed, so a path needs no closeFigure for this, whereas
    // drawPath leaves the gap.
    cairo_fill(dc_.cairo());
    end();
}

// Builds a layout of its own on each call and leaves the DC's selected font alone. The text is
// centred both ways and is not clipped to the box.
void Graphics::drawCenteredText(std::string_view text, std::string_view family, bool bold, float pixelSize, float x,
                                float y, float width, float height, std::uint32_t argb) {
    PangoLayout* layout = pango_layout_new(pangoContext());
    PangoFontDescription* d = pango_font_description_new();
    std::string fam(family);
    pango_font_description_set_family(d, fam.c_str());
    pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // An absolute size is in device units, so the font resolution does not scale it.
    pango_font_description_set_absolute_size(d, pixelSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, d);
    std::string t(text);
    pango_layout_set_text(layout, t.c_str(), static_cast<int>(t.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // Taken in Pango's fine units and not in whole pixels, so the centre is not off by rounding.
    double tw = logical.width / double(PANGO_SCALE), th = logical.height / double(PANGO_SCALE);
    cairo_t* cr = dc_.cairo();
    cairo_save(cr);
    setArgb(cr, argb);
    // Leaves a current point behind after the restore, so later shapes have to start with a new
    // path.
    cairo_move_to(cr, x + (width - tw) / 2.0, y + (height - th) / 2.0);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    pango_font_description_free(d);
    g_object_unref(layout);
}

}  // namespace wl
