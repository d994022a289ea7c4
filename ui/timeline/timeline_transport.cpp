// The seventeen buttons, the playback clock and the five setting fields of the timeline editor.
#include "ui/timeline/timeline_editor.h"

#include "animation/timeline_limits.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/themed_menu.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace timeline {
namespace {

// Menu order for button 6: a choice of n picks kSpeeds[n - 1], so adding or reordering entries
// changes the menu and the lookup together. Each value also lies inside the 0.1 to 8 range that
// playbackTick applies.
constexpr double kSpeeds[6] = {0.25, 0.5, 1.0, 1.5, 2.0, 4.0};

// The inner clamp runs first so that a huge double is still within 64-bit integer range, about
// 9.2e18 either way, when it is rounded. The outer one then applies the timeline's own frame
// limit. Callers must rule out NaN beforehand, as commitField does with isfinite.
std::int64_t clampFrame(double frame) {
    return std::clamp(roundEven(std::clamp(frame, -1e18, 1e18)), -anim::kMaxTimelineFrame, anim::kMaxTimelineFrame);
}

}  // namespace

bool TimelineEditor::buttonEnabled(int i) const {
    switch (i) {
        case 5: return static_cast<bool>(onRecord);
        // A render request also needs a window that exists and is enabled, so the button greys out
        // while the window is disabled.
        case 7: return static_cast<bool>(onRenderRequest) && window && wl::isWindowEnabled(window);
        case 9: return !timeline->shots.empty();
        default: return i >= 0 && i <= 16;
    }
}

bool TimelineEditor::buttonActive(int i) const {
    const AnimationTimeline& t = *timeline;
    switch (i) {
        case 0: return expanded;
        case 2: return playing;
        case 4: return t.loop;
        case 5: return recording;
        // Buttons 8 and 9 act as a pair whose conditions are exact opposites. With no shots, 8 is
        // lit even if shotView is still set, so one of the two is active in any state.
        case 8: return !t.editor.shotView || t.shots.empty();
        case 9: return t.editor.shotView && !t.shots.empty();
        case 12: return t.shotSettings.autoTransition;
        case 13: return t.shotSettings.evenSpeed;
        case 16: return t.playback.forceResolution;
        default: return false;
    }
}

namespace {

// A popup of choices under a button; the 1-based choice, or 0 when dismissed.
int showChoiceMenu(const TimelineEditor& e, int button, const std::vector<std::pair<std::string, bool>>& entries) {
    wl::MenuHandle menu = wl::createPopupMenu();
    // Item ids start at 1 because 0 is what a dismissed menu returns. The callers turn the result
    // back into an index or enum value by subtracting 1, so the order of entries is part of their
    // meaning.
    for (std::size_t i = 0; i < entries.size(); ++i)
        wl::appendMenu(menu, entries[i].second ? wl::MF_CHECKED : 0, i + 1, entries[i].first);
    const wl::Rect& r = e.buttons[static_cast<std::size_t>(button)];
    // Button rectangles are kept in unscaled units, so they are scaled before the conversion to
    // screen coordinates. The menu opens with its origin at the button's lower left corner.
    wl::Point p = wl::clientToScreen(e.window, {scaled(r.left, e.uiScale), scaled(r.bottom, e.uiScale)});
    auto choice = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, p.x, p.y, 0, e.window);
    wl::destroyMenu(menu);
    return static_cast<int>(choice);
}

}  // namespace

