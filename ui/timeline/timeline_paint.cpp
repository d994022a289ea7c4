// Painting of the timeline editor in design units: transport bar with the mini strip, the
// settings columns, ruler, status line, track rows with the camera path, footer, playhead.
#include "ui/timeline/timeline_editor.h"

#include "animation/channel_table.h"
#include "animation/key_editing.h"
#include "animation/shot_layout.h"
#include "ui/icons.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace timeline {
namespace {

// Splits a 0xRRGGBB number into its channels: 0xE87D0D becomes red 232, green 125, blue 13.
constexpr wl::Colour hex(std::uint32_t rgb) { return wl::rgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// One palette for all the painting below. kLit and kOdd alternate by shot index in both the mini
// strip and the camera row, so a shot has the same shade in both places; kHost marks time covered
// by the host animation.
constexpr wl::Colour kPanel = hex(0x272727), kEven = hex(0x2B2B2B), kDark = hex(0x1C1C1C), kRaised = hex(0x303030),
                     kLine = hex(0x3B3B3B), kLit = hex(0x4A3622), kOdd = hex(0x5C4024), kRender = hex(0xA65508),
                     kAccent = hex(0xE87D0D), kAccentText = hex(0xFFB869), kIdle = hex(0xF0F0F0),
                     kWhite = hex(0xFFFFFF), kSecondary = hex(0xABABAB), kDisabled = hex(0x525252),
                     kHost = hex(0x6080A0);

// Empty and reversed rectangles are ignored. Callers rely on this: they clip bars with max and
// min, which turns a bar lying wholly outside the view inside out.
void fillColor(wl::Dc& dc, int l, int t, int r, int b, wl::Colour c) {
    if (r > l && b > t) dc.fillRect({l, t, r, b}, c);
}

void drawLine(wl::Dc& dc, int x1, int y1, int x2, int y2, wl::Colour c, int width = 1) {
    dc.line({x1, y1}, {x2, y2}, wl::Pen{c, width});
}

void fillRoundRect(wl::Dc& dc, const wl::Rect& r, wl::Colour fill, wl::Colour outline, float corner) {
    wl::Graphics g(dc);
    g.setAntialias(true);
    wl::GraphicsPath path;
    const float x = static_cast<float>(r.left), y = static_cast<float>(r.top);
    const float w = static_cast<float>(r.width()), h = static_cast<float>(r.height());
    // corner is the diameter of the corner arcs, not the radius, so 6 rounds by 3 units. It is
    // limited to the smaller side so the arcs cannot overlap, and a rectangle without area draws
    // nothing.
    const float d = std::min({corner, w, h});
    if (d <= 0) return;
    // The four arcs run clockwise from the left edge, top left first; the path joins them with the
    // straight sides, and closeFigure adds the last one.
    path.addArc(x, y, d, d, 180, 90);
    path.addArc(x + w - d, y, d, d, 270, 90);
    path.addArc(x + w - d, y + h - d, d, d, 0, 90);
    path.addArc(x, y + h - d, d, d, 90, 90);
    path.closeFigure();
    g.fillPath(wl::argbOf(fill), path);
    g.drawPath(wl::GPen{wl::argbOf(outline), 1}, path);
}

void fillPolygon(wl::Dc& dc, const std::vector<wl::Point>& points, wl::Colour fill, wl::Colour outline) {
    wl::Pen pen{outline, 1};
    dc.polygon(points, &pen, &fill);
}

// h is the distance from the centre to each tip, so the shape spans 2h units both ways.
void drawDiamond(wl::Dc& dc, int x, int y, int h, wl::Colour fill, wl::Colour outline) {
    fillPolygon(dc, {{x, y - h}, {x + h, y}, {x, y + h}, {x - h, y}}, fill, outline);
}

// A key's shape as two fills, the outline colour under the fill one unit inside: the same
// picture as a filled and outlined polygon at a fraction of the cost, since playback repaints
// thousands of keys on every frame.
void drawKeyShape(wl::Dc& dc, int x, int y, int h, bool square, wl::Colour fill, wl::Colour outline) {
    if (square) {
        // With x = 100 and h = 5 the outline covers 95 up to 106 and the fill 96 up to 105, which
        // leaves a border one unit wide on each side.
        dc.fillRect({x - h, y - h, x + h + 1, y + h + 1}, outline);
        dc.fillRect({x - h + 1, y - h + 1, x + h, y + h}, fill);
        return;
    }
    // The null pen means neither polygon gets a stroked edge; the visible border is the part of
    // the first that the second leaves uncovered.
    dc.polygon({{x, y - h}, {x + h + 1, y + 1}, {x, y + h + 2}, {x - h - 1, y + 1}}, nullptr, &outline);
    dc.polygon({{x, y - h + 1}, {x + h, y + 1}, {x, y + h + 1}, {x - h, y + 1}}, nullptr, &fill);
}

// Draws one line, shortened with an ellipsis if it does not fit. DT_NOPREFIX keeps an ampersand,
// as in "Sun & Sky" or a camera name, from being taken as a shortcut mark. Without vcentre the
// text sits at the top of the rectangle.
void text(wl::Dc& dc, std::string_view s, wl::Rect r, wl::Colour c, std::uint32_t align, bool vcentre = true) {
    dc.setTextColor(c);
    dc.setBkMode(wl::TRANSPARENT);
    dc.drawText(s, r, align | wl::DT_SINGLELINE | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS | (vcentre ? wl::DT_VCENTER : 0));
}

// x and y are the centre of the icon in design units. The position is scaled by hand and the world
// transform is switched off meanwhile, so the scale is not applied twice. At scale 1.5 without
// offset, size 20 at x = 235 gives a side of 30 starting at 337.5.
void drawIcon(wl::Dc& dc, std::string_view name, float x, float y, float size, wl::Colour c) {
    if (!findIconPainter(name)) return;
    const wl::XForm m = dc.worldTransform();
    const bool identity = m.eM11 == 1 && m.eM22 == 1 && m.eDx == 0 && m.eDy == 0 && m.eM12 == 0 && m.eM21 == 0;
    if (!identity) dc.setWorldTransform(wl::XForm{});
    {
        // The inner scope ends the Graphics object before the old transform is put back, so it
        // never outlives the state it was made for.
        wl::Graphics g(dc);
        g.setAntialias(true);
        const float side = m.eM11 * size;
        drawIconToGraphics(g, name, m.eM11 * x + m.eDx - side / 2, m.eM22 * y + m.eDy - side / 2, side, m.eM11, c);
    }
    if (!identity) dc.setWorldTransform(m);
}

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

// Splits the picture in two: a still part kept in a bitmap and a moving part drawn over it each
// time. While only the playhead advances, the still part is copied and not drawn again. The cached
// route needs a plain positive scale with no offset or shear; otherwise both parts are drawn
// directly.
void TimelineEditor::paint(wl::Dc& dc) {
    const wl::XForm m = dc.worldTransform();
    const bool cacheable = m.eM12 == 0 && m.eM21 == 0 && m.eDx == 0 && m.eDy == 0 && m.eM11 > 0 && m.eM22 > 0 &&
                           dc.origin().x == 0 && dc.origin().y == 0;
    if (!cacheable) {
        paintStill(dc);
        paintMoving(dc);
        return;
    }
    // Rounded up so the last partly covered pixel is included: 1001 units at scale 1.25 are
    // 1251.25 pixels, so the bitmap is 1252 wide.
    const int cw = static_cast<int>(std::ceil(width * m.eM11)), ch = static_cast<int>(std::ceil(height * m.eM22));
    if (cw <= 0 || ch <= 0) return;
    std::vector<double> state = paintState(m);
    AnimationTimeline& seen = paintCache.timeline;
    const AnimationTimeline& t = *timeline;
    // Compared field by field, because the cached copy keeps just four host fields. A timeline
    // field that the still picture starts to use must be added here, or its changes will not show.
    const bool sameTimeline =
        seen.fps == t.fps && seen.startFrame == t.startFrame && seen.endFrame == t.endFrame && seen.loop == t.loop &&
        seen.cameraMode == t.cameraMode && seen.cameraKeys == t.cameraKeys && seen.channels == t.channels &&
        seen.lights == t.lights && seen.sun == t.sun && seen.shots == t.shots && seen.shotSettings == t.shotSettings &&
        seen.editor == t.editor && seen.playback == t.playback && seen.shutter == t.shutter &&
        seen.host.source == t.host.source && seen.host.fps == t.host.fps && seen.host.start == t.host.start &&
        seen.host.end == t.host.end;
    if (!paintCache.image || paintCache.image->width != cw || paintCache.image->height != ch || !sameTimeline ||
        state != paintCache.state) {
        // The old bitmap is kept when it can serve the new size, and a new one is allocated
        // otherwise.
        if (!paintCache.image || !paintCache.image->reuseFor(cw, ch)) paintCache.image = std::make_unique<wl::Bitmap>(cw, ch);
        {
            wl::Dc still(*paintCache.image, {0, 0}, {0, 0, cw, ch});
            still.setGraphicsMode(wl::GM_ADVANCED);
            // The bitmap gets the same scale as the target, so the cached picture has full pixel
            // detail and needs no resampling.
            still.setWorldTransform(m);
            paintStill(still);
        }
        paintCache.state = std::move(state);
        // The timeline is copied only when it differs; a changed hover or selection renews the
        // state vector alone. The host is then replaced by one with just the compared fields, so
        // the cache does not hold on to the rest of its data.
        if (!sameTimeline) {
            HostAnimation host;
            host.source = t.host.source;
            host.fps = t.host.fps;
            host.start = t.host.start;
            host.end = t.host.end;
            seen = t;
            seen.host = std::move(host);
        }
    }
    {
        wl::Dc source(*paintCache.image, {0, 0}, {0, 0, cw, ch});
        dc.bitBlt(0, 0, cw, ch, source, 0, 0);
    }
    paintMoving(dc);
}

// Everything the still picture depends on besides the timeline's own records.
std::vector<double> TimelineEditor::paintState(const wl::XForm& m) const {
    // Values are flattened to doubles so that one vector comparison decides whether the bitmap is
    // still good. A new editor member that the still picture reads must be appended here, or the
    // old picture stays up. currentTime is left out on purpose of the split: including it would
    // force a full redraw on each playback step.
    const TimeRange view = viewRange();
    std::vector<double> s = {m.eM11, m.eM22, static_cast<double>(width), static_cast<double>(height),
                             static_cast<double>(expanded), static_cast<double>(playing),
                             static_cast<double>(recording), static_cast<double>(hoverButton),
                             static_cast<double>(dragMode), keyDragTarget, moveDragDuration, view.start, view.end,
                             static_cast<double>(timeline->isEmpty()), static_cast<double>(timeline->host.isEmpty()),
                             static_cast<double>(smallFont), static_cast<double>(titleFont),
                             static_cast<double>(normalFont), static_cast<double>(keySelection.valid),
                             static_cast<double>(keySelection.row), keySelection.time,
                             static_cast<double>(selectedRow.valid), static_cast<double>(selectedRow.row)};
    for (const ShotSlot& slot : {shotSelection, dropIndicator, moveSelection}) {
        s.push_back(static_cast<double>(slot.valid));
        s.push_back(static_cast<double>(slot.index));
    }
    for (std::size_t i = 0; i < 5; ++i) {
        s.push_back(static_cast<double>(ownKeysOverHost[i]));
        s.push_back(static_cast<double>(hostDriven[i]));
    }
    auto rect = [&](const wl::Rect& r) { s.insert(s.end(), {double(r.left), double(r.top), double(r.right), double(r.bottom)}); };
    for (int i = 0; i < static_cast<int>(buttons.size()); ++i) {
        rect(buttons[static_cast<std::size_t>(i)]);
        // The enabled and active states are stored as results, so whatever they depend on is
        // covered without being listed here.
        s.push_back(static_cast<double>(buttonEnabled(i)));
        s.push_back(static_cast<double>(buttonActive(i)));
    }
    for (const wl::Rect& r : fieldFrames) rect(r);
    rect(timeBox);
    rect(strip);
    return s;
}

// The background goes first, since it covers the whole area. The caller's font is restored at the
// end, because the functions below switch fonts freely.
void TimelineEditor::paintStill(wl::Dc& dc) {
    fillColor(dc, 0, 0, width, height, kPanel);
    wl::Font old = dc.selectFont(normalFont);
    paintTransportBar(dc);
    if (expanded) paintBody(dc);
    dc.selectFont(old);
}

// Draws what depends on currentTime, which must come after the still picture or it would be
// covered. It does not clear anything itself.
void TimelineEditor::paintMoving(wl::Dc& dc) {
    wl::Font old = dc.selectFont(normalFont);
    paintTransportTime(dc);
    if (expanded) paintPlayhead(dc);
    dc.selectFont(old);
}

void TimelineEditor::paintTransportBar(wl::Dc& dc) {
    const AnimationTimeline& t = *timeline;
    const int w = width;
    fillColor(dc, 0, 0, w, 36, kDark);
    drawLine(dc, 0, 35, w, 35, kLine);
    for (int i = 0; i <= 7; ++i) {
        const wl::Rect& r = buttons[static_cast<std::size_t>(i)];
        // A disabled button does not react to the pointer, even though pointerMoved still records
        // it in hoverButton.
        const bool enabled = buttonEnabled(i), lit = buttonActive(i), hovered = enabled && hoverButton == i;
        const wl::Colour base = hovered ? kLine : kRaised, idle = hovered ? kAccentText : kIdle,
                         render = hovered ? kAccent : kRender;
        // Button 7 has its own filled look and skips the lit style, here and in the icon and label
        // colours below.
        if (i == 7)
            fillRoundRect(dc, r, enabled ? render : kRaised, enabled ? render : kRaised, 6);
        else if (lit)
            fillRoundRect(dc, r, kLit, kAccent, 6);
        else
            fillRoundRect(dc, r, base, base, 6);
        const wl::Colour icon = !enabled ? kDisabled : (lit && i != 7) ? kAccent : idle;
        const wl::Colour label = !enabled ? kDisabled : (lit && i != 7) ? kAccentText : kWhite;
        const float cx = (r.left + r.right) / 2.0f, cy = (r.top + r.bottom) / 2.0f;
        switch (i) {
            case 0: drawIcon(dc, "clapper", cx, cy, 20, icon); break;
            case 1: drawIcon(dc, "first", cx, cy, 18, icon); break;
            case 2: drawIcon(dc, playing ? "k4_pause" : "k4_play", cx, cy, 18, icon); break;
            case 3: drawIcon(dc, "last", cx, cy, 18, icon); break;
            case 4: drawIcon(dc, "loop", cx, cy, 20, icon); break;
            case 5: drawIcon(dc, !enabled ? "dot" : recording ? "recording" : "record", cx, cy, 20, icon); break;
            case 6: {
                char s[32];
                std::snprintf(s, sizeof s, "%.3f x", t.playback.speed);
                text(dc, s, r, label, wl::DT_CENTER);
                break;
            }
            default: text(dc, "Render animation...", r, label, wl::DT_CENTER); break;
        }
    }
    fillRoundRect(dc, timeBox, kDark, kLine, 6);

    const int left = strip.left, right = strip.right, top = strip.top, bottom = strip.bottom;
    // A strip of 20 units or less is too narrow to be useful, so its contents are skipped, here
    // and in paintTransportTime.
    if (!(left + 20 < right)) return;
    // The floor keeps a range without length from dividing by zero.
    const double st = startTime(), span = std::max(endTime() - st, 1e-9);
    auto sx = [&](double time) {
        // On a strip from 400 to 1000 showing 0 to 10 s, 2.5 s lands at 550. Clamping happens
        // before rounding because a tiny span can give positions too large for an int.
        return static_cast<int>(std::lround(std::clamp((time - st) / span * (right - left) + left, -1e9, 1e9)));
    };
    fillColor(dc, left, top, right, bottom, kDark);
    const std::vector<anim::ShotSpan> schedule = anim::shotSchedule(t);
    for (std::size_t k = 0; k < schedule.size(); ++k) {
        // Each block covers a shot's hold and its outgoing move, pulled in by one unit at both
        // ends so that neighbours stay apart. The bright mark at the start is drawn even when the
        // block itself is too short to show.
        fillColor(dc, std::max(left, sx(schedule[k].start) + 1), top + 2, std::min(right, sx(schedule[k].moveEnd) - 1),
                  bottom - 2, k % 2 ? kOdd : kLit);
        int x = sx(schedule[k].start);
        if (left <= x && x <= right) fillColor(dc, x - 1, top, x + 1, bottom, kAccentText);
    }
    // Key ticks; ticks that touch or overlap are filled as one run.
    for (int row = 0; row < 3; ++row) {
        // The run starts out reversed, meaning "none yet", so the first flush draws nothing.
        int runLeft = 0, runRight = -1;
        for (double time : rowKeyTimes(t, static_cast<anim::TrackRow>(row))) {
            const int x = sx(time);
            if (x < left || x > right) continue;
            // Ticks at 100 and 102 merge into one run from 99 to 103; one at 110 flushes it and
            // starts 109 to 111. This needs ascending times: a tick left of the current run would
            // be absorbed without being drawn.
            if (runRight >= runLeft && x - 1 <= runRight) {
                runRight = std::max(runRight, x + 1);
                continue;
            }
            fillColor(dc, runLeft, bottom - 5, runRight, bottom - 1, kAccentText);
            runLeft = x - 1;
            runRight = x + 1;
        }
        // The last run has no following tick to flush it, so it is drawn after the loop.
        fillColor(dc, runLeft, bottom - 5, runRight, bottom - 1, kAccentText);
    }
    // The expanded view shows the drop mark among the cards in paintRows, so the strip shows it
    // just while collapsed. A slot past the last shot is marked at the end of the path.
    if (dropIndicator.valid && !expanded) {
        double time = dropIndicator.index < schedule.size() ? schedule[dropIndicator.index].start
                                                            : anim::cameraPathDuration(t);
        int x = std::clamp(sx(time), left, right);
        fillColor(dc, x - 1, top - 3, x + 2, bottom + 3, kWhite);
    }
}

// The time display and the strip's playhead, over the still picture.
void TimelineEditor::paintTransportTime(wl::Dc& dc) {
    const AnimationTimeline& t = *timeline;
    dc.selectFont(titleFont);
    text(dc, formatTime(currentTime), timeBox, kAccentText, wl::DT_CENTER);
    dc.selectFont(normalFont);
    const int left = strip.left, right = strip.right, top = strip.top, bottom = strip.bottom;
    if (!(left + 20 < right)) return;
    const double st = startTime(), span = std::max(endTime() - st, 1e-9);
    // Must use the same mapping as sx in paintTransportBar, or the playhead would drift from the
    // blocks and ticks below it.
    const int x = static_cast<int>(std::lround(std::clamp((currentTime - st) / span * (right - left) + left, -1e9, 1e9)));
    if (left <= x && x <= right) fillColor(dc, x - 1, top - 3, x + 1, bottom + 3, kAccent);
    if (t.isEmpty()) {
        dc.selectFont(smallFont);
        text(dc, "No animation yet: drag cameras from the Camera lister onto the Cameras track (click the clapperboard)",
             {left + 8, top, right - 8, bottom}, kSecondary, wl::DT_LEFT);
        dc.selectFont(normalFont);
    }
}

// Lays out three columns: settings in the left 214 units, playback in the right 206, and the
// tracks between. The ruler, status line, rows and footer then fill the middle.
void TimelineEditor::paintBody(wl::Dc& dc) {
    const AnimationTimeline& t = *timeline;
    const int w = width, h = height, R = trackRight(), W = trackWidth();
    fillColor(dc, 0, 36, 214, h, kPanel);
    fillColor(dc, w - 206, 36, w, h, kPanel);
    drawLine(dc, 214, 36, 214, h, kLine);
    drawLine(dc, w - 207, 36, w - 207, h, kLine);

    auto sectionTitle = [&](int x, std::string_view s) {
        dc.selectFont(titleFont);
        text(dc, s, {x, 40, x + 190, 62}, kWhite, wl::DT_LEFT);
    };
    // Setting rows are 26 units apart from y = 66, so row 2 spans 118 to 140. It leaves smallFont
    // selected, which the View buttons further down depend on.
    auto settingLabel = [&](int x, int row, std::string_view s) {
        dc.selectFont(smallFont);
        text(dc, s, {x, 66 + 26 * row, x + 86, 88 + 26 * row}, kSecondary, wl::DT_LEFT);
    };
    auto choiceButton = [&](int i, std::string_view s) {
        const wl::Rect& r = buttons[static_cast<std::size_t>(i)];
        fillRoundRect(dc, r, hoverButton == i ? kLine : kRaised, kLine, 4);
        dc.selectFont(smallFont);
        // The text stops 16 units before the right edge to leave room for the small arrow.
        text(dc, s, {r.left + 8, r.top, r.right - 16, r.bottom}, kWhite, wl::DT_LEFT);
        fillPolygon(dc, {{r.right - 13, r.top + 9}, {r.right - 5, r.top + 9}, {r.right - 9, r.top + 14}}, kSecondary,
                    kSecondary);
    };
    auto checkRow = [&](int i, std::string_view s) {
        const wl::Rect& r = buttons[static_cast<std::size_t>(i)];
        const bool lit = buttonActive(i);
        // The box is 16 units square, while its label runs to the end of the button rectangle, so
        // a click on the words counts too.
        fillRoundRect(dc, {r.left, r.top + 3, r.left + 16, r.top + 19}, lit ? kAccent : hoverButton == i ? kLine : kRaised,
                      lit ? kAccent : kDisabled, 4);
        if (lit) {
            drawLine(dc, r.left + 4, r.top + 11, r.left + 7, r.top + 14, kDark, 2);
            drawLine(dc, r.left + 7, r.top + 14, r.left + 12, r.top + 8, kDark, 2);
        }
        dc.selectFont(smallFont);
        text(dc, s, {r.left + 24, r.top, r.right, r.bottom}, kWhite, wl::DT_LEFT);
    };

    sectionTitle(12, "Editor settings");
    settingLabel(12, 0, "View");
    for (int i : {8, 9}) {
        const wl::Rect& r = buttons[static_cast<std::size_t>(i)];
        const bool lit = buttonActive(i);
        fillColor(dc, r.left, r.top, r.right, r.bottom, lit ? kLit : kRaised);
        dc.frameRect(r, lit ? kAccent : kLine);
        text(dc, i == 8 ? "Time" : "Shot", r, !buttonEnabled(i) ? kDisabled : lit ? kAccentText : kWhite,
             wl::DT_CENTER);
    }
    static const char* kDisplays[3] = {"Frames", "Seconds", "Timecode"};
    static const char* kSnaps[3] = {"Off", "Frames", "Seconds"};
    settingLabel(12, 1, "Time display");
    // Values above 2 are shown as the last choice, so an unexpected setting cannot index past the
    // table.
    choiceButton(10, kDisplays[std::min<int>(t.editor.timeDisplay, 2)]);
    settingLabel(12, 2, "Snap at");
    choiceButton(11, kSnaps[std::min<int>(t.editor.snap, 2)]);
    checkRow(12, "Auto transition");
    checkRow(13, "Even speed (by distance)");
    settingLabel(12, 5, "Speed curve");
    choiceButton(14, t.shotSettings.speed == 1 ? "Constant" : t.shotSettings.speed == 2 ? "Ease at shots" : "Eased ends");
    settingLabel(12, 6, "Even out view");
    char equalize[32] = "Off";
    // The stored value is a fraction: 0.25 is shown as "25 %", and zero or less as "Off".
    if (t.shotSettings.equalize > 0) std::snprintf(equalize, sizeof equalize, "%.0f %%", t.shotSettings.equalize * 100.0);
    choiceButton(15, equalize);

    const int x0 = w - 194;
    sectionTitle(x0, "Playback settings");
    settingLabel(x0, 0, "FPS");
    settingLabel(x0, 1, "Start frame");
    settingLabel(x0, 2, "End frame");
    for (const wl::Rect& f : fieldFrames) {
        fillColor(dc, f.left, f.top, f.right, f.bottom, kRaised);
        dc.frameRect(f, kLine);
    }
    checkRow(16, "Force resolution");
    dc.selectFont(smallFont);
    text(dc, "\xC3\x97", {fieldFrames[3].right, fieldFrames[3].top, fieldFrames[4].left, fieldFrames[3].bottom},
         kSecondary, wl::DT_CENTER);
    {
        char s[96];
        // Both end frames count, hence the + 1: frames 0 to 99 are 100 frames, or 4.00 s at 25
        // fps.
        const long long frames = static_cast<long long>(t.endFrame - t.startFrame + 1);
        std::snprintf(s, sizeof s, "%lld frames  \xC2\xB7  %.2f s", frames, static_cast<double>(frames) / t.fps);
        text(dc, s, {x0, 196, w - 12, 218}, kSecondary, wl::DT_LEFT);
    }
    if (!t.playback.forceResolution)
        text(dc, "(render uses the project size)", {x0, 222, w - 12, 244}, kDisabled, wl::DT_LEFT);

    // Ruler.
    fillColor(dc, 215, 36, w - 207, 60, kDark);
    const TimeRange view = viewRange();
    // Units per frame, which decides how dense the ruler can be. For 1000 units showing 10 s at 25
    // fps it is 4.
    const double ppf = W / std::max(t.fps * (view.end - view.start), 1e-9);
    static const std::int64_t kSteps[] = {1, 2, 5, 10, 15, 25, 30, 50, 60, 100, 150, 250, 300, 500, 1000, 2500, 5000,
                                          10000, 25000, 50000, 100000};
    std::int64_t d = 100000;
    // Takes the first step whose labels stand at least 70 units apart. At 4 units per frame, 15
    // frames give 60, which is too tight, so 25 frames with 100 units is chosen.
    for (std::int64_t s : kSteps)
        if (ppf * static_cast<double>(s) >= 70) {
            d = s;
            break;
        }
    // For seconds and timecode the labels should fall on half or whole seconds, not on round frame
    // numbers. At 25 fps half a second counts as 12 frames, so it is used from about 5.8 units per
    // frame; below that come 1, 2, 5 seconds and so on. If none fits, the frame step found above
    // stays.
    if (t.editor.timeDisplay != 0) {
        const std::int64_t f = roundEven(t.fps);
        if (f >= 2 && ppf * static_cast<double>(f / 2) >= 70) {
            d = f / 2;
        } else {
            const std::int64_t one = f < 2 ? 1 : f;
            for (std::int64_t m : {1, 2, 5, 10, 30, 60, 300})
                if (ppf * static_cast<double>(m * one) >= 70) {
                    d = m * one;
                    break;
                }
        }
    }
    // Aims at five small ticks per label but never goes below one frame, so a step of 2 gets a
    // tick on each frame.
    const std::int64_t minor = std::max<std::int64_t>(d / 5, 1);
    dc.selectFont(smallFont);
    // First multiple of the small step inside the view: starting at 0.5 s with 25 fps and a step
    // of 5, frame 12.5 rounds up to 15. Counting from frame 0 keeps the ticks in place while the
    // view scrolls.
    const double firstFrame = std::ceil(t.fps * view.start / static_cast<double>(minor)) * static_cast<double>(minor);
    const double lastFrame = std::floor(t.fps * view.end);
    // Guards the loop against a non-finite view and against drawing 100000 ticks or more, which
    // would stall painting.
    if (std::isfinite(firstFrame) && std::isfinite(lastFrame) && (lastFrame - firstFrame) / minor < 100000)
        for (double n = firstFrame; n <= lastFrame; n += static_cast<double>(minor)) {
            const auto frame = static_cast<std::int64_t>(n);
            const bool major = frame % d == 0;
            const int x = timeToX(n / t.fps);
            drawLine(dc, x, major ? 51 : 55, x, 60, major ? kSecondary : kDisabled);
            if (major) text(dc, formatTime(n / t.fps), {x + 3, 37, x + 70, 53}, kSecondary, wl::DT_LEFT, false);
        }
    if (!t.host.isEmpty()) {
        // A host without a usable rate is read as one frame per second, which avoids a division by
        // zero.
        const double hostFps = t.host.fps > 0 ? t.host.fps : 1.0;
        fillColor(dc, std::max(timeToX(static_cast<double>(t.host.start) / hostFps), 375), 56,
                  std::min(timeToX(static_cast<double>(t.host.end) / hostFps), R), 59, kHost);
    }
    drawLine(dc, 215, 59, w - 207, 59, kLine);

    // Status line.
    {
        std::string s = "Tracks";
        wl::Colour c = kSecondary;
        // The first match wins: selected key, then camera, then move, then the Shot view note, and
        // "Tracks" if none applies. Shot indices are checked against the list, since a selection
        // may outlast its shot.
        if (keySelection.valid) {
            const std::uint32_t modes =
                anim::keyModesAt(t, static_cast<anim::TrackRow>(keySelection.row), keySelection.time, 1e-6);
            s = "Key " + formatTime(keySelection.time) + " \xC2\xB7 " +
                std::string(interpolationName(static_cast<int>((modes >> 8) & 0xFF)));
            c = kAccentText;
        } else if (shotSelection.valid && shotSelection.index < t.shots.size()) {
            s = "Camera " + std::to_string(shotSelection.index + 1) + " \xC2\xB7 " + t.shots[shotSelection.index].name;
            c = kAccentText;
        } else if (moveSelection.valid && moveSelection.index + 1 < t.shots.size()) {
            // Shots are numbered from 1 for the user, so move index 0 reads "1 → 2".
            s = std::to_string(moveSelection.index + 1) + " \xE2\x86\x92 " + std::to_string(moveSelection.index + 2) +
                " \xC2\xB7 " + formatTime(t.shots[moveSelection.index].duration);
            c = kAccentText;
        } else if (t.editor.shotView && !t.shots.empty()) {
            s = "Shot view";
        }
        text(dc, s, {225, 36, 365, 60}, c, wl::DT_LEFT);
    }

    paintRows(dc);

    // Footer.
    fillColor(dc, 215, 228, w - 207, h, kDark);
    dc.selectFont(smallFont);
    text(dc, footerText(), {225, 228, w - 217, h}, kSecondary, wl::DT_LEFT);
}

std::string TimelineEditor::footerText() const {
    const AnimationTimeline& t = *timeline;
    std::size_t keys = 0;
    // Counts distinct entries per row, so a time keyed in two rows counts twice.
    for (int row = 0; row < 3; ++row) keys += rowKeyTimes(t, static_cast<anim::TrackRow>(row)).size();
    const std::size_t n = t.shots.size();
    std::string path;
    if (n == 1) {
        path = "add a second camera to move";
    } else if (n >= 2) {
        // cameraPathDuration is used as an end time on the timeline, so the start is subtracted to
        // get the length of the path.
        path = "path " + formatTime(anim::cameraPathDuration(t) - startTime()) + ": camera 1 \xE2\x86\x92 " +
               std::to_string(n) + ", ends at the last camera";
    }
    std::string s = std::to_string(keys) + " key time" + plural(keys) + "  \xC2\xB7  " + std::to_string(n) + " camera" +
                    plural(n) + "  \xC2\xB7  " + path;
    if (!t.host.isEmpty()) {
        char host[160];
        std::snprintf(host, sizeof host, "  \xC2\xB7  %s animation %lld\xE2\x80\x93%lld @ %g fps",
                      t.host.source.empty() ? "Host" : t.host.source.c_str(), static_cast<long long>(t.host.start),
                      static_cast<long long>(t.host.end), t.host.fps);
        s += host;
    }
    return s;
}

void TimelineEditor::paintRows(wl::Dc& dc) {
    const AnimationTimeline& t = *timeline;
    const int w = width, R = trackRight();
    static const char* kIcons[3] = {"object", "sun", "camera"};
    static const char* kHints[3] = {
        "Double-click to key exposure, environment and lights here",
        "Click the \xE2\x97\x86 next to a Sun & Sky parameter (Environment tab) to key it here",
        "Drag cameras here from the Camera lister: Cam1 \xE2\x86\x92 Cam3 \xE2\x86\x92 Cam5 (order = path, ends at the "
        "last camera)"};
    dc.selectFont(smallFont);
    for (int r = 0; r < 3; ++r) {
        const int top = 60 + 56 * r, bottom = 116 + 56 * r;
        const bool selected = selectedRow.valid && selectedRow.row == r;
        fillColor(dc, 215, top, w - 207, bottom, r % 2 ? kPanel : kEven);
        // The header is painted over the row's striping, and a selected row gets a bright bar at
        // its left edge on top of that.
        fillColor(dc, 215, top, 365, bottom, selected ? kLit : kPanel);
        if (selected) fillColor(dc, 215, top, 218, bottom, kAccent);
        drawLine(dc, 365, top, 365, bottom, kLine);
        drawLine(dc, 215, top + 55, w - 207, top + 55, kDark);
        drawIcon(dc, kIcons[r], 235, static_cast<float>(88 + 56 * r), 18, selected ? kAccentText : kWhite);
        text(dc, trackRowTitle(r), {253, top, 357, bottom}, selected ? kAccentText : kWhite, wl::DT_LEFT);
        // Maps a row to its entries in ownKeysOverHost and hostDriven: row 2 uses entry 0, row 1
        // uses entry 1, and row 0 combines entries 2 to 4. One set entry is enough for the row to
        // show the mark, and own keys take precedence over the plain host label.
        const std::size_t first = r == 2 ? 0 : r == 1 ? 1 : 2, last = r == 2 ? 0 : r == 1 ? 1 : 4;
        bool own = false, host = false;
        for (std::size_t i = first; i <= last; ++i) {
            own = own || ownKeysOverHost[i];
            host = host || hostDriven[i];
        }
        if (own)
            text(dc, "\xE2\x97\x86 over host", {291, top + 40, 359, top + 54}, kAccent, wl::DT_RIGHT);
        else if (host)
            text(dc, "host", {309, top + 40, 359, top + 54}, kSecondary, wl::DT_RIGHT);
        if (host && !t.host.isEmpty()) {
            const double hostFps = t.host.fps > 0 ? t.host.fps : 1.0;
            fillColor(dc, std::max(timeToX(static_cast<double>(t.host.start) / hostFps), 375), top + 50,
                      std::min(timeToX(static_cast<double>(t.host.end) / hostFps), R), top + 52, kHost);
        }
        // Keeps cards and keys off the row header. The 8 extra units on the right let a key
        // centred on the track's edge show whole, since the widest reaches 8 units from its
        // centre.
        dc.intersectClip({367, top, R + 8, bottom});
        if (r == 2) paintCameraPath(dc);
        dc.selectFont(smallFont);
        const std::vector<double> keys = rowKeyTimes(t, static_cast<anim::TrackRow>(r));
        // Keys in the camera row sit at the bottom, below the cards; in the other rows they are
        // centred.
        const int y0 = r == 2 ? 218 : 88 + 56 * r;
        if (!keys.empty()) {
            // A thin line links the first key to the last. It relies on the times being sorted and
            // is drawn first so the keys cover it.
            fillColor(dc, std::max(timeToX(keys.front()), 375), y0 - 1, std::min(timeToX(keys.back()), R), y0 + 1,
                      kDisabled);
            // A key drawn exactly over the one before it (same place, same look) changes nothing.
            int lastX = -1;
            std::uint32_t lastLook = 0;
            for (double time : keys) {
                const int x = timeToX(time);
                const std::uint32_t modes = anim::keyModesAt(t, static_cast<anim::TrackRow>(r), time, 1e-6);
                const int interpolation = static_cast<int>((modes >> 8) & 0xFF);
                const bool isSelected =
                    keySelection.valid && keySelection.row == r && std::fabs(keySelection.time - time) <= 1e-6;
                // The dragged key is hidden at its old place and drawn after the rows at
                // keyDragTarget.
                if (isSelected && dragMode == 3) continue;
                // The low byte of the modes is masked out because it does not affect the look, and
                // its lowest bit is reused for the selection.
                const std::uint32_t look = (modes & 0xFFFFFF00u) | (isSelected ? 1u : 0u);
                if (x == lastX && look == lastLook && !isSelected) continue;
                lastX = x;
                lastLook = look;
                const wl::Colour fill = isSelected ? kWhite
                                        : interpolation == 0 ? kSecondary
                                        : interpolation == 1 ? kAccentText
                                                             : kAccent;
                const wl::Colour outline = isSelected ? kWhite : kDark;
                // Step keys are squares and the others diamonds, slightly smaller in the camera
                // row where space is tight.
                drawKeyShape(dc, x, y0, interpolation == 0 ? 5 : r == 2 ? 6 : 7, interpolation == 0, fill, outline);
                // A small mark at the lower left means ease in, and one at the lower right ease
                // out.
                if ((modes >> 16) & 0xFF) fillColor(dc, x - 9, y0 + 5, x - 6, y0 + 8, kAccentText);
                if ((modes >> 24) & 0xFF) fillColor(dc, x + 6, y0 + 5, x + 9, y0 + 8, kAccentText);
            }
        } else if (r != 2 || t.shots.empty()) {
            text(dc, kHints[r], {379, top, R, bottom}, kDisabled, wl::DT_LEFT);
        }
        // Clips intersect, and the rows do not overlap, so without this reset the next row would
        // be clipped away entirely.
        dc.resetClip();
    }
    if (dragMode == 3 && keySelection.valid)
        drawDiamond(dc, timeToX(keyDragTarget), 88 + 56 * keySelection.row + (keySelection.row == 2 ? 18 : 0), 7, kWhite,
                    kAccent);
    if (dropIndicator.valid) {
        const std::size_t n = t.shots.size(), p = dropIndicator.index;
        const double time = p < n ? anim::shotSchedule(t)[p].start : anim::cameraPathDuration(t);
        int x = std::clamp(timeToX(time), 375, R);
        // At the end of the path the mark is moved past the last card, which would otherwise cover
        // the spot where its time falls.
        if (p >= n && n > 0) x = std::max(x, cardRect(n - 1).right + 2);
        fillColor(dc, x - 2, 174, x + 2, 226, kWhite);
        fillPolygon(dc, {{x - 6, 173}, {x + 6, 173}, {x, 179}}, kWhite, kWhite);
    }
}

// Draws the moves first and the cards second, so a card stays readable where a short move runs
// beneath it. There is one move fewer than there are shots.
void TimelineEditor::paintCameraPath(wl::Dc& dc) {
    const AnimationTimeline& t = *timeline;
    const std::size_t n = t.shots.size();
    const int R = trackRight();
    static const char* kEase[5] = {"", " \xC2\xB7 linear", " \xC2\xB7 slow start", " \xC2\xB7 slow end",
                                   " \xC2\xB7 slow ends"};
    dc.selectFont(smallFont);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const CameraShot& shot = t.shots[i];
        wl::Rect r = moveSegmentRect(i);
        const int m = 192;
        const bool selected = moveSelection.valid && moveSelection.index == i;
        // The end being dragged follows the pointer's length.
        if (dragMode == 5 && selected)
            r.right = std::max(r.left, timeToX(anim::shotSchedule(t)[i].holdEnd + moveDragDuration));
        if (selected) fillRoundRect(dc, {r.left, r.top + 2, std::max(r.right, r.left + 2), r.bottom - 2}, kLit, kAccent, 6);
        const wl::Colour labelColour = selected ? kWhite : kSecondary;
        const wl::Colour arrow = selected ? kWhite : shot.cut ? kSecondary : kAccent;
        // Below 4 units there is no room for an arrow, so just the label is attempted.
        if (r.right - r.left >= 4) {
            if (shot.cut) {
                // A cut is drawn as dashes of 3 units with gaps of 3, closed by an upright bar at
                // the jump; a real move gets a solid arrow.
                for (int x = r.left + 2; x < r.right - 2; x += 6)
                    fillColor(dc, x, m - 3, std::min(x + 3, r.right - 2), m - 2, arrow);
                fillColor(dc, r.right - 2, r.top + 6, r.right, r.bottom - 6, arrow);
            } else {
                fillColor(dc, r.left + 1, m - 4, r.right - 5, m - 2, arrow);
                fillPolygon(dc, {{r.right - 7, m - 7}, {r.right - 1, m - 3}, {r.right - 7, m + 1}}, arrow, arrow);
            }
        }
        std::string label = formatTime(shot.duration);
        if (shot.cut)
            label = "Cut \xC2\xB7 " + label;
        else
            label += kEase[std::min<int>(shot.ease, 4)];
        text(dc, label, {r.left + 2, m, r.right - 2, r.bottom}, labelColour, wl::DT_CENTER, false);
    }
    for (std::size_t g = 0; g < n; ++g) {
        const CameraShot& shot = t.shots[g];
        wl::Rect c = cardRect(g);
        const bool selected = shotSelection.valid && shotSelection.index == g;
        fillRoundRect(dc, c, selected ? kRender : g % 2 ? kOdd : kLit, selected ? kAccent : kRender, 8);
        const wl::Colour secondary = selected ? kWhite : kSecondary;
        drawIcon(dc, "camera", static_cast<float>(c.left + 13), 188, 16, selected ? kWhite : kAccentText);
        text(dc, std::to_string(g + 1), {c.left + 2, c.bottom - 13, c.left + 26, c.bottom}, secondary, wl::DT_CENTER,
             false);
        // A last card with less than 75 units to its right has no room for its name there, so the
        // name goes to the left, above the incoming move. It starts no further left than that
        // move.
        if (g + 1 == n && n >= 2 && R - c.left < 75) {
            text(dc, shot.name, {std::max(moveSegmentRect(g - 1).left + 4, c.left - 140), c.top - 4, c.left - 4, c.top + 9},
                 kWhite, wl::DT_RIGHT);
        } else {
            // A name may run beyond its own card, up to 3 units before the next one or to the
            // track's edge.
            const int limit = g + 1 < n ? cardRect(g + 1).left - 3 : R;
            text(dc, shot.name, {c.left + 27, c.top + 1, std::max(c.left + 27, limit), c.top + 14}, kWhite, wl::DT_LEFT);
        }
        std::string second;
        if (shot.flight.size() >= 2) {
            char s[48];
            std::snprintf(s, sizeof s, "flight %.2f s",
                          static_cast<double>(shot.flight.size() - 1) / std::max(shot.fps, 0.001));
            second = s;
        }
        // Flight and hold share the second line, joined by a plus sign when both are present.
        if (shot.hold > 0) second += (second.empty() ? "" : " + ") + std::string("hold ") + formatTime(shot.hold);
        if (!second.empty())
            text(dc, second, {c.left + 27, c.top + 14, std::max(c.left + 27, c.right - 3), c.bottom}, secondary,
                 wl::DT_LEFT);
    }
    if (n > 0 && !t.editor.shotView) {
        wl::Rect c = cardRect(n - 1);
        // The invitation appears only if 74 units remain after the last card, and it goes blank
        // during a card drag, when the drop mark takes its place.
        if (c.right + 74 <= R - 4)
            text(dc, dropIndicator.valid ? "" : "+ drop camera", {c.right + 10, c.top + 15, R - 4, c.bottom}, kDisabled,
                 wl::DT_LEFT);
    }
}

void TimelineEditor::paintPlayhead(wl::Dc& dc) {
    const int x = timeToX(currentTime);
    // Hidden once outside the track, with one unit of tolerance on either side, so it never
    // crosses the settings columns when the view is scrolled away.
    if (x < 374 || x > trackRight() + 1) return;
    drawLine(dc, x, 38, x, 228, kAccent, 2);
    dc.selectFont(smallFont);
    const std::string s = formatTime(currentTime);
    const int tw = dc.textExtent(s).cx;
    // The label box fits the text with a small margin: a text 40 wide at x = 500 gives a box from
    // 475 to 526. It is drawn over the line, which would otherwise run through the digits.
    wl::Rect box{x - tw / 2 - 5, 38, x + tw / 2 + 6, 52};
    fillColor(dc, box.left, box.top, box.right, box.bottom, kAccent);
    text(dc, s, box, kDark, wl::DT_CENTER);
}

}  // namespace timeline
