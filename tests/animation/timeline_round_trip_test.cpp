// Property: every timeline the reader accepts is written so that it reads back equal.
#include "animation/animation_json.h"
#include "animation/host_animation_format.h"
#include "animation/timeline_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using anim::AnimationJson;

// Builds random timelines from one seeded engine, drawing many values exactly at their limits so
// that boundary cases turn up often. All draws share rng_, so adding, removing or reordering one
// changes each value after it, and with that the timelines a fixed seed yields.
class TimelineGenerator {
public:
    explicit TimelineGenerator(unsigned seed) : rng_(seed) {}

    AnimationTimeline timeline() {
        AnimationTimeline t;
        // The whole list is evaluated before pick chooses, so the uniform draw is spent even when
        // 24.0 wins. The same holds for the other pick calls that contain a random entry.
        t.fps = pick<double>({1.0, 24.0, 29.97, 240.0, uniform(1.0, 240.0)});
        t.startFrame = integer(-1000000, 1000000);
        // One timeline in five is a single frame. Otherwise the length is at most 5000 frames, and
        // the end is capped at 1000000: a start of 999000 gives an end between 999000 and 1000000.
        t.endFrame = chance(0.2) ? t.startFrame : integer(t.startFrame, std::min<std::int64_t>(t.startFrame + 5000, 1000000));
        t.loop = chance(0.5);
        t.cameraMode = static_cast<std::uint8_t>(integer(0, 1));
        double time = uniform(-100.0, 100.0);
        for (int i = 0, n = static_cast<int>(integer(0, 4)); i < n; ++i) {
            CameraKey key;
            // The running time grows by at least 0.01 per key, so camera keys come out sorted and
            // without duplicate times.
            key.time = time += uniform(0.01, 3.0);
            key.view = view();
            key.interpolation = static_cast<std::uint8_t>(integer(0, 2));
            key.easeIn = chance(0.3);
            key.easeOut = chance(0.3);
            key.name = text(12);
            t.cameraKeys.push_back(key);
        }
        for (std::size_t c = 0; c < kAnimationChannelCount; ++c)
            if (chance(0.15)) t.channels[c] = keys(anim::channelRow(c));
        // Light ids rise strictly from a start of 0 to 100, because each step adds at least 1 even
        // when the track is dropped below.
        std::uint32_t id = static_cast<std::uint32_t>(integer(0, 100));
        for (int i = 0, n = static_cast<int>(integer(0, 3)); i < n; ++i) {
            LightTrack track;
            track.id = id;
            id += static_cast<std::uint32_t>(integer(1, 2000));
            // Ids from 4096 to 65535 are jumped over. For example, 3000 plus a step of 1500 gives
            // 4500, which becomes 65536 for the next track.
            if (id >= 4096 && id < 65536) id = 65536;
            track.source = text(20);
            track.multiplier = keys(anim::lightMultiplierRow());
            track.enabled = keys(anim::lightEnabledRow());
            // Both key lists may come back empty, and such a track is left out, so a generated
            // timeline holds only light tracks with at least one key.
            if (track.hasKeys()) t.lights.push_back(track);
        }
        if (chance(0.3)) t.shutter = keys(anim::shutterRow());
        t.sun.enabled = chance(0.5);
        t.sun.latitude = pick<double>({-90.0, 90.0, uniform(-90.0, 90.0)});
        t.sun.longitude = uniform(-180.0, 180.0);
        t.sun.timeZone = pick<double>({-12.0, 14.0, 5.5});
        t.sun.northOffset = pick<double>({0.0, 360.0, uniform(0.0, 360.0)});
        t.sun.year = static_cast<std::int32_t>(integer(1950, 2100));
        t.sun.intensity = static_cast<float>(uniform(0.0, 3.0));
        if (chance(0.4)) t.host = host();
        for (int i = 0, n = static_cast<int>(integer(0, 3)); i < n; ++i) t.shots.push_back(shot());
        // When the draw fails, the settings keep their defaults, so both default and filled groups
        // go through the writer. The editor and playback groups below work the same way.
        if (chance(0.5)) {
            t.shotSettings.autoTransition = chance(0.5);
            t.shotSettings.evenSpeed = chance(0.5);
            t.shotSettings.speed = static_cast<std::uint8_t>(integer(0, 2));
            t.shotSettings.equalize = static_cast<float>(uniform(0.0, 1.0));
        }
        if (chance(0.5)) {
            t.editor.shotView = chance(0.5);
            t.editor.timeDisplay = static_cast<std::uint8_t>(integer(0, 2));
            t.editor.snap = static_cast<std::uint8_t>(integer(0, 2));
        }
        if (chance(0.5)) {
            t.playback.speed = pick<double>({0.1, 8.0, uniform(0.1, 8.0)});
            t.playback.forceResolution = chance(0.5);
            t.playback.width = static_cast<std::int32_t>(integer(16, 16384));
            t.playback.height = static_cast<std::int32_t>(integer(16, 16384));
        }
        return t;
    }

    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    // Both bounds are inclusive and a must not exceed b, which is why callers cap their upper
    // bound with care.
    std::int64_t integer(std::int64_t a, std::int64_t b) { return std::uniform_int_distribution<std::int64_t>(a, b)(rng_); }
    template <typename T>
    T pick(std::initializer_list<T> values) {
        // The index runs from 0 to size minus 1, so the list must not be empty.
        return *(values.begin() + integer(0, static_cast<std::int64_t>(values.size()) - 1));
    }

private:
    // Narrowing happens here, before the value is stored, so the later equality check compares
    // floats with floats and no double precision is lost on the way.
    float f(double a, double b) { return static_cast<float>(uniform(a, b)); }
    std::array<float, 3> vec(double bound) { return {f(-bound, bound), f(-bound, bound), f(-bound, bound)}; }

