// timeline_bench: one full repaint of the expanded timeline editor (1600 × 250 units, as
// playback repaints it on every frame) over a timeline of 40 shots and 3000 keys, through the
// headless window backend. Best of several repaints, against one 60 Hz frame: as in playback,
// only the time moves between them, so each repaint lays the time display and the playheads
// over the kept picture of the rest.
// Then one playback tick's application of the timeline to the studio (sampling included)
// with a host animation moving 4096 instances and 512 lights, each tick handing all of them on.
// Prints: TIMELINE PAINT size=1600x250 shots=40 keys=3000 paint_ms=… frame_ms=16.7 ratio=…
//         ANIMATION APPLY instances=4096 lights=512 apply_us=… frame_ms=16.7 ratio=…

#include "animation/key_editing.h"
#include "bench/bench_timing.h"
#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/window.h"
#include "ui/timeline/animation_panel.h"
#include "ui/timeline/timeline_apply.h"
#include "ui/timeline/timeline_editor.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr int kShots = 40, kKeys = 3000, kWidth = 1600, kHeight = 250;
constexpr double kFrameMs = 1000.0 / 60.0;

// 40 shots of 3 s and 3000 keys spread over three channels (scene, sun, and the exposure)
// across the whole range, every third one linear and every fifth a step.
AnimationTimeline benchTimeline() {
    AnimationTimeline t;
    t.fps = 30;
    for (int i = 0; i < kShots; ++i) {
        CameraShot s;
        s.name = "Camera " + std::to_string(i + 1);
        s.duration = 3.0;
        s.hold = i % 4 == 0 ? 1.0 : 0.0;
        t.shots.push_back(s);
    }
    t.endFrame = kShots * 4 * 30;
    const double span = static_cast<double>(t.endFrame) / t.fps;
    const std::size_t channels[3] = {0, 1, 5};
    for (int k = 0; k < kKeys; ++k) {
        const std::size_t channel = channels[k % 3];
        const double time = span * k / kKeys;
        const std::size_t index = anim::setChannelKey(t, channel, time, static_cast<float>(k % 7));
        ChannelKey& key = t.channelKeys(channel)[index];
        key.interpolation = static_cast<std::uint8_t>(k % 5 == 0 ? 0 : k % 3 == 0 ? 1 : 2);
    }
    return t;
}

constexpr int kInstances = 4096, kLights = 512, kHostFrames = 121;

// A host animation at 30 fps whose instances slide and whose lights brighten every frame.
AnimationTimeline hostTimeline() {
    AnimationTimeline t;
    t.fps = 30;
    t.endFrame = kHostFrames - 1;
    HostAnimation& h = t.host;
    h.fps = 30;
    h.end = kHostFrames - 1;
    for (int i = 0; i < kInstances; ++i) {
        HostInstanceTrack track;
        track.instance = static_cast<std::uint32_t>(i);
        for (int f = 0; f < kHostFrames; ++f)
            track.samples.push_back({1, 0, 0, static_cast<float>(i + f) * 0.01f, 0, 1, 0, 0, 0, 0, 1, 0});
        h.instances.push_back(std::move(track));
    }
    for (int i = 0; i < kLights; ++i) {
        HostLightTrack track;
        track.id = static_cast<std::uint32_t>(i + 1);
        track.source = "light " + std::to_string(i);
        for (int f = 0; f < kHostFrames; ++f) {
            HostLightSample sample;
            sample.present = kHostLightIntensityScale | kHostLightColor;
            sample.intensityScale = 1.0f + 0.01f * static_cast<float>(f);
            track.samples.push_back(sample);
        }
        h.lights.push_back(std::move(track));
    }
    return t;
}

// Microseconds of one applyTimelineAt, the best of the ticks over the host frames; the
// session loop's take between ticks is not counted.
double applyMicroseconds() {
    CameraState camera;
    LightingSettings lighting{};
    timeline::AnimationPanelHost& host = timeline::animationPanelHost();
    host.liveCamera = [&camera] { return &camera; };
    host.liveLighting = [&lighting] { return &lighting; };
    timeline::animationPanelState().timeline = hostTimeline();
    timeline::PendingAnimationUpdates taken;
    double best = 1e9;
    for (int f = 0; f < kHostFrames; ++f) {
        const auto start = bench_timing::Clock::now();
        timeline::applyTimelineAt(f / 30.0);
        best = std::min(best, bench_timing::ms(start, bench_timing::Clock::now()) * 1000.0);
        timeline::takePendingAnimationUpdates(taken);
        if (taken.transforms.size() != static_cast<std::size_t>(kInstances)) std::fprintf(stderr, "short tick\n");
    }
    host = {};
    return best;
}

}  // namespace

int main() {
    wl::useHeadlessBackend();
    wl::registerStandardControls();
    AnimationTimeline timeline = benchTimeline();
    std::size_t keys = 0;
    for (int row = 0; row < 3; ++row) keys += rowKeyTimes(timeline, static_cast<anim::TrackRow>(row)).size();
    wl::WindowHandle parent = wl::createWindow(
        [](wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return wl::defWindowProc(w, m, wp, lp); });
    wl::setWindowPos(parent, 0, 0, kWidth, kHeight, 0);
    double best = 1e9;
    {
        timeline::TimelineEditor editor(parent, 0, &timeline);
        editor.place(0, 0, kWidth, kHeight);
        editor.setExpanded(true);
        wl::Bitmap image(kWidth, kHeight);
        for (int i = 0; i < 12; ++i) {
            editor.setTime(i * 0.5, false);
            wl::Dc dc(image, {0, 0}, {0, 0, kWidth, kHeight});
            const auto start = bench_timing::Clock::now();
            editor.paint(dc);
            best = std::min(best, bench_timing::ms(start, bench_timing::Clock::now()));
        }
    }
    wl::destroyWindow(parent);
    std::printf("TIMELINE PAINT size=%dx%d shots=%d keys=%zu paint_ms=%s frame_ms=%.1f ratio=%s\n", kWidth, kHeight,
                kShots, keys, bench_timing::two(best).c_str(), kFrameMs, bench_timing::three(best / kFrameMs).c_str());
    const double applyUs = applyMicroseconds();
    std::printf("ANIMATION APPLY instances=%d lights=%d apply_us=%.1f frame_ms=%.1f ratio=%s\n", kInstances, kLights,
                applyUs, kFrameMs, bench_timing::three(applyUs / 1000.0 / kFrameMs).c_str());
    return 0;
}
