// Motion blur of final frames: the "motion" reader by a table of its messages, the shutter
// instants, and a shutter run over a recording scene (placement, passes, restore, flag).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "batch/motion_blur_reader.h"
#include "batch/shutter_run.h"
#include "tests/support/process_driver.h"

using Json = nlohmann::json;

namespace {

// Returns the reader's message so the table can compare plain strings, with "no error" for input
// that is accepted. Parsing happens inside the try as well, so a typo in a test's JSON shows up as
// the library's message.
std::string readError(const std::string& text) {
    try {
        batch::readMotionBlurSpec(Json::parse(text), "/base");
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// A row-major 3x4 matrix without rotation, so index 3 is the x position that the tests read back.
std::array<float, 12> translation(float x) { return {1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0}; }

// Stands in for the real scene and keeps every call in order, so the tests can check both what a
// run sends and when. Only instance 3 has a placement. Its x = 100 differs from all key positions,
// so the placement taken from the scene can be told from an interpolated one.
struct RecordingScene : batch::ShutterScene {
    std::vector<std::vector<InstanceTransform>> batches;
    std::vector<bool> flags;
    bool instanceWorldTransform(std::uint32_t instance, float out[12]) const override {
        if (instance != 3) return false;
        const auto t = translation(100);
        std::copy(t.begin(), t.end(), out);
        return true;
    }
    void applyInstanceTransforms(const std::vector<InstanceTransform>& t) override { batches.push_back(t); }
    void setShutterActive(bool on) override { flags.push_back(on); }
    // Instances 5 and 6 have two vertices each; no other instance has a mesh.
    int deformVertexCount(std::uint32_t instance) const override { return instance == 5 || instance == 6 ? 2 : -1; }
    void applyHostDeformation(const std::vector<HostMeshDeform>& d) override { deforms.push_back(d); }
    std::vector<std::vector<HostMeshDeform>> deforms;
};

std::string base64(const std::vector<std::uint8_t>& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each step packs up to three bytes into 24 bits and writes four characters.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        std::uint32_t n = std::uint32_t(bytes[i]) << 16;
        if (left > 1) n |= std::uint32_t(bytes[i + 1]) << 8;
        if (left > 2) n |= bytes[i + 2];
        // With left bytes remaining, the first left + 1 characters carry data and the rest are
        // padding. The 64-byte payload below ends with one byte over, which gives two characters
        // and "==".
        for (std::size_t k = 0; k < 4; ++k) out += k <= left ? table[n >> (18 - 6 * k) & 63] : '=';
    }
    return out;
}

// A full float payload of two vertices: (x, 0, 0) and (x, 1, 0).
std::string payload(float x) {
    // The 40-byte header holds the tag at 0 and the vertex count at 4, with everything else left
    // at zero. Two vertices of three 4-byte floats follow, 24 bytes in all.
    std::vector<std::uint8_t> bytes(40 + 24, 0);
    std::memcpy(bytes.data(), "K4DF", 4);
    const std::uint32_t vertices = 2;
    std::memcpy(bytes.data() + 4, &vertices, 4);
    const float positions[6] = {x, 0, 0, x, 1, 0};
    std::memcpy(bytes.data() + 40, positions, 24);
    return base64(bytes);
}

// A host frame file where instance 5 sits at x and instance 6 never changes.
std::filesystem::path hostFrameFile(const std::filesystem::path& folder, const std::string& name, float x) {
    // The "frame" value is x and not the host time. The deformation test pairs each file with its
    // time in the hostFrames list, and the shapes it expects follow the list.
    const Json state = {{"frame", x},
                        {"meshes",
                         {{{"instance", 5}, {"vertexCount", 2}, {"data", payload(x)}},
                          {{"instance", 6}, {"vertexCount", 2}, {"data", payload(3)}}}}};
    const std::filesystem::path path = folder / name;
    std::ofstream(path) << state.dump();
    return path;
}

// Every value is linear in x: the position of instance 3, the eye and the field of view. The
// expected value at any instant between two keys can therefore be worked out directly.
batch::MotionKey key(double t, float x, bool view = false) {
    batch::MotionKey k;
    k.time = t;
    k.transforms.push_back({3, translation(x)});
    if (view) {
        k.hasView = true;
        k.eye = {x, 0, 0};
        k.fieldOfView = 30 + x;
    }
    return k;
}

}  // namespace

TEST(MotionBlurReader, MessagesAndRules) {
    const std::string base = R"("open": -0.5, "close": 0.5, )";
    // Each case pairs an input with its exact message. Two keys at the same time are accepted,
    // since the order only has to be non-decreasing, whereas two host frames with the same number
    // are refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"open": 17, "close": 18, "keys": []})", "Invalid motion blur shutter interval"},
        {R"({"open": 0.5, "close": 0.2, "keys": []})", "Motion blur shutter closes before it opens"},
        {"{" + base + R"("keys": [{"t": 20}]})", "Invalid motion blur key time"},
        {"{" + base + R"("keys": [{"t": 0.2}, {"t": 0.1}]})", "Motion blur keys must be sorted by time"},
        {"{" + base + R"("keys": [{"t": 0.2}, {"t": 0.2}]})", "no error"},
        {"{" + base + R"("keys": [{"t": 0, "view": {"eye": [0, 0], "forward": [0, 1, 0], "up": [0, 0, 1]}}]})",
         "Motion blur view vectors need 3 numbers"},
        {"{" + base + R"("keys": [{"t": 0, "view": {"eye": [0, 0, 1e9], "forward": [0, 1, 0], "up": [0, 0, 1]}}]})",
         "Invalid motion blur view"},
        {"{" + base + R"("keys": [{"t": 0, "view": {"eye": [0, 0, 0], "forward": [0, 1, 0], "up": [0, 0, 1],
           "fieldOfView": 0.5}}]})", "Invalid motion blur field of view"},
        {"{" + base + R"("keys": [{"t": 0, "view": {"eye": [0, 0, 0], "forward": [0, 1, 0], "up": [0, 0, 1],
           "fieldOfView": 171}}]})", "Invalid motion blur field of view"},
        {"{" + base + R"("keys": [{"t": 0, "hostTime": 2e9}]})", "Invalid motion blur host time"},
        {"{" + base + R"("keys": [{"t": 0, "transforms": [{"instance": -1, "worldFromObject": []}]}]})",
         "Invalid motion blur instance"},
        {"{" + base + R"("keys": [{"t": 0, "transforms": [{"instance": 1, "worldFromObject": [1, 2]}]}]})",
         "Motion blur transforms need 3x4 matrices"},
        {"{" + base + R"("keys": [{"t": 0, "transforms": [{"instance": 1,
           "worldFromObject": [1, 0, 0, 1e9, 0, 1, 0, 0, 0, 0, 1, 0]}]}]})", "Invalid motion blur matrix"},
        {"{" + base + R"("keys": [{"t": 0, "transforms": [
           {"instance": 1, "worldFromObject": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]},
           {"instance": 1, "worldFromObject": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]}]}]})",
         "Duplicate motion blur instance"},
        {"{" + base + R"("keys": [], "hostFrames": [{"frame": 3, "file": "a"}, {"frame": 3, "file": "b"}]})",
         "Motion blur host frames must be sorted"},
        {"{" + base + R"("keys": [], "hostFrames": [{"frame": 2e9, "file": "a"}]})", "Invalid motion blur host frame"},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(readError(text), error) << text;
    std::string many = "{" + base + R"("keys": [)";
    // Keys with equal times are legal, so nothing but their number can be the reason for the
    // refusal.
    for (int i = 0; i < 257; ++i) many += std::string(i ? "," : "") + R"({"t": 0})";
    EXPECT_EQ(readError(many + "]}"), "Too many motion blur keys");
    EXPECT_NE(readError(R"({"open": 0, "close": 1})").find("keys"), std::string::npos);  // the library's error

    const batch::MotionBlurSpec spec = batch::readMotionBlurSpec(
        Json::parse("{" + base + R"("keys": [{"t": -0.5, "view": {"eye": [1, 2, 3], "forward": [0, 0, 2], "up": [0, 3, 0]},
           "transforms": [{"instance": 9, "worldFromObject": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]},
                          {"instance": 2, "worldFromObject": [1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0]}]},
           {"t": 0.5, "hostTime": 12}], "hostFrames": [{"frame": 1, "file": "h/one.k4df"}]})"),
        "/base");
    ASSERT_EQ(spec.keys.size(), 2u);
    // The view directions are normalised on reading: (0, 0, 2) becomes (0, 0, 1), and likewise for
    // up.
    EXPECT_EQ(spec.keys[0].forward, (std::array<double, 3>{0, 0, 1}));
    EXPECT_EQ(spec.keys[0].up, (std::array<double, 3>{0, 1, 0}));
    // 45 is the default when a view gives no field of view.
    EXPECT_EQ(spec.keys[0].fieldOfView, 45);
    // The input lists instance 9 before 2, so the reader sorts a key's transforms by instance.
    EXPECT_EQ(spec.keys[0].transforms[0].instance, 2u);
    // NaN marks a key without a host time, because 0 is a valid one.
    EXPECT_TRUE(std::isnan(spec.keys[0].hostTime));
    EXPECT_EQ(spec.keys[1].hostTime, 12);
    // A relative host frame path is resolved against the folder passed to the reader.
    EXPECT_EQ(spec.hostFrames[0].file, std::filesystem::path("/base/h/one.k4df"));
    EXPECT_TRUE(spec.active());
}