    std::string text(int maxLength) {
        // One- to four-byte UTF-8 sequences, plus the quote, backslash and newline that JSON must
        // escape. Each piece is a whole sequence, so any concatenation remains valid UTF-8.
        static const char* pieces[] = {"a", "Z", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xA5", "\"", "\\", "\n"};
        std::string s;
        // maxLength counts pieces, not bytes: text(12) can reach 48 bytes. The upper index 8 has
        // to follow the size of the array, which has nine entries.
        for (int i = 0, n = static_cast<int>(integer(0, maxLength)); i < n; ++i) s += pieces[integer(0, 8)];
        return s;
    }

    CameraView view() {
        CameraView v;
        v.azimuth = f(-100000, 100000);
        v.elevation = pick<float>({-1.45f, 1.45f, f(-1.45, 1.45)});
        v.distance = pick<float>({1.0f, 200.0f, f(1, 200)});
        v.roll = f(-3.14159, 3.14159);
        v.focus = vec(1000000);
        v.fieldOfView = pick<float>({1.0f, 170.0f, f(1, 170)});
        if (chance(0.4)) {
            v.isExplicit = true;
            v.eye = vec(1000);
            // Random vectors can be unfit as a camera frame, so the pair is redrawn until
            // directionsUsable accepts it. Both are redrawn together because the test concerns the
            // pair.
            do {
                v.forward = vec(2);
                v.up = vec(2);
            } while (!anim::directionsUsable(v.forward, v.up));
        }
        return v;
    }

    std::vector<ChannelKey> keys(const KeyRow& row) {
        std::vector<ChannelKey> list;
        double time = uniform(-1000.0, 1000.0);
        for (int i = 0, n = static_cast<int>(integer(0, 4)); i < n; ++i) {
            ChannelKey k;
            // Two keys may stand just 0.0000011 apart. Near a time of 1000 they differ only from
            // about the ninth or tenth significant digit on, so a writer that rounds harder would
            // merge them and break the equality.
            k.time = time += pick<double>({0.0000011, uniform(0.001, 10.0)});
            k.value = pick<float>({row.minimum, row.maximum, f(row.minimum, row.maximum)});
            // Discrete channels get interpolation 0; other kinds draw from 0 to 2.
            k.interpolation = row.kind == anim::ChannelKind::discrete ? 0 : static_cast<std::uint8_t>(integer(0, 2));
            k.easeIn = chance(0.3);
            k.easeOut = chance(0.3);
            list.push_back(k);
        }
        return list;
    }