// Does not consult buttonEnabled, so the cases that depend on a callback test it again. An index
// outside 0 to 16 only causes a repaint.
void TimelineEditor::pressButton(int i) {
    AnimationTimeline& t = *timeline;
    switch (i) {
        case 0: setExpanded(!expanded); break;
        case 1:
            // Playback stops before the jump, since a running clock would compute the time from
            // its own start point and move the playhead away at the next tick.
            stopPlayback();
            goToFrame(t.startFrame, true);
            break;
        case 2:
            if (playing)
                stopPlayback();
            else
                startPlayback();
            break;
        case 3:
            stopPlayback();
            goToFrame(t.endFrame, true);
            break;
        case 4:
            t.loop = !t.loop;
            notifyEdited();
            break;
        case 5:
            if (onRecord) onRecord();
            break;
        case 6: {
            std::vector<std::pair<std::string, bool>> entries;
            for (double s : kSpeeds) {
                char text[32];
                std::snprintf(text, sizeof text, "%.3f x", s);
                // The check mark uses a small tolerance on the stored speed. A speed that is not
                // in the table leaves all entries unchecked.
                entries.emplace_back(text, std::fabs(s - t.playback.speed) < 1e-9);
            }
            int choice = showChoiceMenu(*this, 6, entries);
            if (choice > 0) setPlaybackSpeed(kSpeeds[choice - 1]);
            break;
        }
        case 7:
            stopPlayback();
            if (onRenderRequest) onRenderRequest();
            break;
        case 8:
            t.editor.shotView = false;
            repaint();
            if (onEdited) onEdited();
            break;
        case 9:
            t.editor.shotView = true;
            notifyEdited();
            break;
        case 10: {
            int choice = showChoiceMenu(*this, 10, {{"Frames", t.editor.timeDisplay == 0},
                                                    {"Seconds", t.editor.timeDisplay == 1},
                                                    {"Timecode", t.editor.timeDisplay == 2}});
            if (choice > 0) {
                // The stored value is the menu position counted from 0: Seconds returns 2 and is
                // stored as 1, matching the comparisons that set the check marks above.
                t.editor.timeDisplay = static_cast<std::uint8_t>(choice - 1);
                notifyEdited();
            }
            break;
        }
        case 11: {
            int choice = showChoiceMenu(
                *this, 11, {{"Off", t.editor.snap == 0}, {"Frames", t.editor.snap == 1}, {"Seconds", t.editor.snap == 2}});
            if (choice > 0) {
                t.editor.snap = static_cast<std::uint8_t>(choice - 1);
                notifyEdited();
            }
            break;
        }
        case 12:
            t.shotSettings.autoTransition = !t.shotSettings.autoTransition;
            // The switch overwrites the cut flag of each shot, including flags that were set
            // individually: turning it on clears them, turning it off sets them.
            for (CameraShot& s : t.shots) s.cut = !t.shotSettings.autoTransition;
            shotsChanged(true);
            break;
        case 13:
            t.shotSettings.evenSpeed = !t.shotSettings.evenSpeed;
            if (t.shotSettings.evenSpeed)
                shotsChanged(true);
            else
                notifyEdited();
            break;
        case 14: {
            int choice = showChoiceMenu(*this, 14, {{"Eased ends (start and stop softly)", t.shotSettings.speed == 0},
                                                    {"Constant", t.shotSettings.speed == 1},
                                                    {"Ease at every shot", t.shotSettings.speed == 2}});
            if (choice > 0) {
                t.shotSettings.speed = static_cast<std::uint8_t>(choice - 1);
                repaint();
                if (onEdited) onEdited();
                // The playhead has not moved, but the callback gets the same time again so that
                // its receiver can respond to the new speed mode.
                if (onTimeChanged) onTimeChanged(currentTime);
            }
            break;
        }
        case 15: {
            const float e = t.shotSettings.equalize;
            int choice = showChoiceMenu(
                *this, 15, {{"Off", e <= 0}, {"50 %", std::fabs(e - 0.5f) <= 0.001f}, {"100 %", e >= 1}});
            if (choice > 0) {
                t.shotSettings.equalize = choice == 1 ? 0.0f : choice == 2 ? 0.5f : 1.0f;
                repaint();
                if (onEdited) onEdited();
                if (onTimeChanged) onTimeChanged(currentTime);
            }
            break;
        }
        case 16:
            t.playback.forceResolution = !t.playback.forceResolution;
            notifyEdited();
            break;
        default: break;
    }
    repaint();
}

