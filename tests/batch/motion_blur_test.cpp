// Motion blur of final frames: the "motion" reader by a table of its messages, the shutter
// instants, and a shutter run over a recording scene (placement, passes, restore, flag).
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "batch/motion_blur_reader.h"
#include "batch/shutter_run.h"

using Json = nlohmann::json;

namespace {

std::string readError(const std::string& text) {
    try {
        batch::readMotionBlurSpec(Json::parse(text), "/base");
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

std::array<float, 12> translation(float x) { return {1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0}; }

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
};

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
    EXPECT_EQ(spec.keys[0].forward, (std::array<double, 3>{0, 0, 1}));
    EXPECT_EQ(spec.keys[0].up, (std::array<double, 3>{0, 1, 0}));
    EXPECT_EQ(spec.keys[0].fieldOfView, 45);
    EXPECT_EQ(spec.keys[0].transforms[0].instance, 2u);
    EXPECT_TRUE(std::isnan(spec.keys[0].hostTime));
    EXPECT_EQ(spec.keys[1].hostTime, 12);
    EXPECT_EQ(spec.hostFrames[0].file, std::filesystem::path("/base/h/one.k4df"));
    EXPECT_TRUE(spec.active());
}

TEST(ShutterRun, InstantsFollowTheRotatedRadicalInverse) {
    const double a = batch::shutterTimeOffset(1), b = batch::shutterTimeOffset(2);
    EXPECT_NE(a, b);
    EXPECT_GE(a, 0);
    EXPECT_LT(a, 1);
    // Pass 0 starts at the offset; passes 0 and 1 lie half a shutter apart.
    EXPECT_DOUBLE_EQ(batch::shutterInstant(0, a, -1, 1), -1 + 2 * a);
    const double d = batch::shutterInstant(1, a, 0, 1) - batch::shutterInstant(0, a, 0, 1);
    EXPECT_NEAR(std::fabs(d), 0.5, 1e-12);
    EXPECT_NEAR(batch::shutterInstant(2, 0, 0, 1), 0.25, 1e-12);
    EXPECT_EQ(batch::shutterRestoreInstant(0.2, 0.8), 0.2);
    EXPECT_EQ(batch::shutterRestoreInstant(-0.8, -0.2), -0.2);
    EXPECT_EQ(batch::shutterRestoreInstant(-0.5, 0.5), 0);
}

TEST(ShutterRun, PlacesPassesAndRestoresTheFramesInstant) {
    batch::FinalFrame frame;
    frame.frame = 4;
    frame.motion.open = -0.5;
    frame.motion.close = 0.5;
    frame.motion.keys = {key(-0.5, 0, true), key(0.5, 10, true)};
    RecordingScene scene;
    {
        batch::ShutterRun run(scene, frame);
        ASSERT_TRUE(run.active());
        ASSERT_EQ(scene.batches.size(), 1u);  // the moving instance keeps its placement first
        EXPECT_EQ(scene.batches[0][0].worldFromObject[3], 100);
        EXPECT_EQ(scene.flags, std::vector<bool>{true});
        for (std::uint32_t p = 0; p < 4; ++p) {
            CameraState camera;
            LightingSettings lighting;
            run.applyPass(p, camera, lighting);
            const double s = batch::shutterInstant(p, batch::shutterTimeOffset(4), -0.5, 0.5);
            EXPECT_NEAR(scene.batches.back()[0].worldFromObject[3], 10 * (s + 0.5), 1e-4);
            EXPECT_TRUE(camera.explicitView);
            EXPECT_NEAR(camera.eye.x, 10 * (s + 0.5), 1e-4);
            EXPECT_NEAR(lighting[lighting::word::fieldOfView], 30 + 10 * (s + 0.5), 1e-3);
        }
        EXPECT_EQ(run.passes(), 4u);
    }  // destroying an active run finishes it
    EXPECT_EQ(scene.flags, (std::vector<bool>{true, false}));
    EXPECT_NEAR(scene.batches.back()[0].worldFromObject[3], 5, 1e-4);

    // The frame's own transform of a moving instance wins at the end; keys of which only some
    // carry a view leave the camera alone.
    frame.transforms = {{3, translation(-7)}};
    frame.motion.keys = {key(-0.5, 0, true), key(0.5, 10, false)};
    RecordingScene second;
    batch::ShutterRun run(second, frame);
    CameraState camera;
    LightingSettings lighting;
    run.applyPass(0, camera, lighting);
    EXPECT_FALSE(camera.explicitView);
    run.finish();
    EXPECT_EQ(second.batches.back()[0].worldFromObject[3], -7);
    run.finish();  // once only
    EXPECT_EQ(second.flags, (std::vector<bool>{true, false}));

    // One key, or a closed shutter: no run.
    frame.motion.keys.resize(1);
    RecordingScene none;
    batch::ShutterRun inactive(none, frame);
    EXPECT_FALSE(inactive.active());
    EXPECT_TRUE(none.batches.empty());
    EXPECT_TRUE(none.flags.empty());
}
