// Sequence jobs written from random timelines, read back by the batch renderer's own readers:
// each is taken (or refused with the sentence the writer's side named beforehand), and the
// frames and motion keys read are the ones built, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "animation/channel_table.h"
#include "animation/host_animation_model.h"
#include "animation/sequence_file.h"
#include "batch/scene_inputs.h"
#include "batch/sequence_frame.h"
#include "batch/sequence_setup.h"
#include "support/process_driver.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

using Random = std::mt19937;

// Both helpers draw from the one generator, so adding, removing or moving a draw changes every
// timeline after it. Here the upper end is left out, while integer() includes both ends.
double uniform(Random& r, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(r); }
int integer(Random& r, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(r); }

// Gives one to four keys, never none, with strictly rising times and values inside the row's own
// range. For 2 seconds and four keys the times are 0, 0.51, 1.02 and 1.53.
std::vector<ChannelKey> randomKeys(Random& r, const KeyRow& row, double seconds) {
    std::vector<ChannelKey> keys;
    const int n = integer(r, 1, 4);
    for (int i = 0; i < n; ++i)
        keys.push_back({seconds * i / n + 0.01 * i, static_cast<float>(uniform(r, row.minimum, row.maximum)),
                        static_cast<std::uint8_t>(integer(r, 0, 2)), integer(r, 0, 1) == 1, integer(r, 0, 1) == 1});
    return keys;
}

CameraView randomView(Random& r, bool explicitView) {
    CameraView v;
    v.azimuth = static_cast<float>(uniform(r, -4, 4));
    v.elevation = static_cast<float>(uniform(r, -1.4, 1.4));
    v.distance = static_cast<float>(uniform(r, 1, 150));
    v.focus = {static_cast<float>(uniform(r, -50, 50)), static_cast<float>(uniform(r, -50, 50)),
               static_cast<float>(uniform(r, -5, 5))};
    v.fieldOfView = static_cast<float>(uniform(r, 20, 90));
    if (explicitView) {
        v.isExplicit = true;
        v.eye = v.focus;
        // The second component is at least 0.2, so the direction can never be the zero vector and
        // can be normalised; it is left at whatever length it has.
        v.forward = {static_cast<float>(uniform(r, -1, 1)), static_cast<float>(uniform(r, 0.2, 1)), 0.1f};
    }
    return v;
}

// Three rows of four: a rotation about z by the angle, then the position (x, 1, 2) in the last
// column. Angle 0 and x = 5 give 1 0 0 5, 0 1 0 1, 0 0 1 2.
HostInstanceSample turn(double angle, double x) {
    const auto c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
    return {c, -s, 0, static_cast<float>(x), s, c, 0, 1, 0, 0, 1, 2};
}