// Half a frame's duration in milliseconds, so the timer fires about twice per frame: 25 fps gives
// 20 ms. The floor of 5 ms applies from 100 fps upward, as 240 fps would otherwise give 2 ms.
std::uint32_t playbackTimerPeriod(double fps) {
    return static_cast<std::uint32_t>(std::max(5, static_cast<int>(500.0 / fps)));
}

// Stores the speed as given; playbackTick limits it only when it uses it.
void TimelineEditor::setPlaybackSpeed(double speed) {
    timeline->playback.speed = speed;
    // The clock restarts from the playhead, so the playhead does not jump.
    if (playing) {
        playStartTime = currentTime;
        playStartCounter = performanceCounter();
    }
    notifyEdited();
}

void TimelineEditor::startPlayback() {
    if (playing) return;
    const AnimationTimeline& t = *timeline;
    // At or past the end the first ticks would finish playback at once, so it rewinds first. The
    // smaller of the two bounds is used in case the range is reversed. This must come before
    // playStartTime is taken from currentTime.
    if (currentFrame() >= t.endFrame) setTime(static_cast<double>(std::min(t.startFrame, t.endFrame)) / t.fps, true);
    playStartTime = currentTime;
    playStartCounter = performanceCounter();
    playing = true;
    if (window) {
        wl::setTimer(window, 1, playbackTimerPeriod(t.fps));
    }
    repaint();
    if (onPlaybackChanged) onPlaybackChanged(true);
}

// Derives the position from elapsed counter time since playStartCounter, not from the number of
// ticks, so late or missed timer messages skip frames and do not slow playback down.
void TimelineEditor::playbackTick() {
    if (!playing) return;
    const AnimationTimeline& tl = *timeline;
    const double speed = std::clamp(tl.playback.speed, 0.1, 8.0);
    double t = static_cast<double>(performanceCounter() - playStartCounter) / static_cast<double>(counterFrequency) *
                   speed +
               playStartTime;
    const double start = startTime(), end = endTime();
    if (t > end) {
        if (tl.loop && end > start) {
            // The loop period is one frame longer than end minus start, because the end frame
            // takes up time too. With a range of 0 to 2 s at 10 fps the period is 2.1 s, so t =
            // 4.3 wraps to 0.1.
            t = start + std::fmod(t - start, end - start + 1.0 / tl.fps);
            if (t > end) t = start;
        } else {
            setTime(end, true);
            stopPlayback();
            return;
        }
    }
    // The small offset absorbs rounding error before floor. Frame 29 at 100 fps is 0.29 s, and
    // 0.29 * 100 comes out as 28.999999999999996, which would otherwise drop back to frame 28.
    const double frame = std::floor(t * tl.fps + 1e-9);
    const double time = frame / tl.fps;
    // Several ticks can land on the same frame, so the repaint and the callback happen only when
    // the frame time differs.
    if (time != currentTime && std::isfinite(time)) {
        currentTime = time;
        repaint();
        if (onTimeChanged) onTimeChanged(time);
    }
}

// Returns early when idle, so other actions can call it freely and onPlaybackChanged(false) fires
// only on a real stop.
void TimelineEditor::stopPlayback() {
    if (!playing) return;
    playing = false;
    if (window) wl::killTimer(window, 1);
    const AnimationTimeline& t = *timeline;
    // Leaves the playhead on a whole frame within the range. Written as min over max because
    // std::clamp is undefined when the lower bound exceeds the upper; here the end frame wins.
    std::int64_t frame = std::min(std::max(currentFrame(), t.startFrame), t.endFrame);
    setTime(static_cast<double>(frame) / t.fps, true);
    repaint();
    if (onPlaybackChanged) onPlaybackChanged(false);
}

