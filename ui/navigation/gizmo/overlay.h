#pragma once
// The gizmo overlay: the gizmo and the light icons are not drawn into the rendered image but
// painted into a transparent surface the viewport's size and shown as a click-through layer
// over the viewport (the viewport composites it; clicks reach the viewport). A repaint happens
// only when the picture key (everything the picture depends on) changes, and only the dirty
// rectangle of what was drawn is pushed to the layer. UI thread only.

#include <cstdint>
#include <vector>

#include "platform/wl/wl_types.h"

// The layer over the viewport: shown or not, where (viewport client pixels) and its
// premultiplied 0xAARRGGBB pixels, rows of rect.width().
struct GizmoOverlayLayer {
    bool shown = false;
    wl::Rect rect{};
    std::vector<std::uint32_t> pixels;
    std::uint64_t repaints = 0;
};
const GizmoOverlayLayer& gizmoOverlayLayer();

// The viewport the layer lies over (its top-level window is the studio's main window).
void setGizmoOverlayViewport(wl::WindowHandle viewport);
// Repaints when the picture changed, else does nothing (so it may be called freely).
void refreshGizmoOverlay(bool ignored = false);
// Empties the picture key: the next refresh repaints.
void forgetGizmoOverlayPicture();
// Frees the surface (the next repaint makes a new one).
void releaseOverlaySurface();
// Hides the layer, frees the surface, forgets the picture key, the viewport and the icon hits.
void resetGizmoOverlay();

// Lays the shown layer over 0x00RRGGBB pixels of the viewport's client size.
void compositeGizmoOverlay(std::vector<std::uint32_t>& picture, int width, int height);
