/*
 * Draws named icons as vector strokes and, separately, keeps PNG bitmaps by control id. A name is
 * looked up in a static table that pairs it with a painter; the draw call then builds a canvas
 * from origin, scale, pen and snapping offset, and the painter issues shapes in 20-unit grid
 * coordinates that the canvas turns into pixels. On the PNG side, loading fills one map of file
 * names and one of bitmaps, which the lookup functions read. The maps have no lock, so calls that
 * touch them must not overlap.
 */
#include "ui/icons.h"

#include "ui/shell_services.h"
#include "ui/ui_scale.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

// Turns grid coordinates into pixels for the painters. It borrows g, which must outlive it, and
// needs a pen width and offset from the same iconCanvasSetup result, since the offset depends on
// the width.
struct IconCanvas {
    wl::Graphics* g;
    float ox, oy, scale, offset;
    wl::GPen pen;

    // Rounds to a whole pixel and then adds the offset, so a stroke of odd width is centred in a
    // pixel and not on the border of two. At scale 1 and origin 0, x = 10 gives 10 with offset 0,
    // and round(9.5) + 0.5 = 10.5 with offset 0.5.
    float mx(float x) const { return std::round(scale * x - offset) + ox + offset; }
    float my(float y) const { return std::round(scale * y - offset) + oy + offset; }
    void line(float x1, float y1, float x2, float y2) { g->drawLine(pen, mx(x1), my(y1), mx(x2), my(y2)); }
    void poly(std::initializer_list<float> xy, bool closed) {
        std::vector<std::pair<float, float>> points;
        // Reads the flat list as x, y pairs. A leftover odd value is dropped and points after the
        // sixteenth are ignored, so a longer outline needs several calls.
        for (auto it = xy.begin(); it + 1 < xy.end() && points.size() < 16; it += 2) points.push_back({mx(*it), my(*(it + 1))});
        g->drawLines(pen, points, closed);
    }
    void box(float x1, float y1, float x2, float y2, float r) {
        float l = mx(x1), t = my(y1), rt = mx(x2), b = my(y2);
        float radius = std::min(scale * r, std::min(rt - l, b - t) / 2);
        wl::GraphicsPath p;
        // A corner below half a pixel becomes square. The inner box of k4_memory has r = 0.5: at
        // 16 pixels the scale is 0.8 and the radius 0.4, so it is a plain rectangle, while at 20
        // pixels the radius is 0.5 and it gets arcs.
        if (radius < 0.5f) {
            p.addPolygon({{l, t}, {rt, t}, {rt, b}, {l, b}, {l, t}});
        } else {
            float d = 2 * radius;
            // The corners go clockwise from the top left because the path joins the end of one arc
            // to the start of the next with a straight edge; another order would cross the box.
            p.addArc(l, t, d, d, 180, 90);
            p.addArc(rt - d, t, d, d, 270, 90);
            p.addArc(rt - d, b - d, d, d, 0, 90);
            p.addArc(l, b - d, d, d, 90, 90);
            p.closeFigure();
        }
        g->drawPath(pen, p);
    }
    wl::Rect circleBox(float cx, float cy, float r) const {
        float l = mx(cx - r), t = my(cy - r), rt = mx(cx + r), b = my(cy + r);
        return {static_cast<int>(l * 1000), static_cast<int>(t * 1000), static_cast<int>(std::max(rt, l + 1) * 1000),
                static_cast<int>(std::max(b, t + 1) * 1000)};
    }
    void circle(float cx, float cy, float r) {
        // The edges are snapped separately, so they fall on the same pixels as lines drawn at cx -
        // r and cx + r. The minimum of 1 keeps a circle visible when both edges round to one
        // pixel.
        float l = mx(cx - r), t = my(cy - r);
        float w = std::max(mx(cx + r) - l, 1.0f), h = std::max(my(cy + r) - t, 1.0f);
        g->drawEllipse(pen, l, t, w, h);
    }
    // Angles are in degrees, and as y grows downwards a positive sweep turns clockwise: start 180
    // with sweep 180 runs from the left edge over the top to the right edge.
    void arc(float cx, float cy, float r, float start, float sweep) {
        float l = mx(cx - r), t = my(cy - r);
        float w = std::max(mx(cx + r) - l, 1.0f), h = std::max(my(cy + r) - t, 1.0f);
        g->drawArc(pen, l, t, w, h, start, sweep);
    }
    void ellipseBox(float x1, float y1, float x2, float y2) {
        float l = mx(x1), t = my(y1);
        g->drawEllipse(pen, l, t, std::max(mx(x2) - l, 1.0f), std::max(my(y2) - t, 1.0f));
    }
    // Unlike the outlines this isn't snapped, so the dot keeps its exact centre, and its radius is
    // at least 0.75 pixels. An argb of 0 means the pen colour, so transparent black can't be asked
    // for.
    void disc(float cx, float cy, float r, std::uint32_t argb = 0) {
        float x = ox + scale * cx, y = oy + scale * cy, rr = std::max(scale * r, 0.75f);
        g->fillEllipse(argb ? argb : pen.argb, x - rr, y - rr, 2 * rr, 2 * rr);
    }
    // Draws an open V with its tip on the circle at the given angle in degrees. The base lies size
    // units back along the tangent, with wings 0.85 * size to either side; direction 1 points
    // clockwise, -1 the other way. For rotate (centre 10, 10.5, r 6.5, angle 240, size 2.6) the
    // tip is near (6.75, 4.87) and the middle of the base near (4.5, 6.17).
    void arrowhead(float cx, float cy, float r, float angle, float direction, float size) {
        float a = angle * static_cast<float>(M_PI) / 180.0f, c = std::cos(a), s = std::sin(a);
        float px = cx + r * c, py = cy + r * s;
        float bx = px + s * direction * size, by = py - c * direction * size;
        poly({bx + c * 0.85f * size, by + s * 0.85f * size, px, py, bx - c * 0.85f * size, by - s * 0.85f * size}, false);
    }
};