AnimationTimeline randomTimeline(Random& r) {
    AnimationTimeline t;
    const double rates[] = {24, 25, 30, 60};
    t.fps = rates[integer(r, 0, 3)];
    t.startFrame = integer(r, -20, 20);
    // The end is never before the start, so a timeline has 1 to 13 frames before the step is
    // applied.
    t.endFrame = t.startFrame + integer(r, 0, 12);
    // Reaches one second past the last frame, so some keys can lie beyond the range that is
    // written. 13 frames at 24 fps give about 1.54 seconds.
    const double seconds = (t.endFrame - t.startFrame + 1) / t.fps + 1;
    t.cameraMode = static_cast<std::uint8_t>(integer(r, 0, 1));
    // One in three timelines has camera keys, one has shots, and one has neither.
    switch (integer(r, 0, 2)) {
        case 0:
            for (int i = 0, n = integer(r, 1, 4); i < n; ++i) {
                CameraKey k;
                k.time = seconds * i / n;
                k.view = randomView(r, t.cameraMode == 1);
                k.interpolation = static_cast<std::uint8_t>(integer(r, 0, 2));
                t.cameraKeys.push_back(k);
            }
            break;
        case 1:
            for (int i = 0, n = integer(r, 1, 3); i < n; ++i) {
                CameraShot s;
                s.view = randomView(r, true);
                s.duration = uniform(r, 0.2, 2);
                s.lens = {integer(r, 0, 1) == 1, static_cast<float>(uniform(r, 0.5, 50)), 5.6f, 0, 0};
                t.shots.push_back(s);
            }
            break;
        default:
            break;
    }
    for (int i = 0, n = integer(r, 0, 6); i < n; ++i) {
        // The same channel may be drawn twice; the later keys then replace the earlier ones, so
        // six draws can fill fewer than six channels.
        const std::size_t c = static_cast<std::size_t>(integer(r, 0, kAnimationChannelCount - 1));
        t.channels[c] = randomKeys(r, anim::channelRow(c), seconds);
    }
    t.sun.enabled = integer(r, 0, 1) == 1;
    t.sun.latitude = uniform(r, -70, 70);
    for (int i = 0, n = integer(r, 0, 3); i < n; ++i) {
        LightTrack& l = t.findOrAddLightTrack(static_cast<std::uint32_t>(integer(r, 0, 4095)), "light" + std::to_string(i));
        if (integer(r, 0, 1)) l.multiplier = randomKeys(r, anim::lightMultiplierRow(), seconds);
        // A track that got no multiplier keys always gets enabled keys, so no light track is left
        // without a curve.
        if (integer(r, 0, 1) || l.multiplier.empty()) l.enabled = randomKeys(r, anim::lightEnabledRow(), seconds);
    }
    if (integer(r, 0, 2) == 0) t.shutter = randomKeys(r, anim::shutterRow(), seconds);
    if (integer(r, 0, 1)) {
        HostAnimation& h = t.host;
        // Drawn apart from the timeline's rate, so the two often differ and a frame's time need
        // not fall on a host sample.
        h.fps = rates[integer(r, 0, 3)];
        h.start = t.startFrame;
        h.end = t.endFrame + 5;
        h.onDemand = integer(r, 0, 3) == 0;
        for (std::uint32_t i = 0, n = static_cast<std::uint32_t>(integer(r, 0, 3)); i < n; ++i) {
            HostInstanceTrack track;
            // The ids go down, 100, 93, 86, so normalizeHostAnimation is given tracks that are not
            // in rising order.
            track.instance = 100 - 7 * i;
            track.start = h.start;
            // From h.start to h.end there are at most 18 frames, so 20 samples reach past the end.
            for (int k = 0; k < 20; ++k) track.samples.push_back(turn(uniform(r, -3, 3), uniform(r, -9, 9)));
            h.instances.push_back(track);
        }
        if (integer(r, 0, 1)) {
            HostLightTrack track;
            track.id = static_cast<std::uint32_t>(integer(r, 0, 5000));
            HostLightSample s;
            // Names just the fields that carry a value; a flag set here needs its field filled
            // below.
            s.present = kHostLightEnabled | kHostLightIntensityScale | kHostLightColor;
            s.intensityScale = static_cast<float>(uniform(r, 0, 4));
            s.color = {0.5f, 0.25f, 1.0f};
            track.samples = {s};
            h.lights.push_back(track);
        }
        if (integer(r, 0, 1)) {
            HostCameraTrack track;
            track.source = "host";
            HostCameraSample s;
            s.eye = {1, 2, 3};
            s.focusDistance = static_cast<float>(uniform(r, 0, 300));
            track.samples = {s};
            h.cameras.push_back(track);
            // Must be the same word as the track's source above for the camera to be the active
            // one.
            h.activeCamera = "host";
        }
        normalizeHostAnimation(h);
    }
    return t;
}

// Answers that nothing can encode, so setting up a sequence gives the same result on every
// machine, whatever is installed there.
batch::VideoEncoderProbe noEncoders() {
    batch::VideoEncoderProbe p;
    p.inProcess = [](std::int32_t) { return false; };
    p.findFfmpeg = [] { return fs::path(); };
    p.candidates = [](const fs::path&, video::ExternalCodec) { return std::vector<std::string>{}; };
    return p;
}

// Stricter than ==, which would let 0.0 pass for -0.0 and would call a NaN different from itself.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A template because the writer and the reader have their own transform types. The order counts
// too: the same instances in another order are not equal.
template <typename A, typename B>
bool sameTransforms(const std::vector<A>& a, const std::vector<B>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].instance != b[i].instance || a[i].worldFromObject != b[i].worldFromObject) return false;
    return true;
}

// The reader normalises directions again, which may move the last bit: the written numbers are
// compared bit for bit, the read ones within rounding.
void expectSameDirection(const std::array<double, 3>& built, const Json& written, const std::array<double, 3>& read) {
    // Exact equality holds because the JSON library writes a double with enough digits to read the
    // same value back.
    EXPECT_EQ((written.get<std::array<double, 3>>()), built);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(read[c], built[c], 1e-15);
}

void expectSameMotion(const anim::MotionBlurSteps& built, const Json& written, const batch::MotionBlurSpec& read) {
    EXPECT_TRUE(sameBits(built.open, read.open) && sameBits(built.close, read.close));
    // Stops this helper before the loop would index past the shorter list.
    ASSERT_EQ(built.keys.size(), read.keys.size());
    for (std::size_t i = 0; i < built.keys.size(); ++i) {
        const anim::MotionKey& a = built.keys[i];
        const batch::MotionKey& b = read.keys[i];
        EXPECT_TRUE(sameBits(a.t, b.time)) << i;
        EXPECT_EQ(a.hasView, b.hasView) << i;
        if (a.hasView) {
            EXPECT_EQ(a.eye, b.eye) << i;
            const Json& view = written.at("keys").at(i).at("view");
            expectSameDirection(a.forward, view.at("forward"), b.forward);
            expectSameDirection(a.up, view.at("up"), b.up);
            EXPECT_TRUE(sameBits(a.fieldOfView, b.fieldOfView)) << i;
        }
        // NaN stands for a key without a host time; then the reader's must be NaN too, with
        // whatever bits. Any other time must match bit for bit.
        EXPECT_TRUE(std::isnan(a.hostTime) ? std::isnan(b.hostTime) : sameBits(a.hostTime, b.hostTime)) << i;
        EXPECT_TRUE(sameTransforms(a.transforms, b.transforms)) << i;
    }
}

}  // namespace