TEST(ShutterRun, InstantsFollowTheRotatedRadicalInverse) {
    // The offset depends on the frame number, so successive frames do not sample the shutter at
    // the same instants.
    const double a = batch::shutterTimeOffset(1), b = batch::shutterTimeOffset(2);
    EXPECT_NE(a, b);
    EXPECT_GE(a, 0);
    EXPECT_LT(a, 1);
    // Pass 0 starts at the offset; passes 0 and 1 lie half a shutter apart.
    EXPECT_DOUBLE_EQ(batch::shutterInstant(0, a, -1, 1), -1 + 2 * a);
    const double d = batch::shutterInstant(1, a, 0, 1) - batch::shutterInstant(0, a, 0, 1);
    // The distance is absolute because the offset wraps around the end of the shutter. With an
    // offset of 0.7, pass 0 lies at 0.7 and pass 1 at 0.2, a difference of -0.5.
    EXPECT_NEAR(std::fabs(d), 0.5, 1e-12);
    // Pass 2 is 10 in binary, which mirrored behind the point is 0.01, or 0.25. The zero offset
    // leaves it unrotated.
    EXPECT_NEAR(batch::shutterInstant(2, 0, 0, 1), 0.25, 1e-12);
    // The restore instant is 0, the frame's own time, moved to the nearer end when the shutter
    // does not contain it.
    EXPECT_EQ(batch::shutterRestoreInstant(0.2, 0.8), 0.2);
    EXPECT_EQ(batch::shutterRestoreInstant(-0.8, -0.2), -0.2);
    EXPECT_EQ(batch::shutterRestoreInstant(-0.5, 0.5), 0);
}