namespace {

using C = IconCanvas;

// dy moves the whole drawing down to make room for the plus in k4_camera_add: with 2.5 the body
// starts at y = 8, below the plus, which ends at y = 6.
void camera(C& c, float dy) {
    c.box(2.5f, 5.5f + dy, 12.5f, 14.5f + dy, 2);
    c.poly({12.5f, 8.5f + dy, 17.5f, 6.5f + dy, 17.5f, 13.5f + dy, 12.5f, 11.5f + dy}, true);
}
void folder(C& c) { c.poly({2.5f, 4.5f, 7.5f, 4.5f, 9.5f, 6.5f, 17.5f, 6.5f, 17.5f, 15.5f, 2.5f, 15.5f}, true); }
void lockBody(C& c) {
    c.box(4.5f, 9, 15.5f, 17.5f, 1.5f);
    c.line(10, 12, 10, 14.5f);
}

struct Entry {
    const char* name;
    IconPainter painter;
};

// The painters are lambdas without captures, as others would not convert to the plain function
// pointer of IconPainter. The search takes the first match, so a repeated name would hide the
// later entry.
const Entry kIcons[] = {
    {"select", [](C& c) { c.poly({5, 2.5f, 5, 16, 8.5f, 12.8f, 10.8f, 17.5f, 13, 16.5f, 10.8f, 11.8f, 15.5f, 11.8f}, true); }},
    {"picker", [](C& c) {
         c.poly({3, 17, 3, 14.8f, 10, 7.8f, 12.2f, 10, 5.2f, 17}, true);
         c.line(8.6f, 6.4f, 13.6f, 11.4f);
         c.line(11.1f, 8.9f, 12.7f, 7.3f);
         c.circle(14.5f, 5.5f, 2.5f);
     }},
    {"k4_focus", [](C& c) {
         c.circle(10, 10, 5.5f);
         c.line(10, 2.5f, 10, 6);
         c.line(10, 14, 10, 17.5f);
         c.line(2.5f, 10, 6, 10);
         c.line(14, 10, 17.5f, 10);
         c.disc(10, 10, 1.25f);
     }},
    {"k4_light", [](C& c) {
         c.arc(10, 8, 5.5f, 135, 270);
         c.poly({6.1f, 11.9f, 7.5f, 13.5f, 12.5f, 13.5f, 13.9f, 11.9f}, false);
         c.line(8, 16.5f, 12, 16.5f);
     }},
    {"k4_camera_add", [](C& c) {
         camera(c, 2.5f);
         c.line(13, 4, 17, 4);
         c.line(15, 2, 15, 6);
     }},
    {"camera", [](C& c) { camera(c, 0); }},
    {"k4_scene_state", [](C& c) {
         c.poly({10, 2.5f, 17.5f, 6.5f, 10, 10.5f, 2.5f, 6.5f}, true);
         c.poly({2.5f, 10, 10, 14, 17.5f, 10}, false);
         c.poly({2.5f, 13.5f, 10, 17.5f, 17.5f, 13.5f}, false);
     }},
    {"move", [](C& c) {
         c.line(10, 2.5f, 10, 17.5f);
         c.line(2.5f, 10, 17.5f, 10);
         c.poly({7.5f, 5, 10, 2.5f, 12.5f, 5}, false);
         c.poly({7.5f, 15, 10, 17.5f, 12.5f, 15}, false);
         c.poly({5, 7.5f, 2.5f, 10, 5, 12.5f}, false);
         c.poly({15, 7.5f, 17.5f, 10, 15, 12.5f}, false);
     }},
    {"rotate", [](C& c) {
         c.arc(10, 10.5f, 6.5f, -60, 300);
         c.arrowhead(10, 10.5f, 6.5f, 240, 1, 2.6f);
     }},
    {"scale", [](C& c) {
         c.box(2.5f, 8.5f, 11.5f, 17.5f, 1.5f);
         c.line(8.5f, 11.5f, 17, 3);
         c.poly({12, 3, 17, 3, 17, 8}, false);
     }},
    {"place", [](C& c) {
         c.line(10, 2.5f, 10, 12.5f);
         c.poly({6.5f, 9, 10, 12.5f, 13.5f, 9}, false);
         c.line(3, 16.5f, 17, 16.5f);
     }},
    {"publish", [](C& c) {
         c.box(2.5f, 4, 17.5f, 16, 2);
         c.poly({8.5f, 7.5f, 8.5f, 12.5f, 12.75f, 10}, true);
     }},
    {"k4_teapot", [](C& c) {
         c.ellipseBox(5, 8, 15, 16.5f);
         c.arc(10, 8, 2, 180, 180);
         c.line(7, 8, 13, 8);
         c.poly({5.4f, 10.8f, 2.5f, 8, 5.3f, 13.8f}, false);
         c.arc(15, 12.25f, 2.25f, -90, 180);
     }},
    {"k4_snapshot", [](C& c) {
         c.box(2.5f, 6, 17.5f, 16, 2);
         c.poly({6.5f, 6, 7.75f, 3.75f, 12.25f, 3.75f, 13.5f, 6}, false);
         c.circle(10, 11, 3);
     }},
    {"k4_pin", [](C& c) {
         c.line(6.5f, 2.5f, 13.5f, 2.5f);
         c.poly({8, 2.5f, 8, 8, 5, 11.5f, 15, 11.5f, 12, 8, 12, 2.5f}, false);
         c.line(10, 11.5f, 10, 17.5f);
     }},
    {"k4_home", [](C& c) {
         c.poly({2.5f, 9.5f, 10, 3, 17.5f, 9.5f}, false);
         c.poly({4.5f, 8, 4.5f, 17, 15.5f, 17, 15.5f, 8}, false);
         c.poly({8.25f, 17, 8.25f, 12.5f, 11.75f, 12.5f, 11.75f, 17}, false);
     }},
    {"k4_state_env", [](C& c) {
         c.line(2.5f, 13.5f, 17.5f, 13.5f);
         c.arc(10, 13.5f, 4.5f, 180, 180);
         c.line(6, 16.5f, 14, 16.5f);
         c.line(10, 7, 10, 5);
         c.line(14.6f, 8.9f, 16, 7.5f);
         c.line(5.4f, 8.9f, 4, 7.5f);
     }},
    {"k4_navigation", [](C& c) {
         c.circle(10, 10, 7.5f);
         c.poly({10, 5, 12, 10, 10, 15, 8, 10}, true);
     }},
    {"k4_still", [](C& c) {
         c.box(2.5f, 4, 17.5f, 16, 2);
         c.poly({5, 13.5f, 8.5f, 9.5f, 11, 12, 12.5f, 10.5f, 15, 13.5f}, false);
         c.circle(13, 7.25f, 1.25f);
     }},
    {"k4_folder", [](C& c) { folder(c); }},
    {"folder_add", [](C& c) {
         folder(c);
         c.line(7.5f, 11, 12.5f, 11);
         c.line(10, 8.5f, 10, 13.5f);
     }},
    {"k4_quality", [](C& c) {
         const float ys[] = {5.5f, 10, 14.5f}, knobs[] = {13, 7, 11};
         for (int i = 0; i < 3; ++i) {
             // The track stops 2.25 units either side of the knob, whose radius is 1.75, which
             // leaves a gap of 0.5. With the knob at 13 the pieces run from 2.5 to 10.75 and from
             // 15.25 to 17.5.
             c.line(2.5f, ys[i], knobs[i] - 2.25f, ys[i]);
             c.line(knobs[i] + 2.25f, ys[i], 17.5f, ys[i]);
             c.circle(knobs[i], ys[i], 1.75f);
         }
     }},
    {"k4_resolution", [](C& c) {
         c.box(2.5f, 4, 17.5f, 16, 2);
         c.box(5, 9.5f, 10, 13.5f, 1);
         c.line(11.5f, 8, 14.5f, 6.5f);
         c.poly({12.5f, 6, 14.5f, 6.5f, 13.75f, 8.5f}, false);
     }},
    {"lock", [](C& c) {
         lockBody(c);
         c.line(7, 9, 7, 6.5f);
         c.line(13, 9, 13, 6.5f);
         c.arc(10, 6.5f, 3, 180, 180);
     }},
    {"unlock", [](C& c) {
         lockBody(c);
         c.line(7, 9, 7, 5.5f);
         // The right leg ends at y = 6, short of the body's top at y = 9; that gap is what shows
         // the lock as open.
         c.line(13, 5.5f, 13, 6);
         c.arc(10, 5.5f, 3, 180, 180);
     }},
    {"fit", [](C& c) {
         c.poly({2.5f, 7, 2.5f, 2.5f, 7, 2.5f}, false);
         c.poly({13, 2.5f, 17.5f, 2.5f, 17.5f, 7}, false);
         c.poly({17.5f, 13, 17.5f, 17.5f, 13, 17.5f}, false);
         c.poly({7, 17.5f, 2.5f, 17.5f, 2.5f, 13}, false);
         c.line(5, 5, 8, 8);
         c.line(15, 5, 12, 8);
         c.line(15, 15, 12, 12);
         c.line(5, 15, 8, 12);
     }},
    {"clapper", [](C& c) {
         c.box(2.5f, 9, 17.5f, 17, 1.5f);
         c.poly({2.5f, 9, 17.2f, 5.3f, 16.57f, 2.78f, 1.87f, 6.48f}, true);
         // The stripes join the bar's long edges. The lower edge rises 3.7 over 14.7 units, so a
         // third of the way along, at x = 7.35, it is at 9 - 3.7 / 3 = 7.77, close to the stripe's
         // start. If the bar moves, these points must be worked out again.
         c.line(7.35f, 7.78f, 8.19f, 4.89f);
         c.line(12.2f, 6.56f, 13.04f, 3.67f);
     }},
    {"first", [](C& c) {
         c.line(5, 4.5f, 5, 15.5f);
         c.poly({15, 4.5f, 15, 15.5f, 7.5f, 10}, true);
     }},
    {"last", [](C& c) {
         c.line(15, 4.5f, 15, 15.5f);
         c.poly({5, 4.5f, 5, 15.5f, 12.5f, 10}, true);
     }},
    {"k4_play", [](C& c) { c.poly({6, 3.5f, 6, 16.5f, 16.5f, 10}, true); }},
    {"k4_pause", [](C& c) {
         c.line(7.5f, 4.5f, 7.5f, 15.5f);
         c.line(12.5f, 4.5f, 12.5f, 15.5f);
     }},
    {"loop", [](C& c) {
         c.line(3, 9.5f, 3, 8.5f);
         c.arc(6, 8.5f, 3, 180, 90);
         c.line(6, 5.5f, 16.5f, 5.5f);
         c.poly({14, 3, 16.5f, 5.5f, 14, 8}, false);
         c.line(17, 10.5f, 17, 11.5f);
         c.arc(14, 11.5f, 3, 0, 90);
         c.line(14, 14.5f, 3.5f, 14.5f);
         c.poly({6, 12, 3.5f, 14.5f, 6, 17}, false);
     }},
    {"record", [](C& c) { c.disc(10, 10, 3.75f, wl::argbOf(palette::kRecordRed)); }},
    {"dot", [](C& c) { c.disc(10, 10, 3.75f); }},
    {"recording", [](C& c) {
         // The canvas has no filled box, so the rounded square is built here from snapped corners.
         // The fill is a fixed colour, so the caller's colour has no effect on this icon.
         float l = c.mx(6.5f), t = c.my(6.5f), r = c.mx(13.5f), b = c.my(13.5f), d = 2 * std::min(c.scale * 1.5f, (r - l) / 2);
         wl::GraphicsPath p;
         p.addArc(l, t, d, d, 180, 90);
         p.addArc(r - d, t, d, d, 270, 90);
         p.addArc(r - d, b - d, d, d, 0, 90);
         p.addArc(l, b - d, d, d, 90, 90);
         p.closeFigure();
         c.g->fillPath(0xFFE24034, p);
     }},
    {"object", [](C& c) {
         c.poly({10, 2.5f, 16.5f, 6.25f, 16.5f, 13.75f, 10, 17.5f, 3.5f, 13.75f, 3.5f, 6.25f}, true);
         c.poly({3.5f, 6.25f, 10, 10, 16.5f, 6.25f}, false);
         c.line(10, 10, 10, 17.5f);
     }},
    {"sun", [](C& c) {
         c.circle(10, 10, 3.5f);
         for (int k = 0; k < 8; ++k) {
             float a = k * 45 * static_cast<float>(M_PI) / 180, co = std::cos(a), si = std::sin(a);
             c.line(10 + 6 * co, 10 + 6 * si, 10 + 7.75f * co, 10 + 7.75f * si);
         }
     }},
    {"k4_update", [](C& c) {
         // Two sweeps of 130 degrees leave two gaps of 50: this one ends at 330 and the next
         // starts at 20. The arrowhead angles repeat the end angles and must change with them.
         c.arc(10, 10, 6.5f, 200, 130);
         c.arrowhead(10, 10, 6.5f, 330, 1, 2.6f);
         c.arc(10, 10, 6.5f, 20, 130);
         c.arrowhead(10, 10, 6.5f, 150, 1, 2.6f);
     }},
    {"k4_delete", [](C& c) {
         c.line(3, 5.5f, 17, 5.5f);
         c.poly({7.5f, 5.5f, 7.5f, 3, 12.5f, 3, 12.5f, 5.5f}, false);
         c.poly({4.75f, 5.5f, 5.5f, 17, 14.5f, 17, 15.25f, 5.5f}, false);
         c.line(8.25f, 8.5f, 8.25f, 14);
         c.line(11.75f, 8.5f, 11.75f, 14);
     }},
    {"k4_search", [](C& c) {
         c.circle(8.5f, 8.5f, 5.5f);
         c.line(12.5f, 12.5f, 17, 17);
     }},
    {"k4_filter", [](C& c) { c.poly({2.5f, 4, 17.5f, 4, 11.5f, 11, 11.5f, 16.5f, 8.5f, 15, 8.5f, 11}, true); }},
    {"k4_sort", [](C& c) {
         c.line(3, 5, 10, 5);
         c.line(3, 10, 8.5f, 10);
         c.line(3, 15, 7, 15);
         c.line(14.5f, 3.5f, 14.5f, 16.5f);
         c.poly({12, 14, 14.5f, 16.5f, 17, 14}, false);
     }},
    {"k4_lister_split", [](C& c) {
         c.box(2.5f, 3.5f, 17.5f, 16.5f, 2);
         c.line(12, 3.5f, 12, 16.5f);
         for (float y : {7.0f, 10.0f, 13.0f}) c.line(14.25f, y, 15.25f, y);
     }},
    {"k4_log", [](C& c) {
         c.box(4.5f, 2.5f, 15.5f, 17.5f, 2);
         c.line(7.5f, 7, 12.5f, 7);
         c.line(7.5f, 10, 12.5f, 10);
         c.line(7.5f, 13, 10.5f, 13);
     }},
    {"k4_clock", [](C& c) {
         c.circle(10, 11, 6.5f);
         c.poly({10, 7.5f, 10, 11, 12.5f, 12.5f}, false);
         c.line(8, 2.5f, 12, 2.5f);
         c.line(10, 2.5f, 10, 4.5f);
     }},
    {"k4_memory", [](C& c) {
         c.box(2.5f, 5.5f, 17.5f, 13.5f, 1.5f);
         c.box(5.5f, 8.5f, 14.5f, 10.5f, 0.5f);
         for (float x : {5.0f, 8.33f, 11.67f, 15.0f}) c.line(x, 13.5f, x, 16);
     }},
    {"k4_gpu", [](C& c) {
         c.line(2.5f, 3.5f, 2.5f, 17);
         c.box(4.5f, 5, 17.5f, 14, 1.5f);
         c.circle(12.5f, 9.5f, 2.5f);
         c.poly({7, 14, 7, 16.5f, 13, 16.5f, 13, 14}, false);
     }},
    {"walk", [](C& c) {
         c.circle(10, 4, 1.75f);
         c.line(10, 6.5f, 10, 11.5f);
         c.line(10, 11.5f, 7.25f, 17);
         c.line(10, 11.5f, 12.75f, 17);
         c.line(6.5f, 9, 13.5f, 9);
     }},
    {"help", [](C& c) {
         c.circle(10, 10, 7.5f);
         // The sweep ends at 180 + 225 = 405, or 45 degrees, which is 2.5 * 0.707 = 1.77 right of
         // and below the centre. That is (11.77, 9.77), where the next line starts.
         c.arc(10, 8, 2.5f, 180, 225);
         c.line(11.77f, 9.77f, 10, 11.5f);
         c.line(10, 11.5f, 10, 12);
         c.disc(10, 14.5f, 1);
     }},
    {"fullscreen", [](C& c) {
         c.poly({3, 7, 3, 3, 7, 3}, false);
         c.poly({13, 3, 17, 3, 17, 7}, false);
         c.poly({17, 13, 17, 17, 13, 17}, false);
         c.poly({7, 17, 3, 17, 3, 13}, false);
     }},
    {"fullscreen_exit", [](C& c) {
         c.poly({3, 7, 7, 7, 7, 3}, false);
         c.poly({13, 3, 13, 7, 17, 7}, false);
         c.poly({17, 13, 13, 13, 13, 17}, false);
         c.poly({7, 17, 7, 13, 3, 13}, false);
     }},
    {"close", [](C& c) {
         c.line(4.5f, 4.5f, 15.5f, 15.5f);
         c.line(15.5f, 4.5f, 4.5f, 15.5f);
     }},
    {"chevron_left", [](C& c) { c.poly({12, 4.5f, 7, 10, 12, 15.5f}, false); }},
    {"chevron_right", [](C& c) { c.poly({8, 4.5f, 13, 10, 8, 15.5f}, false); }},
};

std::map<int, std::string>& fileNames() {
    static std::map<int, std::string> m;
    return m;
}
std::map<int, std::unique_ptr<wl::Bitmap>>& bitmaps() {
    static std::map<int, std::unique_ptr<wl::Bitmap>> m;
    return m;
}

}  // namespace

