#pragma once
// Shaped Pango layouts kept for reuse by the DC's text: the same text drawn again in the same
// font, box width and wrapping takes its layout from here instead of being shaped anew, and
// from its second draw on its glyphs' coverage, rasterised once. Per thread, as the Pango
// context is; the least recently used layout goes past a fixed count or coverage budget.

#include "platform/wl/wl_types.h"

#include <string>

typedef struct _PangoLayout PangoLayout;
typedef struct _cairo_surface cairo_surface_t;

namespace wl {

// How a layout is laid out: the width in pixels (0: none), wrapping at words or an ellipsis at
// the end (either only with a width), and the alignment of wrapped lines (0 left, 1 centre,
// 2 right).
struct TextLayoutShape {
    int width = 0;
    bool wrap = false, ellipsis = false;
    int align = 0;
    friend bool operator==(const TextLayoutShape&, const TextLayoutShape&) = default;
};

// The layout of `text` in `font` with the byte at `underlineAt` underlined (-1 none). The
// layout stays owned here: valid until the next call on this thread; never unreferenced by
// the caller.
PangoLayout* textLayout(Font font, const std::string& text, int underlineAt, const TextLayoutShape& shape);

// The glyphs of a layout drawn at (0, 0) as an A8 coverage image whose top left lies at
// (left, top): painting the text colour through it gives the pixels drawing the layout gives.
struct TextCoverage {
    cairo_surface_t* mask = nullptr;  // null: nothing to draw
    int left = 0, top = 0;
};

// The layout as textLayout gives it, with its coverage once it has been drawn before (a text
// drawn once is not worth rasterising twice); `coverage` stays unset until then, or when the
// text shows no ink. An underlined text is always drawn directly. Both stay owned here, valid until the next call on this thread.
PangoLayout* textLayoutForDrawing(Font font, const std::string& text, int underlineAt, const TextLayoutShape& shape,
                                  const TextCoverage** coverage);

// How many layouts this thread keeps now (tests).
std::size_t keptTextLayoutCount();

}  // namespace wl
