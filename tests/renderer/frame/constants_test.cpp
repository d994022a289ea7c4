// The frame constants and the DLSS and FSR input constants against an independent Python
// `struct` writer that derives the jitter, the projection's depth terms, the flags and the
// cursor mapping from the rules; the fog pass option word likewise.
#include "renderer/frame/constants.h"

#include <gtest/gtest.h>

#include "renderer/core/frame_settings.h"
#include "support/golden_bytes.h"

namespace {

using namespace frame_contract;
using nlohmann::json;

// The matrices are kept beside the inputs because buildFrameConstants receives only the combined
// view-projection, while rules() also needs the two projection scales on their own.
struct Frame {
    FrameConstantsInputs inputs;
    CameraMatrices matrices;
};

// A camera at the origin looking along +Y, +Z up.
Frame frame(std::uint32_t outputWidth, std::uint32_t outputHeight, std::uint32_t traceWidth, std::uint32_t traceHeight) {
    Frame f;
    CameraState camera;
    camera.explicitView = true;
    camera.eye = {0, 0, 0};
    camera.forward = {0, 1, 0};
    camera.up = {0, 0, 1};
    LightingSettings settings;
    settings[lighting::word::fieldOfView] = 70;
    // The block is built at the output size and only then given the trace size, so aspect and lens
    // scale stay those of the output. At 1360 x 768 the trace's own aspect would be 1.7708 instead
    // of 1.7778, and building from it would change the projection.
    f.inputs.camera = buildCameraBlock(camera, settings, outputWidth, outputHeight);
    f.inputs.camera.width = traceWidth;
    f.inputs.camera.height = traceHeight;
    f.inputs.outputWidth = outputWidth;
    f.inputs.outputHeight = outputHeight;
    buildCameraMatrices(f.matrices, f.inputs.camera.eye, f.inputs.camera.forward, f.inputs.camera.up,
                        f.inputs.camera.lensScale, f.inputs.camera.aspect);
    // View comes first because points are row vectors multiplied from the left.
    f.inputs.viewProjection = multiplyMatrix(f.matrices.view, f.matrices.projection);
    return f;
}

// Only the ingredients are passed on. The jitter, the flag word, the scaled cursor and the current
// view-projection are left out, so the Python side has to derive them itself and cannot merely
// echo the C++ result.
json rules(const Frame& f) {
    const FrameConstantsInputs& in = f.inputs;
    return {{"traceWidth", in.camera.width},
            {"traceHeight", in.camera.height},
            {"outputWidth", in.outputWidth},
            {"outputHeight", in.outputHeight},
            {"lensScale", in.camera.lensScale},
            {"aspect", in.camera.aspect},
            {"projectionW", f.matrices.projection.at(0, 0)},
            {"projectionH", f.matrices.projection.at(1, 1)},
            {"sampleCount", in.sampleCount},
            {"cursorPixel", in.cursorPixel},
            {"selectionId", in.selectionId},
            {"frameIndex", in.frameIndex},
            {"denoiserMode", in.denoiserMode},
            {"movingInstance", in.movingInstance},
            {"movingDelta", golden::floats(in.movingDelta, 3)},
            {"previousValid", in.previousViewProjectionValid},
            {"previous", golden::floats(in.previousViewProjection.m, 16)},
            {"historyReset", in.historyReset},
            {"traceSizeChanged", in.traceSizeChanged},
            {"cameraChanged", in.cameraChanged},
            {"objectMoved", in.objectMoved},
            {"dlss", in.dlss}};
}

TEST(FrameConstants, JitterProjectionFlagsAndCursorMatchTheRules) {
    // Argument n takes Halton element n - 1 in bases 2 and 3, less a half, except that the first
    // is held at the pixel centre. For n = 4, element 3 is 3/4 and 1/9, which gives 1/4 and -7/18.
    EXPECT_EQ(haltonJitter(1), (std::array<float, 2>{0, 0}));
    EXPECT_EQ(haltonJitter(2), (std::array<float, 2>{0, -1.0f / 6}));
    EXPECT_EQ(haltonJitter(3), (std::array<float, 2>{-0.25f, 1.0f / 6}));
    EXPECT_EQ(haltonJitter(4), (std::array<float, 2>{0.25f, -7.0f / 18}));

    std::vector<Frame> frames;
    // The list covers the unjittered start, the first jitter steps and an index that no longer
    // fits in 16 bits. These seven frames take positions 0 to 6, which the checks by position at
    // the end depend on.
    for (std::uint32_t index : {0u, 1u, 2u, 3u, 4u, 1000u, 65537u}) {
        Frame f = frame(1920, 1080, 1920, 1080);
        f.inputs.frameIndex = index;
        f.inputs.sampleCount = index + 1;
        f.inputs.cameraChanged = index == 0;
        frames.push_back(f);
    }
    {  // A DLSS frame at a reduced trace size with a cursor at the last column and a previous frame.
        Frame f = frame(1920, 1080, 1360, 768);
        f.inputs.dlss = true;
        f.inputs.frameIndex = 9;
        // The row is in the upper 16 bits and the column in the lower, both in output pixels.
        f.inputs.cursorPixel = (1079u << 16) | 1919u;
        f.inputs.selectionId = 4;
        f.inputs.denoiserMode = 3;
        f.inputs.movingInstance = 2;
        f.inputs.movingDelta[0] = 0.5f;
        f.inputs.movingDelta[2] = -2.0f;
        f.inputs.objectMoved = true;
        f.inputs.previousViewProjectionValid = true;
        // Sixteen different values from -1 to 2.75, so a transposed or shifted matrix cannot
        // compare equal.
        for (int i = 0; i < 16; ++i) f.inputs.previousViewProjection.m[i] = 0.25f * static_cast<float>(i) - 1;
        frames.push_back(f);
    }
    {  // DLSS without a cursor and at full size: the cursor stays none and the detail ratio 0.
        Frame f = frame(800, 600, 800, 600);
        f.inputs.dlss = true;
        f.inputs.frameIndex = 2;
        f.inputs.traceSizeChanged = true;
        frames.push_back(f);
    }
    std::vector<std::pair<std::string, json>> requests;
    for (const Frame& f : frames) requests.emplace_back("frame-rules", rules(f));
    const auto expected = golden::pythonBatch(requests);
    // The results are matched to the frames by position, so the counts must agree before
    // expected[i] is read.
    ASSERT_EQ(expected.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(golden::bytesOf(buildFrameConstants(frames[i].inputs)), expected[i]) << "frame index " << frames[i].inputs.frameIndex;
    // The projection's depth terms reach the reprojection as the rules give them.
    const FrameConstants first = buildFrameConstants(frames[0].inputs);
    // The camera looks along +Y, so view depth is minus Y, and -1 times the projection's
    // -1.0000019 gives the positive term in element 6. The eye is at the origin, so element 14 is
    // the projection's own offset, unchanged.
    EXPECT_EQ(first.reprojection[6], 1.0000019f);
    EXPECT_EQ(first.reprojection[14], -0.010000018f);
    // Frame 7 is the reduced DLSS frame. Its cursor is scaled to trace pixels and rounded down:
    // 1919 * 1360 / 1920 = 1359.3 gives 1359, and 1079 * 768 / 1080 = 767.3 gives 767, so the last
    // output pixel stays inside the trace image.
    EXPECT_EQ(buildFrameConstants(frames[7].inputs).cursorPixel, (767u << 16) | 1359u);
}

TEST(FrameConstants, DlssAndFsrInputConstantsAreCutFromTheBlock) {
    Frame f = frame(1920, 1080, 960, 540);
    f.inputs.frameIndex = 7;
    f.inputs.movingInstance = 3;
    f.inputs.movingDelta[1] = 1.5f;
    const FrameConstants c = buildFrameConstants(f.inputs);
    // These values come from the finished block, not from the inputs, so the test checks only what
    // is copied and where it is placed; the test above covers how the values are derived. Both
    // layouts share one set of fields, though only the DLSS function takes a motion step.
    const json fields = {{"reprojection", golden::floats(c.reprojection, 16)},
                         {"eye", golden::floats(c.camera.eye, 3)},
                         {"lensScale", c.camera.lensScale},
                         {"forward", golden::floats(c.camera.forward, 3)},
                         {"aspect", c.camera.aspect},
                         {"right", golden::floats(c.camera.right, 3)},
                         {"width", c.camera.width},
                         {"up", golden::floats(c.camera.up, 3)},
                         {"height", c.camera.height},
                         {"movingDelta", golden::floats(c.movingDelta, 3)},
                         {"movingInstance", c.movingInstance},
                         {"frameIndex", c.frameIndex},
                         {"motionStep", 0.375}};
    const auto expected = golden::pythonBatch({{"dlss-input", fields}, {"fsr-input", fields}});
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(golden::bytesOf(dlssInputConstants(c, 0.375f)), expected[0]);
    EXPECT_EQ(golden::bytesOf(fsrInputConstants(c)), expected[1]);
    // Word 36 is the pixel count of the trace size, 518400, not that of the 1920 x 1080 output.
    EXPECT_EQ(dlssInputConstants(c, 0)[36], 960u * 540u);  // an odd frame index
}

TEST(FrameConstants, FogPassOptionWordPacksItsFields) {
    FogPassSettings o;
    o.blockExponent = 2;
    o.coarseExponent = 6;
    o.depth = 3;
    o.samples = 2;
    o.paths = true;
    o.glass = false;
    // A literal pins the layout independently of the Python writer. The first case below repeats
    // these settings, so the writer has to arrive at the same word.
    EXPECT_EQ(fogPassOptionWord(o, 0, 0, 0), 0x11E8u);
    struct Case {
        std::int32_t block, coarse, depth, samples;
        bool paths, glass;
        std::uint32_t parity;
        std::uint8_t second, coarseLevel;
    };
    // The second and third cases set the fields the first leaves at zero and swap the two
    // switches, so a field that is misplaced or spills into its neighbour changes the word.
    const Case cases[] = {{2, 6, 3, 2, true, false, 0, 0, 0}, {3, 7, 20, 9, false, true, 5, 1, 1}, {0, 1, 15, 3, true, false, 2, 0, 1}};
    std::vector<std::pair<std::string, json>> requests;
    for (const Case& k : cases)
        requests.emplace_back("fog-option-word", json{{"parity", k.parity}, {"secondBit", k.second}, {"block", k.block},
                                                      {"coarse", k.coarse}, {"depth", k.depth}, {"samples", k.samples},
                                                      {"coarseLevel", k.coarseLevel}, {"paths", k.paths}, {"glass", k.glass}});
    const auto expected = golden::pythonBatch(requests);
    ASSERT_EQ(expected.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        // A new object for each case, so no field carries over from the one before.
        FogPassSettings options;
        options.blockExponent = k.block;
        options.coarseExponent = k.coarse;
        options.depth = k.depth;
        options.samples = k.samples;
        options.paths = k.paths;
        options.glass = k.glass;
        EXPECT_EQ(golden::bytesOf(fogPassOptionWord(options, k.parity, k.second, k.coarseLevel)), expected[i]);
    }
}

}  // namespace