int iconCount() { return static_cast<int>(sizeof kIcons / sizeof kIcons[0]); }
const char* iconName(int index) { return index >= 0 && index < iconCount() ? kIcons[index].name : nullptr; }

// Cuts a trailing .png so that a button's file name finds its vector icon too: k4_home.png becomes
// k4_home. Matching is case sensitive, and an unknown name gives null.
IconPainter findIconPainter(std::string_view name) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".png") name.remove_suffix(4);
    for (const Entry& e : kIcons)
        if (name == e.name) return e.painter;
    return nullptr;
}

IconCanvasSetup iconCanvasSetup(float x, float y, float size, float stroke) {
    IconCanvasSetup s{};
    s.originX = std::round(x);
    s.originY = std::round(y);
    s.scale = std::round(size) / 20.0f;
    // Takes 1.5 * stroke down to a half-pixel step, with 0.25 added so that a value just below a
    // step still reaches it. Stroke 1 gives floor(3.25) * 0.5 = 1.5, and stroke 1.25 gives
    // floor(4) * 0.5 = 2.
    float width = std::floor(stroke * 1.5f * 2 + 0.25f) * 0.5f;
    s.width = std::max(width, 1.5f);
    s.penWidth = s.width == 1.5f ? 1.55f : s.width;
    // An odd whole part asks for the half-pixel offset: width 1.5 gets 0.5, width 2 gets 0 and
    // width 3 gets 0.5.
    s.offset = static_cast<int>(std::floor(width)) % 2 == 1 ? 0.5f : 0.0f;
    return s;
}