    CameraShot shot() {
        CameraShot s;
        s.name = text(10);
        s.view = view();
        s.duration = pick<double>({0.0, 3600.0, uniform(0.0, 20.0)});
        s.hold = pick<double>({0.0, uniform(0.0, 5.0)});
        s.cut = chance(0.3);
        s.ease = static_cast<std::uint8_t>(integer(0, 4));
        // A recorded flight has two to five samples, and fps is set only together with it. Shots
        // without a flight keep the default fps.
        if (chance(0.4)) {
            s.fps = uniform(1.0, 240.0);
            for (int i = 0, n = static_cast<int>(integer(2, 5)); i < n; ++i) {
                ShotFlightSample sample;
                sample.position = vec(1000000);
                sample.forward = vec(2);
                sample.up = vec(2);
                sample.fieldOfView = f(1, 170);
                s.flight.push_back(sample);
            }
        }
        if (chance(0.4)) {
            s.lens.present = true;
            s.lens.dofFocusDistance = f(0.05, 10000);
            s.lens.dofFStop = f(0.5, 64);
            s.lens.lensShiftX = f(-2, 2);
            s.lens.lensShiftY = f(-2, 2);
        }
        return s;
    }

    template <typename Sample, typename Make>
    std::vector<Sample> samples(const HostAnimation& h, std::int64_t start, Make make) {
        std::vector<Sample> list;
        // Needs start to be no later than h.end, or the upper bound could fall below 1. The count
        // never runs past the host range: a start of 28 with an end of 30 allows at most 3
        // samples.
        const auto n = integer(1, std::min<std::int64_t>(h.end - start + 1, 6));
        // About a third of the later samples repeat their predecessor, which produces runs of
        // equal values. The first one is always made fresh, since the list is still empty.
        for (std::int64_t i = 0; i < n; ++i) list.push_back(chance(0.3) && !list.empty() ? list.back() : make());
        // Repeats drawn at the end of the list are handled here, before the track is stored, so
        // the comparison after reading starts from the trimmed list.
        anim::trimRepeatedTail(list);
        return list;
    }

    OutOfRange outOfRange() {
        return {static_cast<OutOfRangeMode>(integer(0, 3)), static_cast<OutOfRangeMode>(integer(0, 3))};
    }

    HostAnimation host() {
        HostAnimation h;
        h.source = text(8);
        h.fps = pick<double>({1.0, 240.0, uniform(1.0, 240.0)});
        h.start = integer(-1000, 1000);
        h.end = h.start + integer(0, 30);
        h.outOfRange = outOfRange();
        h.onDemand = chance(0.3);
        h.proxyFrames = chance(0.3);
        for (int i = 0, n = static_cast<int>(integer(0, 2)); i < n; ++i) {
            HostCameraTrack track;
            // The index in the prefix keeps the sources distinct whatever random text follows, so
            // activeCamera below names exactly one track.
            track.source = "cam" + std::to_string(i) + text(3);
            track.name = text(6);
            track.start = integer(h.start, h.end);
            track.samples = samples<HostCameraSample>(h, track.start, [&] {
                HostCameraSample s;
                s.eye = vec(1000000);
                do {
                    s.forward = vec(10);
                    s.up = vec(10);
                } while (!anim::directionsUsable(s.forward, s.up));
                s.fieldOfView = f(1, 170);
                s.focusDistance = chance(0.5) ? 0.0f : f(0, 1000000);
                return s;
            });
            track.outOfRange = outOfRange();
            h.cameras.push_back(track);
        }
        if (!h.cameras.empty() && chance(0.5)) h.activeCamera = h.cameras[0].source;
        for (int i = 0, n = static_cast<int>(integer(0, 2)); i < n; ++i) {
            HostInstanceTrack track;
            // Each track has its own block of 1000 numbers, 0 to 999 and then 1000 to 1999, so
            // instances are distinct and ascending. Light ids below use blocks of 100000 in the
            // same way.
            track.instance = static_cast<std::uint32_t>(i * 1000 + integer(0, 999));
            track.start = integer(h.start, h.end);
            track.samples = samples<HostInstanceSample>(h, track.start, [&] {
                HostInstanceSample m;
                for (float& v : m) v = f(-1e8, 1e8);
                return m;
            });
            h.instances.push_back(track);
        }
        for (int i = 0, n = static_cast<int>(integer(0, 2)); i < n; ++i) {
            HostLightTrack track;
            track.id = static_cast<std::uint32_t>(i * 100000 + integer(0, 99999));
            track.source = text(5);
            track.start = integer(h.start, h.end);
            track.samples = samples<HostLightSample>(h, track.start, [&] {
                HostLightSample s;
                // The mask is never 0, so a sample carries at least one property. Fields whose bit
                // is clear are left at their defaults.
                s.present = static_cast<std::uint8_t>(integer(1, 15));
                if (s.present & kHostLightEnabled) s.enabled = chance(0.5);
                if (s.present & kHostLightColor) s.color = {f(0, 10), f(0, 10), f(0, 1000000)};
                if (s.present & kHostLightIntensityScale) s.intensityScale = f(0, 1000000);
                if (s.present & kHostLightRecord) {
                    for (float& v : s.record) v = f(-1e8, 1e8);
                    // The type and flags entries must be set after the loop, which fills the whole
                    // record with arbitrary numbers. They are whole numbers stored as floats.
                    s.record[kLightRecordType] = static_cast<float>(integer(0, 4));
                    s.record[kLightRecordFlags] = static_cast<float>(integer(0, 63));
                }
                return s;
            });
            h.lights.push_back(track);
        }
        // Starts at channel 0 and skips 20 to 40 channels each time, so the tracks are sparse,
        // ascending and free of duplicates.
        for (std::size_t c = 0; c < anim::kHostChannelCount; c += static_cast<std::size_t>(integer(20, 40))) {
            HostChannelTrack track;
            track.channel = static_cast<std::uint8_t>(c);
            track.start = integer(h.start, h.end);
            const KeyRow& row = anim::channelRow(c);
            track.samples = samples<float>(h, track.start, [&] { return f(row.minimum, row.maximum); });
            h.environment.push_back(track);
        }
        // Runs last, once all tracks are in place, so the timeline handed to the writer already
        // has the normalized form it is later compared with.
        normalizeHostAnimation(h);
        return h;
    }