TEST(ShutterRun, PlacesPassesAndRestoresTheFramesInstant) {
    batch::FinalFrame frame;
    frame.frame = 4;
    frame.motion.open = -0.5;
    frame.motion.close = 0.5;
    // The same keys move the instance from x = 0 to 10 and the field of view from 30 to 40 across
    // the shutter.
    frame.motion.keys = {key(-0.5, 0, true), key(0.5, 10, true)};
    RecordingScene scene;
    {
        batch::ShutterRun run(scene, frame);
        ASSERT_TRUE(run.active());
        ASSERT_EQ(scene.batches.size(), 1u);  // the moving instance keeps its placement first
        // The first batch repeats the scene's current placement, x = 100, and not the first key's.
        // It is sent on construction, before any pass.
        EXPECT_EQ(scene.batches[0][0].worldFromObject[3], 100);
        EXPECT_EQ(scene.flags, std::vector<bool>{true});
        for (std::uint32_t p = 0; p < 4; ++p) {
            // A fresh camera and fresh settings for each pass show that applyPass sets the view
            // every time and does not rely on what an earlier pass left.
            CameraState camera;
            LightingSettings lighting;
            run.applyPass(p, camera, lighting);
            const double s = batch::shutterInstant(p, batch::shutterTimeOffset(4), -0.5, 0.5);
            // The keys lie at -0.5 and 0.5, so s + 0.5 is the share of the way between them. At s
            // = -0.25 the instance is at x = 2.5 and the field of view is 32.5.
            EXPECT_NEAR(scene.batches.back()[0].worldFromObject[3], 10 * (s + 0.5), 1e-4);
            EXPECT_TRUE(camera.explicitView);
            EXPECT_NEAR(camera.eye.x, 10 * (s + 0.5), 1e-4);
            EXPECT_NEAR(lighting[lighting::word::fieldOfView], 30 + 10 * (s + 0.5), 1e-3);
        }
        EXPECT_EQ(run.passes(), 4u);
    }  // destroying an active run finishes it
    EXPECT_EQ(scene.flags, (std::vector<bool>{true, false}));
    // No transform is given for the frame itself, so the run ends on the keys' position at instant
    // 0, halfway between 0 and 10. The original x = 100 does not come back.
    EXPECT_NEAR(scene.batches.back()[0].worldFromObject[3], 5, 1e-4);

    // The frame's own transform of a moving instance wins at the end; keys of which only some
    // carry a view leave the camera alone.
    frame.transforms = {{3, translation(-7)}};
    frame.motion.keys = {key(-0.5, 0, true), key(0.5, 10, false)};
    // The scene is declared before its run and so outlives it. This matters because the destructor
    // of an active run still calls into the scene.
    RecordingScene second;
    batch::ShutterRun run(second, frame);
    CameraState camera;
    LightingSettings lighting;
    run.applyPass(0, camera, lighting);
    EXPECT_FALSE(camera.explicitView);
    run.finish();
    EXPECT_EQ(second.batches.back()[0].worldFromObject[3], -7);
    // A second finish must not clear the flag again, so the record below holds a single false.
    run.finish();  // once only
    EXPECT_EQ(second.flags, (std::vector<bool>{true, false}));

    // One key, or a closed shutter: no run.
    frame.motion.keys.resize(1);
    RecordingScene none;
    batch::ShutterRun inactive(none, frame);
    EXPECT_FALSE(inactive.active());
    // An inactive run must leave the scene untouched, without even the first placement batch or
    // the flag.
    EXPECT_TRUE(none.batches.empty());
    EXPECT_TRUE(none.flags.empty());
}