bool drawIconToGraphics(wl::Graphics& graphics, std::string_view name, float x, float y, float size, float stroke,
                        wl::Colour colour) {
    IconPainter painter = findIconPainter(name);
    if (!painter) return false;
    // The graphics belongs to the caller, so both modes are saved here and put back after
    // painting. The half-pixel mode puts pixel centres at .5, which the canvas's offset relies on.
    bool savedAa = graphics.antialias(), savedHalf = graphics.pixelOffsetHalf();
    graphics.setAntialias(true);
    graphics.setPixelOffsetHalf(true);
    IconCanvasSetup s = iconCanvasSetup(x, y, size, stroke);
    IconCanvas canvas{&graphics, s.originX, s.originY, s.scale, s.offset, wl::GPen{wl::argbOf(colour), s.penWidth, true, true}};
    painter(canvas);
    graphics.setAntialias(savedAa);
    graphics.setPixelOffsetHalf(savedHalf);
    return true;
}

bool drawIconToDc(wl::Dc& dc, std::string_view name, float x, float y, float size, wl::Colour colour, float stroke) {
    if (!findIconPainter(name)) return false;
    wl::XForm t = dc.worldTransform();
    // Under a scaled or shifted transform the icon is placed in device pixels here and drawn with
    // an identity transform, because scaling after the snapping would undo it. With both scales
    // 1.5 and both shifts 10, an icon at (20, 20) of size 20 goes to (40, 40) with size 30. Size
    // follows the x scale, which also takes the place of the stroke argument.
    if (dc.graphicsMode() == wl::GM_ADVANCED && (t.eM11 != 1 || t.eM22 != 1 || t.eDx != 0 || t.eDy != 0)) {
        DcTransformGuard guard(dc);
        dc.setWorldTransform(wl::XForm{});
        // Made after the transform is reset, and destroyed before guard because it is declared
        // later.
        wl::Graphics g(dc);
        return drawIconToGraphics(g, name, x * t.eM11 + t.eDx, y * t.eM22 + t.eDy, size * t.eM11, t.eM11, colour);
    }
    wl::Graphics g(dc);
    return drawIconToGraphics(g, name, x, y, size, stroke, colour);
}

