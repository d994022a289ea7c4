#pragma once
// A paint that covers an area of a DC wholly, its first call filling the area opaquely (a card
// of a long list). On a target larger than the processor's cache, an area small enough to stay
// in the cache is drawn on an image of its own and written out once at the end, in stores that
// do not read the target's lines in before writing them: the lines then go to memory once, not
// read in by the fill and written back later. Elsewhere, and where an excluded part of the clip
// cuts into the area, the DC itself draws.

#include "platform/wl/dc.h"

#include <cstddef>
#include <memory>

namespace wl {

// The size of the cache the processor's cores share, in bytes.
std::size_t lastLevelCacheBytes();

class CoveringPaint {
public:
    CoveringPaint(Dc& dc, const Rect& area);
    // Writes the area's pixels out when they were drawn aside.
    ~CoveringPaint();
    CoveringPaint(const CoveringPaint&) = delete;
    CoveringPaint& operator=(const CoveringPaint&) = delete;

    // The DC to draw the area with, in the given DC's coordinates. Drawn aside, it is a DC of
    // its own that takes the font, text colour and brush colour along (the text background
    // starts at its defaults), and what it draws outside the area is dropped.
    Dc& dc() { return inner_ ? *inner_ : outer_; }
    bool drawsAside() const { return inner_ != nullptr; }

private:
    Dc& outer_;
    std::unique_ptr<Dc> inner_;
    Bitmap* image_ = nullptr;
    Rect shown_;  // the target's pixels the area covers inside the clip
};

}  // namespace wl
