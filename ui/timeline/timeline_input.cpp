// Mouse and keyboard of the timeline editor: buttons, hover, scrubbing in the mini strip and
// the track area, selecting and dragging keys, dragging shot cards and move lengths, the
// right-click menus, the wheel, the transport keys and the inline move-duration field.
#include "ui/timeline/timeline_editor.h"

#include "animation/key_editing.h"
#include "animation/shot_layout.h"
#include "platform/wl/window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace timeline {
namespace {

// The right and bottom edges lie outside, so rectangles that share an edge do not both claim a
// point, and an empty rectangle holds none.
bool holds(const wl::Rect& r, wl::Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

}  // namespace

// Tries the targets in a fixed order and stops at the first hit. A press that starts a drag stores
// it in dragMode (1 track scrub, 2 strip scrub, 3 key, 4 card, 5 move length). pointerMoved then
// follows that mode, and leftRelease or captureLost ends it.
void TimelineEditor::leftPress(wl::Point p, bool doubleClick) {
    if (window) wl::setFocus(window);
    for (int i = 0; i < 17; ++i) {
        if (!holds(buttons[static_cast<std::size_t>(i)], p)) continue;
        // A press on a disabled button is swallowed here and does not reach whatever lies below
        // it.
        if (buttonEnabled(i)) pressButton(i);
        return;
    }
    // Linear map from strip to time: with a strip from 400 to 1000 and a range of 0 to 10 s, x =
    // 550 gives 2.5 s before snapping. The divisor is at least 1, so a strip without width cannot
    // divide by zero.
    auto stripTime = [&](int x) {
        return snapTime(startTime() + static_cast<double>(x - strip.left) / std::max(strip.right - strip.left, 1) *
                                          (endTime() - startTime()));
    };
    if (p.y < 36) {
        if (p.x >= strip.left && p.x < strip.right) {
            stopPlayback();
            dragMode = 2;
            if (window) wl::setCapture(window);
            setTime(stripTime(p.x), true);
        }
        return;
    }
    if (!expanded || p.x < 215 || p.x >= width - 207) return;
    // The handle is tested before the cards and the rest of the move after them, so where they
    // overlap the handle beats a card and a card beats the move body.
    if (auto move = moveAt(p.x, p.y); move && move->handle) {
        stopPlayback();
        selectMove(move->index);
        dragMode = 5;
        moveDragDuration = timeline->shots[move->index].duration;
        if (window) wl::setCapture(window);
        repaint();
        return;
    }
    if (auto card = cardAt(p.x, p.y)) {
        stopPlayback();
        selectShot(*card);
        dragMode = 4;
        // pressX and cardMoved tell a click from a drag; without the reset, a plain click could
        // inherit the previous drag's state.
        pressX = p.x;
        cardMoved = false;
        setTime(anim::shotSchedule(*timeline)[*card].start, true);
        if (window) wl::setCapture(window);
        repaint();
        return;
    }
    if (auto move = moveAt(p.x, p.y)) {
        stopPlayback();
        selectMove(move->index);
        repaint();
        if (doubleClick)
            openDurationEdit(move->index);
        else
            setTime(anim::shotSchedule(*timeline)[move->index].holdEnd, true);
        return;
    }
    // Rows are 56 units tall from y = 60, so y = 130 gives row 1. Row 2, the camera path, is
    // excluded and its double-click goes on as an ordinary press. The playhead must be set first,
    // because the key is placed there.
    if (doubleClick && p.y >= 60 && p.y <= 227 && p.x >= 367 && (p.y - 60) / 56 != 2) {
        stopPlayback();
        setTime(snapTime(xToTime(p.x)), true);
        const auto row = static_cast<std::uint8_t>((p.y - 60) / 56);
        selectedRow = {row, true};
        keyRowAtPlayhead(row);
        return;
    }
    if (auto key = keyAt(p.x, p.y)) {
        stopPlayback();
        keySelection = {key->row, key->time, true};
        selectedRow = {key->row, true};
        shotSelection = {};
        moveSelection = {};
        dragMode = 3;
        // Starting at the key's own time means a release without movement finds no difference and
        // edits nothing.
        keyDragTarget = key->time;
        if (window) wl::setCapture(window);
        repaint();
        return;
    }
    if (p.y >= 60 && p.y <= 227) {
        const auto row = static_cast<std::uint8_t>(std::min((p.y - 60) / 56, 2));
        if (p.x < 365) {
            // A click on the header of the selected row clears the selection; on another row it
            // moves there.
            selectedRow = selectedRow.valid && selectedRow.row == row ? RowSelection{} : RowSelection{row, true};
            keySelection = {};
            shotSelection = {};
            moveSelection = {};
            repaint();
            return;
        }
        selectedRow = {row, true};
    }
    keySelection = {};
    shotSelection = {};
    moveSelection = {};
    stopPlayback();
    dragMode = 1;
    if (window) wl::setCapture(window);
    setTime(snapTime(xToTime(p.x)), true);
}

void TimelineEditor::pointerMoved(wl::Point p) {
    if (dragMode == 1) {
        setTime(snapTime(xToTime(p.x)), true);
        return;
    }
    if (dragMode == 2) {
        setTime(snapTime(startTime() + static_cast<double>(p.x - strip.left) / std::max(strip.right - strip.left, 1) *
                                           (endTime() - startTime())),
                true);
        return;
    }
    if (dragMode == 3) {
        // Just the preview moves. keySelection.time keeps the original time, which leftRelease
        // needs to find the keys.
        keyDragTarget = snapTime(xToTime(p.x));
        repaint();
        return;
    }
    if (dragMode == 4) {
        // Once set, this stays set until the next press, so carrying the card back to its start
        // still counts as a drag.
        if (std::abs(p.x - pressX) >= 5) cardMoved = true;
        if (cardMoved) {
            const ShotSlot position{insertIndexAtX(p.x), true};
            if (!(dropIndicator == position)) dropIndicator = position;
            repaint();
        }
        return;
    }
    if (dragMode == 5 && moveSelection.valid) {
        // At 25 fps with frame snapping, t = 3.03 s becomes frame 76, or 3.04 s; with the hold
        // ending at 2 s the move lasts 1.04 s. The end is snapped, not the length, and the result
        // is never shorter than one frame.
        double t = xToTime(p.x);
        if (timeline->editor.snap == 1)
            t = static_cast<double>(roundAway(t * timeline->fps)) / timeline->fps;
        else if (timeline->editor.snap == 2)
            t = static_cast<double>(roundAway(t));
        const double holdEnd = anim::shotSchedule(*timeline)[moveSelection.index].holdEnd;
        moveDragDuration = std::max(t - holdEnd, 1.0 / timeline->fps);
        repaint();
        return;
    }
    int hovered = -1;
    for (int i = 0; i < 17; ++i)
        if (holds(buttons[static_cast<std::size_t>(i)], p)) {
            hovered = i;
            break;
        }
    if (hovered != hoverButton) {
        hoverButton = hovered;
        repaint();
        if (window) wl::trackMouseLeave(window);
    }
}

void TimelineEditor::leftRelease() {
    const int mode = dragMode;
    // The mode is cleared before capture is released, so a captureLost call caused by the release
    // returns at once and leaves dropIndicator for the drop below.
    dragMode = 0;
    if (window && wl::getCapture() == window) wl::releaseCapture();
    if (mode == 3 && keySelection.valid) {
        if (std::abs(keyDragTarget - keySelection.time) > 1e-6) {
            anim::moveRowKeys(*timeline, static_cast<anim::TrackRow>(keySelection.row), keySelection.time,
                              keyDragTarget, 1e-6);
            // A selected key is identified by row and time, so the selection has to follow the
            // moved key.
            keySelection.time = keyDragTarget;
            notifyEdited();
            return;
        }
    } else if (mode == 4 && shotSelection.valid) {
        if (cardMoved && dropIndicator.valid) {
            const std::size_t p = dropIndicator.index, f = shotSelection.index;
            // Erasing the shot shifts later slots down by one. Dragging shot 0 to slot 3 of A B C
            // D gives target 2 and the order B C A D. Slots f and f + 1 both mean "where it
            // already is".
            const std::size_t target = f < p ? p - 1 : p;
            if (p != f && p != f + 1 && target < timeline->shots.size()) {
                CameraShot shot = std::move(timeline->shots[f]);
                timeline->shots.erase(timeline->shots.begin() + static_cast<std::ptrdiff_t>(f));
                timeline->shots.insert(timeline->shots.begin() + static_cast<std::ptrdiff_t>(target), std::move(shot));
                shotSelection = {target, true};
                dropIndicator = {};
                shotsChanged(true);
            }
        }
        dropIndicator = {};
    } else if (mode == 5 && moveSelection.valid && moveSelection.index < timeline->shots.size()) {
        // An unchanged length is skipped because setMoveDuration also turns evenSpeed off.
        if (std::abs(moveDragDuration - timeline->shots[moveSelection.index].duration) > 1e-9)
            setMoveDuration(moveSelection.index, moveDragDuration);
    }
    repaint();
}

void TimelineEditor::rightRelease(wl::Point p, wl::Point screen) {
    menuPoint = screen;
    if (holds(buttons[5], p)) {
        if (onRecordMenu) onRecordMenu(screen);
        return;
    }
    if (auto card = cardAt(p.x, p.y)) {
        // Selection comes before the menu, here and below, because menu commands such as deletion
        // act on the selection.
        selectShot(*card);
        repaint();
        showCameraMenu({*card, true}, *card + 1);
        return;
    }
    if (auto move = moveAt(p.x, p.y)) {
        selectMove(move->index);
        repaint();
        showMoveMenu(move->index);
        return;
    }
    if (auto key = keyAt(p.x, p.y)) {
        keySelection = {key->row, key->time, true};
        selectedRow = {key->row, true};
        shotSelection = {};
        moveSelection = {};
        repaint();
        showKeyMenu();
        return;
    }
    if (expanded && p.y >= 60 && p.y < 228 && (p.y - 60) / 56 == 2 && p.x >= 215 && p.x < width - 206)
        showCameraMenu({}, insertIndexAtX(p.x));
}

// The last shot has no move after it, so its index is refused, as is a non-finite length. Lengths
// are held to 0 to 3600 s; a real move lasts at least one frame, while a cut may have zero.
void TimelineEditor::setMoveDuration(std::size_t i, double d) {
    if (i + 1 >= timeline->shots.size() || !std::isfinite(d)) return;
    d = std::clamp(d, 0.0, 3600.0);
    if (!timeline->shots[i].cut) d = std::max(d, 1.0 / timeline->fps);
    timeline->shots[i].duration = d;
    timeline->shotSettings.evenSpeed = false;
    shotsChanged(true);
}

void TimelineEditor::openDurationEdit(std::size_t i) {
    if (!expanded || i + 1 >= timeline->shots.size() || !durationField) return;
    selectMove(i);
    const wl::Rect r = moveSegmentRect(i);
    const int centre = (r.left + r.right) / 2;
    const float scale = uiScale > 0 ? uiScale : 1.0f;
    // Segment rectangles are in design units but the field is placed in pixels: at scale 1.5 its
    // 72 units become 108 pixels.
    auto px = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
    wl::setWindowPos(durationField, px(centre - 36), px(r.top + 16), px(72), px(18), 0);
    char text[64];
    std::snprintf(text, sizeof text, "%g", std::round(timeline->shots[i].duration * 1000.0) / 1000.0);
    wl::setWindowText(durationField, text);
    durationShot = i;
    durationOpen = true;
    durationCancelled = false;
    wl::showWindow(durationField, wl::SW_SHOW);
    wl::setFocus(durationField);
    wl::sendMessage(durationField, wl::EM_SETSEL, 0, -1);
}

void TimelineEditor::commitDurationEdit() {
    if (!durationOpen) return;
    // Closing comes first, so a second commit triggered while the field is being hidden returns at
    // once and the value is not applied twice.
    durationOpen = false;
    std::string text = wl::getWindowText(durationField).substr(0, 31);
    wl::showWindow(durationField, wl::SW_HIDE);
    if (durationCancelled) {
        durationCancelled = false;
        repaint();
        return;
    }
    for (char& c : text)
        if (c == ',') c = '.';
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Text without a leading number, a non-finite value or a negative one leaves the old length in
    // place.
    if (end == text.c_str() || !std::isfinite(value) || value < 0) {
        repaint();
        return;
    }
    while (*end == ' ') ++end;
    // An f after the number means frames: "75f" at 25 fps is 3 s. A decimal comma was already
    // turned into a point, so "2,5" reads as 2.5.
    if (*end == 'f' || *end == 'F') value /= timeline->fps;
    setMoveDuration(durationShot, value);
}

void TimelineEditor::cancelDurationEdit() {
    if (!durationOpen) return;
    durationCancelled = true;
    commitDurationEdit();
}

// Key, card and length drags write to the timeline only on release, so dropping the mode abandons
// them without an undo step. A scrub keeps the time it reached.
void TimelineEditor::captureLost() {
    if (dragMode == 0) return;
    dragMode = 0;
    dropIndicator = {};
    repaint();
}

void TimelineEditor::wheel(int delta) {
    std::int64_t frame = currentFrame() + (delta < 1 ? 1 : -1);
    frame = std::min(std::max(frame, timeline->startFrame), timeline->endFrame);
    setTime(static_cast<double>(frame) / timeline->fps, true);
}

bool TimelineEditor::keyDown(std::uintptr_t key) {
    switch (key) {
        case wl::VK_SPACE: pressButton(2); return true;
        case wl::VK_HOME: pressButton(1); return true;
        case wl::VK_END: pressButton(3); return true;
        case wl::VK_LEFT:
            stopPlayback();
            goToFrame(currentFrame() - 1, true);
            return true;
        case wl::VK_RIGHT:
            stopPlayback();
            goToFrame(currentFrame() + 1, true);
            return true;
        case wl::VK_DELETE: deleteSelection(); return true;
        // Without a selected row the key goes to row 0.
        case 'K': keyRowAtPlayhead(selectedRow.valid ? selectedRow.row : 0); return true;
        default: return false;
    }
}

}  // namespace timeline