// Picks the smallest folder that covers the icon's rounded pixel size, or 48 for anything larger.
// At scale 1.25 the four listed ids need 20 pixels and use 24, while the others need 25 and use
// 48.
std::string iconSizeFolder(int id) {
    int base = (id == 107 || id == 109 || id == 124 || id == 125) ? 16 : 20;
    long pixels = std::lround(base * globalUiScale());
    return pixels <= 16 ? "16" : pixels <= 24 ? "24" : "48";
}

void loadIconPng(int id, const std::string& fileName) {
    // Stored before the file is tried, so iconFileNameFor answers even when no bitmap loads.
    fileNames()[id] = fileName;
    namespace fs = std::filesystem;
    fs::path exe = executableDirectory();
    fs::path icons = exe.parent_path() / "assets" / "icons";
    if (!fs::is_directory(icons)) icons = exe / "assets" / "icons";
    fs::path file = icons / iconSizeFolder(id) / fileName;
    std::error_code error;
    bool exists = fs::exists(file, error);
    // A missing file is expected and leads to the copy directly in the icons folder. Other errors,
    // such as denied access, are thrown so they don't pass for a missing file.
    if (error && error != std::errc::no_such_file_or_directory) throw fs::filesystem_error("exists", file, error);
    if (!exists) file = icons / fileName;
    // A failed load leaves an earlier bitmap for this id in place.
    if (auto bitmap = wl::Bitmap::loadPng(file.string())) bitmaps()[id] = std::move(bitmap);
}

