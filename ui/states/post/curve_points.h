#pragma once
// The four tone curves as the curves editor edits them: up to eight (x, y) points per
// channel (0 RGB, 1 Red, 2 Green, 3 Blue) kept in the live settings in the order they were
// made, the graph mapping, the hit test and the press / drag / release / delete gestures.
// Everything reads and writes the settings block itself; no copy is kept.

#include <functional>

#include "app/records/lighting_settings.h"
#include "platform/wl/wl_types.h"

namespace post_panel {

struct CurvePoint {
    float& x;
    float& y;
};

int curvePointCount(const LightingSettings& s, int channel);
CurvePoint curvePoint(LightingSettings& s, int channel, int index);
void resetCurveChannel(LightingSettings& s, int channel);
void deleteCurvePoint(LightingSettings& s, int channel, int index);
// Empties the channel when its points are the identity (0,0 … 1,1 on the diagonal).
void normalizeCurveChannel(LightingSettings& s, int channel);
bool curveChannelIsIdentity(const LightingSettings& s, int channel);

// The graph inside a client rectangle: inset by `inset` pixels, at least 1 x 1.
wl::Rect curveGraphRect(const wl::Rect& client, int inset);
// Drawn position of a point, and the point under a mouse position (clamped to 0..1).
void curvePointToPixel(const wl::Rect& graph, float x, float y, int& px, int& py);
void curvePixelToPoint(const wl::Rect& graph, int mx, int my, float& x, float& y);
// The nearest point of the channel within `radius` pixels (a square), the earlier index on
// a tie; -1 when none.
int hitCurvePoint(LightingSettings& s, int channel, const wl::Rect& graph, int radius, int mx, int my);

// What a gesture tells the shell: an edit begins (drag: the gesture stays open), the value
// changed (open: more follow), the edit ends.
struct CurveNotify {
    std::function<void(bool drag)> begin;
    std::function<void(bool open)> changed;
    std::function<void()> end;
};

// The editor's gestures on the settings. `drag` is the point being dragged, -1 when none.
class CurveGestures {
public:
    // Left press: takes the point under the mouse or adds one (an empty channel first gets
    // its two end points). False when nothing happened (eight points already).
    bool press(LightingSettings& s, int channel, const wl::Rect& graph, int radius, int mx, int my, const CurveNotify& n);
    // Moves the dragged point; false when it did not move.
    bool move(LightingSettings& s, int channel, const wl::Rect& graph, int mx, int my, const CurveNotify& n);
    // Ends a drag (release or lost capture): normalises the channel. False when none ran.
    bool release(LightingSettings& s, int channel, const CurveNotify& n);
    // Double-click or right press: deletes the point under the mouse as one change.
    bool remove(LightingSettings& s, int channel, const wl::Rect& graph, int radius, int mx, int my, const CurveNotify& n);
    int drag = -1;
};

}  // namespace post_panel