TEST(ShutterRun, DeformsBetweenHostFramesAtTheKeysHostTimes) {
    const std::filesystem::path folder = test_support::freshFolder("shutter-host-frames");
    batch::FinalFrame frame;
    frame.frame = 9;
    frame.motion.open = -0.5;
    frame.motion.close = 0.5;
    // Both keys hold instance 3 in the same place, so only the shape changes during this shutter.
    frame.motion.keys = {key(-0.5, 0, false), key(0.5, 0, false)};
    frame.motion.keys[0].hostTime = 0;
    frame.motion.keys[1].hostTime = 2;
    // Host times 0, 1 and 2 with instance 5 at x = 0, 10 and 20: x = 10 h throughout.
    for (int i = 0; i < 3; ++i)
        frame.motion.hostFrames.push_back(
            {double(i), hostFrameFile(folder, "h" + std::to_string(i) + ".json", 10.0f * float(i))});
    RecordingScene scene;
    batch::ShutterRun run(scene, frame);
    ASSERT_TRUE(run.active());
    // Instance 6 has the same payload in all three files, so uploading it for every pass would
    // change nothing.
    EXPECT_EQ(run.deforming(), std::vector<std::uint32_t>{5});  // 6 keeps one shape
    for (std::uint32_t p = 0; p < 3; ++p) {
        CameraState camera;
        LightingSettings lighting;
        run.applyPass(p, camera, lighting);
        // The shutter from -0.5 to 0.5 maps onto host times 0 to 2, so s = 0.25 gives h = 1.5 and
        // x = 15, halfway between the second and third files.
        const double h = 2 * (batch::shutterInstant(p, batch::shutterTimeOffset(9), -0.5, 0.5) + 0.5);
        ASSERT_EQ(scene.deforms.size(), p + 1);
        const HostMeshDeform& d = scene.deforms.back().at(0);
        EXPECT_EQ(d.instance, 5u);
        EXPECT_EQ(d.vertexCount, 2u);
        EXPECT_NEAR(d.positions[0], 10 * h, 1e-3);
        // Index 4 is the y of the second vertex, which is 1 in every file and so must survive the
        // blend unchanged.
        EXPECT_NEAR(d.positions[4], 1, 1e-6);
    }
    // The same host position again uploads nothing; beyond the last file its shape holds.
    run.applyHostTime(0.25);
    run.applyHostTime(0.25);
    // Three passes plus one upload for 0.25 make four. The repeated call is skipped because the
    // shape is already in place.
    EXPECT_EQ(scene.deforms.size(), 4u);
    run.applyHostTime(7);
    // Host time 7 lies past the last file at 2, so the shape stays at x = 20 and is not
    // extrapolated to 70.
    EXPECT_NEAR(scene.deforms.back()[0].positions[0], 20, 1e-6);
    // The end shows the host time of instant 0: halfway between the keys.
    run.finish();
    // Instant 0 corresponds to host time 1, whose file has x = 10. This also shows that finish
    // replaces the shape left by applyHostTime(7).
    EXPECT_NEAR(scene.deforms.back()[0].positions[0], 10, 1e-4);

    // A missing file fails before the shutter flag is set.
    frame.motion.hostFrames.push_back({3, folder / "missing.json"});
    RecordingScene untouched;
    try {
        batch::ShutterRun failing(untouched, frame);
        // Reached only if the constructor does not throw, in which case the test has to fail
        // explicitly.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Motion blur host frame file not found: " + (folder / "missing.json").string());
    }
    // A constructor that throws never gets its destructor run, so a flag set before the failure
    // would stay on with nothing to clear it. That is why the files must be checked first.
    EXPECT_TRUE(untouched.flags.empty());
}
