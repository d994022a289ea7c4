/*
 * Turns marker clicks, edited values and track-row commands into timeline keys.
 * installKeyableRowHooks walks the main window's child windows, matches numeric rows to channels
 * by the address of the float they edit, and registers the callbacks. The callbacks take their
 * time from currentKeyTime, run the edit inside guarded and then call refreshAfterKeyEdit, so the
 * editor and the markers follow the new keys. Values come from the host's live lighting, sun and
 * shutter, with panel state or defaults behind them. Exposure time has its own key list, so its
 * channel branches off before the ordinary channel code.
 */
#include "ui/timeline/keying.h"

#include "animation/key_editing.h"
#include "animation/key_tracks.h"
#include "app/process/log_stream.h"
#include "platform/wl/window.h"
#include "ui/numeric_row.h"
#include "ui/timeline/animation_panel.h"
#include "ui/timeline/host_animation.h"  // circle: removing a key releases held host values
#include "ui/timeline/timeline_apply.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

namespace timeline {
namespace {

// In seconds. Frames at 30 fps lie about 0.0333 apart, so this absorbs rounding in stored times
// without ever reaching a neighbouring frame.
constexpr double kKeyTolerance = 0.0001;

// Handles of the rows matched by the last installKeyableRowHooks call. A window may be destroyed
// while its handle is still listed, so check isWindow before using one.
std::vector<wl::WindowHandle>& rows() {
    static std::vector<wl::WindowHandle> list;
    return list;
}

void keyingStatus(const std::string& text) {
    if (animationPanelHost().setStatus) animationPanelHost().setStatus(text);
}

LightingSettings* liveLighting() {
    return animationPanelHost().liveLighting ? animationPanelHost().liveLighting() : nullptr;
}
// Never null: the panel's own date stands in when the host has no callback or returns null, which
// is why callers dereference the result unchecked.
SunLocation* sunDate() {
    SunLocation* sun = animationPanelHost().sunDate ? animationPanelHost().sunDate() : nullptr;
    return sun ? sun : &animationPanelState().sunDate;
}
float shutterTime() {
    float* f = animationPanelHost().shutterTime ? animationPanelHost().shutterTime() : nullptr;
    return f ? *f : animationPanelState().shutterTime;
}

// The date parts are stored as floats, so they are rounded rather than truncated: a day held as
// 2.9999 counts as 3, not 2.
float currentDayOfYear() {
    const SunLocation& sun = *sunDate();
    return static_cast<float>(anim::dayOfYear(static_cast<int>(std::lround(sun.year)),
                                              static_cast<int>(std::lround(sun.month)),
                                              static_cast<int>(std::lround(sun.day))));
}

// The two sun channels are answered first because their values come from the sun date, not the
// lighting settings. For the rest, channel indexes the value array directly, so callers must pass
// a valid one; without live lighting the channel's default is used.
float currentChannelValue(std::size_t channel) {
    if (channel == kSunHourChannel) return sunDate()->hour;
    if (channel == kSunDayChannel) return currentDayOfYear();
    const LightingSettings* lighting = liveLighting();
    return lighting ? channelValuesFromLighting(*lighting)[channel] : anim::defaultChannelValues()[channel];
}

std::string formatSeconds(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", t);
    return text;
}

// Finer than formatSeconds for the log: one frame at 30 fps reads 0.0333333 here and "0.03 s" in
// the status line.
std::string logTime(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", t);
    return text;
}

// With an editor open the jump goes through its setTime; without one the timeline is applied
// directly. The refresh afterwards is needed because the marker states depend on the current time.
void moveTo(double t) {
    AnimationPanelState& s = animationPanelState();
    if (s.editor) s.editor->setTime(t, true);
    else applyTimelineAt(t);
    refreshAfterKeyEdit();
}

bool hasShutterKeyNear(double t) {
    for (const ChannelKey& k : animationPanelState().timeline.shutter)
        if (std::fabs(k.time - t) <= kKeyTolerance) return true;
    return false;
}

// Runs a key edit; a failure of the key lists (too many keys, a value that is not finite) is
// shown in the status line and the keys set before it stay.
template <class F>
bool guarded(F&& edit) {
    // A false result tells the caller to skip its success message, since the failure is already
    // reported here. Exceptions not derived from std::exception pass through.
    try {
        edit();
        return true;
    } catch (const std::exception& e) {
        keyingStatus(e.what());
        log_stream::writeLine(std::string("ANIMATION KEY failed ") + log_stream::escapeValue(e.what()));
        // The edit may have set some keys before it threw, so the display has to catch up on this
        // path too.
        refreshAfterKeyEdit();
        return false;
    }
}

}  // namespace

const std::vector<wl::WindowHandle>& keyableRows() { return rows(); }

double currentKeyTime() {
    const AnimationPanelState& s = animationPanelState();
    // A timeline with a zero or negative rate would otherwise divide by zero or run backwards.
    const double fps = s.timeline.fps > 0.0 ? s.timeline.fps : 30.0;
    const double t = s.editor ? s.editor->currentTime : static_cast<double>(s.timeline.startFrame) / fps;
    // At 30 fps a time of 1.01 s is frame 30.3, which rounds to 30 and gives 1.0 s. Setting and
    // finding keys both use this snapped time, so they agree.
    return std::round(t * fps) / fps;
}

// Channels outside the valid range report 0, the same as a channel without keys. Exposure time is
// tested before the range check because it looks at the shutter list instead of the channel array.
int channelKeyState(int channel) {
    const AnimationTimeline& t = animationPanelState().timeline;
    if (channel == kExposureTimeChannel) return t.shutter.empty() ? 0 : hasShutterKeyNear(currentKeyTime()) ? 2 : 1;
    if (channel < 0 || channel >= static_cast<int>(kAnimationChannelCount)) return 0;
    if (t.channels[static_cast<std::size_t>(channel)].empty()) return 0;
    return 1 + (anim::findKeyNear(t, static_cast<std::size_t>(channel), currentKeyTime(), kKeyTolerance) ? 1 : 0);
}

void refreshAfterKeyEdit() {
    AnimationPanelState& s = animationPanelState();
    s.cameraAppliedByTimeline = false;
    if (s.editor) {
        s.editor->timelineReloaded();
        s.editor->repaint();
        refreshTimelineRowMasks();
    }
    // Rows are invalidated even without an editor, because their markers show key state on their
    // own. Handles of closed windows are skipped.
    for (wl::WindowHandle w : rows())
        if (wl::isWindow(w)) wl::invalidateRect(w, nullptr, false);
}

void setChannelKeyFromCurrent(std::size_t channel, double time) {
    AnimationTimeline& t = animationPanelState().timeline;
    anim::setChannelKey(t, channel, time, currentChannelValue(channel));
    // An hour key needs more than its own value: the timeline's sun must be enabled, its location
    // synced, and a day key present at the same time.
    if (channel != kSunHourChannel) return;
    t.sun.enabled = true;
    syncTimelineSunLocation();
    // An existing day key is kept. An hour key set at 2.0 s adds a day key at 2.0 s only when none
    // lies within the tolerance there.
    if (!anim::findKeyNear(t, kSunDayChannel, time, kKeyTolerance))
        anim::setChannelKey(t, kSunDayChannel, time, currentDayOfYear());
}

void setExposureTimeKey(double time) {
    // The stored time stays within 0.00001 to 1 second, so a live value of 2.0 is keyed as 1.0.
    anim::setKey(animationPanelState().timeline.shutter, time, std::clamp(shutterTime(), 0.00001f, 1.0f),
                 static_cast<std::uint8_t>(anim::Interpolation::smooth), false, false);
}

// A nonzero direction jumps to the nearest shutter key on that side; zero toggles the key at the
// current frame.
void exposureTimeKeyCommand(int direction) {
    AnimationTimeline& timeline = animationPanelState().timeline;
    const double t = currentKeyTime();
    if (direction != 0) {
        // The scan keeps the closest candidate, so the list need not be sorted. With keys at 0, 1
        // and 2 and the time at 1, direction 1 finds 2 and -1 finds 0; the key at 1 itself is
        // excluded by the tolerance. With no candidate the time stays put.
        std::optional<double> best;
        for (const ChannelKey& k : timeline.shutter) {
            if (direction > 0 && k.time > t + kKeyTolerance && (!best || k.time < *best)) best = k.time;
            if (direction < 0 && k.time < t - kKeyTolerance && (!best || k.time > *best)) best = k.time;
        }
        if (best) moveTo(*best);
        return;
    }
    // Decided before the edit, because afterwards the same test would give the opposite answer.
    const bool set = !hasShutterKeyNear(t);
    if (!guarded([&] {
            if (set) setExposureTimeKey(t);
            else anim::eraseKeyNear(timeline.shutter, t, kKeyTolerance);
        }))
        return;
    refreshAfterKeyEdit();
    log_stream::writeLine(std::string("ANIMATION KEY ") + (set ? "set " : "removed ") + "Exposure time t=" + logTime(t));
    keyingStatus(std::string(set ? "Key set: " : "Key removed: ") + "Exposure time at " + formatSeconds(t) +
           " (Cameras track).");
}

void keyButtonClicked(wl::WindowHandle row, int channel, int direction) {
    if (channel == kExposureTimeChannel) {
        exposureTimeKeyCommand(direction);
        return;
    }
    if (channel < 0 || channel > static_cast<int>(kSunHourChannel)) return;
    const auto c = static_cast<std::size_t>(channel);
    AnimationTimeline& timeline = animationPanelState().timeline;
    const double t = currentKeyTime();
    if (direction != 0) {
        if (const std::optional<double> t2 = anim::adjacentKeyTime(timeline, c, t, direction)) moveTo(*t2);
        return;
    }
    if (!guarded([&] {
            // Removing an hour key also removes the day key at that time, the counterpart of the
            // pair setChannelKeyFromCurrent creates.
            if (anim::findKeyNear(timeline, c, t, kKeyTolerance)) {
                anim::eraseChannelKeyNear(timeline, c, t, kKeyTolerance);
                if (c == kSunHourChannel) anim::eraseChannelKeyNear(timeline, kSunDayChannel, t, kKeyTolerance);
                // A host value the key held back may land now.
                releaseHeldHostValues();
            } else {
                setChannelKeyFromCurrent(c, t);
            }
        }))
        return;
    refreshAfterKeyEdit();
    std::string label = row ? wl::getWindowText(row) : std::string();
    // The label is cut to at most 127 bytes without splitting a UTF-8 character: the loop steps
    // back over continuation bytes. If a two-byte character starts at byte 126, the cut moves from
    // 127 to 126 and the whole character goes.
    if (label.size() > 127) {
        std::size_t cut = 127;
        while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
        label.resize(cut);
    }
    // Read back from the timeline after the edit, so the message reports what is there now.
    const bool set = anim::findKeyNear(timeline, c, t, kKeyTolerance);
    log_stream::writeLine(std::string("ANIMATION KEY ") + (set ? "set " : "removed ") + log_stream::escapeValue(label) +
                          " t=" + logTime(t));
    keyingStatus(std::string(set ? "Key set: " : "Key removed: ") + label + " at " + formatSeconds(t) +
           (anim::trackRowOfChannel(c) == anim::TrackRow::sun ? " (Sun track)." : " (Cameras track)."));
}

// Only channels that already have keys are re-keyed; editing a value that is not animated creates
// no key.
void keyableValueChanged(wl::WindowHandle, int channel) {
    const AnimationTimeline& timeline = animationPanelState().timeline;
    if (channel == kExposureTimeChannel) {
        if (timeline.shutter.empty()) return;
        // Refresh only on success, since guarded has already refreshed after a failure.
        if (guarded([] { setExposureTimeKey(currentKeyTime()); })) refreshAfterKeyEdit();
        return;
    }
    if (channel < 0 || channel >= static_cast<int>(kAnimationChannelCount)) return;
    const auto c = static_cast<std::size_t>(channel);
    if (timeline.channels[c].empty()) return;
    if (guarded([c] { setChannelKeyFromCurrent(c, currentKeyTime()); })) refreshAfterKeyEdit();
}

void keyTrackRow(std::uint8_t row, double time) {
    AnimationPanelState& s = animationPanelState();
    guarded([&] {
        // The Cameras row goes through the same per-channel function as the row markers, and does
        // not need a live camera as the other rows do.
        if (row == 2) {
            for (std::size_t c : {std::size_t{39}, std::size_t{40}, std::size_t{41}}) setChannelKeyFromCurrent(c, time);
            return;
        }
        // This return leaves the lambda only; the refresh at the end still runs.
        if (!(animationPanelHost().liveCameraPresent && animationPanelHost().liveCameraPresent())) return;
        syncTimelineSunLocation();
        CurrentValues values;
        // Without live lighting, the channel values stay as CurrentValues initialises them.
        if (const LightingSettings* lighting = liveLighting()) {
            const anim::ChannelValues v = channelValuesFromLighting(*lighting);
            std::copy(v.begin(), v.end(), values.values.begin());
        }
        if (animationPanelHost().lightMixRows)
            if (const auto lights = animationPanelHost().lightMixRows())
                for (const LightOverride& l : *lights)
                    values.lights.push_back({static_cast<std::uint32_t>(l.id), l.source, true, true, l.multiplier, l.enabled});
        values.sunDateMode = sunDate()->geolocation;
        values.hour = sunDate()->hour;
        values.dayOfYear = currentDayOfYear();
        const auto smooth = static_cast<std::uint8_t>(anim::Interpolation::smooth);
        // Row 0 keys three groups at one time. If a later group throws, the groups already keyed
        // remain.
        if (row == 0)
            for (anim::ChannelGroup g : {anim::ChannelGroup::environment, anim::ChannelGroup::lights, anim::ChannelGroup::look})
                anim::keyChannelGroup(s.timeline, g, time, values, smooth);
        else
            anim::keyChannelGroup(s.timeline, anim::ChannelGroup::sun, time, values, smooth);
    });
    refreshAfterKeyEdit();
}

void installKeyableRowHooks() {
    // Cleared before the early return, so a call without a main window leaves no rows from an
    // earlier one.
    rows().clear();
    const AnimationPanelHost& host = animationPanelHost();
    const wl::WindowHandle main = host.mainWindow ? host.mainWindow() : wl::WindowHandle{};
    if (!main) return;
    LightingSettings* lighting = liveLighting();
    float* shutter = host.shutterTime ? host.shutterTime() : nullptr;
    // Asks the host directly instead of using sunDate(), so the panel's fallback date is never
    // matched to a row.
    float* hour = host.sunDate && host.sunDate() ? &host.sunDate()->hour : nullptr;
    // Pairs the address of each live value with its channel. Rows are recognised by address alone
    // and only during this call, so values that move later need a new call.
    std::vector<std::pair<const float*, int>> table;
    if (lighting)
        for (int c : {0, 1, 2, 3, 4, 5, 6, 14, 15, 20, 21, 22, 23, 26, 27, 29, 30, 33, 34, 36, 37, 39, 40, 41, 42, 43, 44,
                      45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 59, 60, 61, 62, 63, 64, 65, 66, 67})
            table.emplace_back(&(*lighting)[kChannelWords[static_cast<std::size_t>(c)]], c);
    if (hour) table.emplace_back(hour, static_cast<int>(kSunHourChannel));
    if (shutter) table.emplace_back(shutter, kExposureTimeChannel);
    // An explicit stack visits nested child windows at any depth, not just the direct children.
    std::vector<wl::WindowHandle> pending = wl::childWindows(main);
    while (!pending.empty()) {
        const wl::WindowHandle w = pending.back();
        pending.pop_back();
        for (wl::WindowHandle child : wl::childWindows(w)) pending.push_back(child);
        const float* value = isNumericRow(w);
        if (!value) continue;
        for (const auto& [address, channel] : table)
            if (address == value) {
                setNumericRowChannel(w, channel);
                rows().push_back(w);
                break;
            }
    }
    NumericRowAnimationHooks hooks;
    hooks.keyState = channelKeyState;
    hooks.keyAction = keyButtonClicked;
    hooks.valueChanged = keyableValueChanged;
    setNumericRowAnimationHooks(hooks);
}

}  // namespace timeline