TEST(SequenceReadBack, RandomTimelinesReadBackBitForBit) {
    const fs::path folder = test_support::freshFolder("sequence-read-back");
    const StudioProject project;
    // A fixed seed repeats the same timelines on each run, so a failing number can be run again.
    // Another standard library may draw others, since the distributions are not fixed by the
    // standard.
    Random r(20261216);
    int refused = 0, motionFrames = 0;
    for (int run = 0; run < 300; ++run) {
        SCOPED_TRACE("timeline " + std::to_string(run));
        const AnimationTimeline t = randomTimeline(r);
        anim::SequenceRequest request;
        request.output = (folder / "out" / "f_####.png").string();
        request.step = integer(r, 1, 3);
        request.motionBlur.enabled = integer(r, 0, 1) == 1;
        // About one job in ten gets a long exposure of 0.3 to 1 second, where a frame at 24 fps
        // lasts only about 0.042; these supply the refusals the last checks ask for.
        request.motionBlur.exposure = integer(r, 0, 9) == 0 ? uniform(r, 0.3, 1) : uniform(r, 0.0005, 0.1);
        request.motionBlur.intervalCenter = uniform(r, -1, 1);
        request.motionBlur.steps = integer(r, 0, 6);
        const anim::AnimationSequence seq = anim::buildSequenceFrames(t, request);
        const std::string text = anim::writeSequenceFile(seq);
        const fs::path file = folder / "job.sequence.json";
        // Binary mode keeps the bytes on disk equal to text, whose size goes into the writer's
        // verdict below.
        std::ofstream(file, std::ios::binary) << text;

        // Settled before the reader sees the file. An empty text means the job should be taken;
        // otherwise it must be the very sentence the reader throws.
        const std::string problem = anim::sequenceBatchProblem(seq, text.size());
        std::string error;
        std::vector<batch::FinalFrame> frames;
        Json root;
        // Follows the batch renderer's order: the file, then the set-up, then each frame. The
        // first exception ends it, so error holds one sentence or stays empty.
        try {
            root = batch::readSequenceFile(file);
            batch::SequenceInputs in;
            in.sequencePath = file;
            in.batchOutput = folder / "out.png";
            batch::setUpSequence(root, in, noEncoders());
            for (const Json& f : root.at("frames")) frames.push_back(batch::readSequenceFrame(f, project, folder));
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, problem);
        // A refused job may have filled frames only in part, so there is nothing to compare.
        if (!error.empty()) {
            ++refused;
            continue;
        }
        ASSERT_EQ(frames.size(), seq.frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const anim::SequenceFrame& built = seq.frames[i];
            const batch::FinalFrame& read = frames[i];
            EXPECT_EQ(read.output, fs::path(built.output));
            EXPECT_TRUE(sameTransforms(built.transforms, read.transforms));
            if (!built.lights.empty()) {
                ASSERT_TRUE(read.lightOverrides.has_value());
                for (const anim::TimelineLightValue& l : built.lights) {
                    // Found by id and not by position, so the reader may order its overrides as it
                    // likes. The ids drawn here are 4095 at most, so the cast to a signed number
                    // loses nothing.
                    const auto o = std::find_if(read.lightOverrides->begin(), read.lightOverrides->end(),
                                                [&](const LightOverride& x) { return x.id == static_cast<std::int32_t>(l.id); });
                    ASSERT_NE(o, read.lightOverrides->end());
                    if (l.hasMultiplier) {
                        EXPECT_EQ(o->multiplier, l.multiplier);
                    }
                    if (l.hasEnabled) {
                        EXPECT_EQ(o->enabled, l.enabled);
                    }
                }
            }
            EXPECT_EQ(read.liveLights.size(), built.liveLights.size());
            // Motion counts as written only with two keys or more and a shutter that stays open
            // for some time; for any other frame the reader must report no motion.
            const bool written = built.motion.keys.size() >= 2 && built.motion.close > built.motion.open;
            EXPECT_EQ(read.motion.active(), written);
            if (written) {
                ++motionFrames;
                expectSameMotion(built.motion, root["frames"][i]["motion"], read.motion);
            }
        }
    }
    // Both roads are taken: some jobs refused for their shutter, many frames with motion keys.
    EXPECT_GT(refused, 0);
    // Without these two counts the test could pass with every job refused, or with no motion key
    // ever compared.
    EXPECT_GT(motionFrames, 100);
}