void loadBarIconPngs(bool viewportPaused) {
    // Ids 101 and 109 name the same picture but are loaded apart, since iconSizeFolder gives them
    // different base sizes. The folder is chosen at load time, so a new UI scale needs another
    // call.
    const std::pair<int, const char*> table[] = {
        {101, "k4_home.png"}, {102, "k4_light.png"}, {103, "k4_state_env.png"}, {104, "k4_navigation.png"},
        {105, "k4_still.png"}, {106, "k4_folder.png"}, {107, viewportPaused ? "k4_play.png" : "k4_pause.png"},
        {109, "k4_home.png"}, {124, "k4_quality.png"}, {125, "k4_folder.png"}, {154, "k4_focus.png"}};
    for (const auto& [id, name] : table) loadIconPng(id, name);
}

// The file names stay, so iconFileNameFor still answers after a clear.
void clearIconBitmaps() { bitmaps().clear(); }

const std::string* iconFileNameFor(int id) {
    auto it = fileNames().find(id);
    return it == fileNames().end() ? nullptr : &it->second;
}

// The map keeps ownership: loading the id again or clearing the bitmaps frees the picture, so
// callers must not hold the pointer across either.
wl::Bitmap* iconBitmapFor(int id) {
    auto it = bitmaps().find(id);
    return it == bitmaps().end() ? nullptr : it->second.get();
}