    std::mt19937 rng_;
};

TEST(TimelineRoundTrip, GeneratedTimelinesReadBackEqual) {
    TimelineGenerator generate(20261213);
    for (int i = 0; i < 300; ++i) {
        const AnimationTimeline t = generate.timeline();
        std::string text;
        // An exception here would mean the generator left the range the writer accepts, or the
        // writer refuses a valid timeline. The index identifies the case, as the seed is fixed.
        ASSERT_NO_THROW(text = writeTimeline(t)) << "timeline " << i;
        AnimationTimeline back;
        ASSERT_NO_THROW(back = readTimeline(text)) << "timeline " << i << ": " << text;
        ASSERT_EQ(back, t) << "timeline " << i << ": " << text;
    }
}

// Nudges one number of the document by up to the readers' tolerance, swaps words for
// others the reader also takes, or drops an optional member.
void mutate(AnimationJson& value, TimelineGenerator& g, int& budget) {
    // The budget is passed by reference through the whole recursion, so it limits the changed
    // numbers per document, not per object. An integer such as 24 turns into a floating-point
    // value like 24.5 or 24.00005.
    if (value.is_number() && budget > 0 && g.chance(0.05)) {
        --budget;
        value = value.get<double>() + g.pick<double>({0.00005, -0.00005, 0.0000004, 0.5});
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // This swap needs some budget left but does not use any of it up.
            if (budget > 0 && it.key() == "timeDisplay" && g.chance(0.5)) it.value() = "unknown";
            mutate(it.value(), g, budget);
        }
        // Erasing waits until the member loop has finished, because removing a member during the
        // loop could invalidate its iterator.
        if (budget > 0 && value.contains("shotTiming") && g.chance(0.3)) {
            --budget;
            value.erase("shotTiming");
        }
    } else if (value.is_array()) {
        for (auto& element : value) mutate(element, g, budget);
    }
}

TEST(TimelineRoundTrip, EveryAcceptedDocumentReadsBackEqualAfterSaving) {
    TimelineGenerator generate(7);
    int accepted = 0;
    for (int i = 0; i < 300; ++i) {
        AnimationJson document = AnimationJson::parse(writeTimeline(generate.timeline()));
        int budget = 3;
        mutate(document, generate, budget);
        AnimationTimeline read;
        try {
            read = readTimeline(document.dump());
        } catch (const std::exception&) {
            continue;  // only documents the reader accepts are the property's concern
        }
        ++accepted;
        std::string saved;
        ASSERT_NO_THROW(saved = writeTimeline(read)) << document.dump();
        // The saved text is compared with what the reader made of the mutated document, not with
        // the document itself, since a tolerant reader may have adjusted a nudged number or
        // replaced an unknown word.
        ASSERT_EQ(readTimeline(saved), read) << document.dump();
    }
    // Without this floor the test would pass even if the reader rejected all 300 documents and
    // nothing was compared.
    EXPECT_GT(accepted, 100);
}

}  // namespace
