#pragma once
// Shaped Pango layouts kept for reuse by the DC's text: the same text drawn again in the same
// font, box width and wrapping takes its layout from here instead of being shaped anew. Per
// thread, as the Pango context is; the least recently used layout goes past a fixed count.

#include "platform/wl/wl_types.h"

#include <string>

typedef struct _PangoLayout PangoLayout;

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

// How many layouts this thread keeps now (tests).
std::size_t keptTextLayoutCount();

}  // namespace wl