void TimelineEditor::refreshFields() {
    const AnimationTimeline& t = *timeline;
    char text[5][40];
    std::snprintf(text[0], sizeof text[0], "%lld", static_cast<long long>(t.startFrame));
    std::snprintf(text[1], sizeof text[1], "%lld", static_cast<long long>(t.endFrame));
    std::snprintf(text[2], sizeof text[2], "%g", t.fps);
    std::snprintf(text[3], sizeof text[3], "%u", static_cast<unsigned>(t.playback.width));
    std::snprintf(text[4], sizeof text[4], "%u", static_cast<unsigned>(t.playback.height));
    // A field is rewritten only when its text differs, which avoids needless updates to a field
    // that already shows the right value.
    for (std::size_t i = 0; i < 5; ++i)
        if (fields[i] && wl::getWindowText(fields[i]) != text[i]) wl::setWindowText(fields[i], text[i]);
}

void TimelineEditor::setFieldText(int field, const std::string& text) {
    if (field >= 0 && field < 5 && fields[static_cast<std::size_t>(field)])
        wl::setWindowText(fields[static_cast<std::size_t>(field)], text);
}

// An unknown index or a missing field gives an empty string, which commitField then treats as not
// a number.
std::string TimelineEditor::fieldText(int field) const {
    if (field < 0 || field >= 5 || !fields[static_cast<std::size_t>(field)]) return {};
    return wl::getWindowText(fields[static_cast<std::size_t>(field)]);
}

void TimelineEditor::commitField(int i) {
    if (i < 0 || i >= 5) return;
    AnimationTimeline& t = *timeline;
    const std::string text = fieldText(i).substr(0, 31);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod reads a leading number, so "24 fps" counts as 24. Empty text, plain words, infinity
    // and NaN change nothing, and the field goes back to the stored value.
    if (end == text.c_str() || !std::isfinite(value)) {
        refreshFields();
        return;
    }
    bool changed = false, rangeChanged = false;
    if (i == 2) {
        const double fps = std::clamp(value, 1.0, 240.0);
        if (fps != t.fps) {
            // Both bounds are scaled by the rate change so the range keeps its length in seconds,
            // up to rounding: 0 to 120 at 24 fps becomes 0 to 150 at 30 fps, still 5 s. The ratio
            // needs the old rate, so t.fps is assigned last.
            const double ratio = fps / t.fps;
            // The scaled range stays within what a timeline file holds, end not before start.
            t.startFrame = clampFrame(static_cast<double>(t.startFrame) * ratio);
            t.endFrame = std::max(t.startFrame, clampFrame(static_cast<double>(t.endFrame) * ratio));
            t.fps = fps;
            changed = rangeChanged = true;
        }
    } else if (i == 3 || i == 4) {
        // Clamping comes before the cast, so it cannot overflow; an entry of 20000 is stored as
        // 16384.
        const auto size = static_cast<std::int32_t>(roundEven(std::clamp(value, 16.0, 16384.0)));
        std::int32_t& target = i == 3 ? t.playback.width : t.playback.height;
        if (size != target) {
            target = size;
            changed = true;
        }
    } else {
        const std::int64_t frame = clampFrame(value);
        if (i == 0 && frame != t.startFrame) {
            t.startFrame = frame;
            // A start beyond the end pushes the end along: 150 typed into a range of 0 to 100
            // gives 150 to 150. The end field mirrors this by pulling the start down.
            t.endFrame = std::max(t.endFrame, frame);
            changed = rangeChanged = true;
        } else if (i == 1 && frame != t.endFrame) {
            t.endFrame = frame;
            t.startFrame = std::min(t.startFrame, frame);
            changed = rangeChanged = true;
        }
    }
    // Runs even when nothing changed, so a typed value that was rounded or clamped to the current
    // one is replaced by what is actually stored.
    refreshFields();
    if (!changed) return;
    if (rangeChanged) {
        // The range or the rate has changed, so the playhead is brought back onto a whole frame
        // inside the new range.
        const std::int64_t frame = std::min(std::max(currentFrame(), t.startFrame), t.endFrame);
        const double time = static_cast<double>(frame) / t.fps;
        if (std::isfinite(time)) setTime(time, true);
    }
    repaint();
    if (onEdited) onEdited();
}

}  // namespace timeline
