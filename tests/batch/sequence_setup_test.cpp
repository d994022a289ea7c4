// What a sequence file settles before its first frame, with the encoders this machine has
// replaced by a table: video paths and frame patterns, the encoder choice, and every
// message of the whole file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "batch/sequence_setup.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Drives batch::setUpSequence with sequence JSON written in the tests and compares the returned
// setup, or the text of the exception it throws, with expected values. Each test parses its JSON
// and pairs it with fixed batch inputs and an encoder probe built from a small machine
// description, so neither installed encoders nor an ffmpeg on the host decide the result. Tables
// hold the cases: rows that must succeed check fields of the setup, while rows about refusals go
// through one helper that turns an exception into a string. No state passes from one row to the
// next.
struct Machine {
    bool h264 = true, hevc = true;
    std::string ffmpeg;  // empty: none
    std::vector<std::string> encoders;
};

// The lambdas capture the machine by value, so the probe stays usable after a temporary such as
// the one in probeEncoder({}) is gone.
batch::VideoEncoderProbe probeEncoder(const Machine& m) {
    batch::VideoEncoderProbe p;
    // Codec number 1 gets the hevc flag and every other number the h264 flag, so an unexpected
    // number is answered as H.264.
    p.inProcess = [m](std::int32_t codec) { return codec == 1 ? m.hevc : m.h264; };
    p.findFfmpeg = [m] { return fs::path(m.ffmpeg); };
    p.candidates = [m](const fs::path&, video::ExternalCodec codec) {
        std::vector<std::string> out;
        // Keeps the order of the machine's list and ignores the ffmpeg path passed in. For
        // {"libx264", "prores_ks"}, H.264 yields libx264, HEVC yields nothing, and either of the
        // remaining ProRes kinds yields prores_ks.
        for (const std::string& e : m.encoders) {
            // A prefix match, since ProRes encoder names differ after "prores", while the two
            // other codecs are matched by one exact name.
            const bool prores = e.rfind("prores", 0) == 0;
            const bool wanted = codec == video::ExternalCodec::Hevc   ? e == "libx265"
                                : codec == video::ExternalCodec::H264 ? e == "libx264"
                                                                      : prores;
            if (wanted) out.push_back(e);
        }
        return out;
    };
    return p;
}

// The default 64x36 is even on both sides and far below the codec limits, so a test that doesn't
// concern size can't trip over the size checks.
batch::SequenceInputs inputs(const std::string& output, std::uint32_t w = 64, std::uint32_t h = 36) {
    batch::SequenceInputs in;
    // The folder of this path is the base for relative names in the JSON: "f/a_##.exr" is expected
    // as "/shots/f/a_##.exr". The file itself is never written by these tests.
    in.sequencePath = "/shots/seq.json";
    in.batchOutput = output;
    in.samples = 8;
    in.width = w;
    in.height = h;
    return in;
}

// Accepted input gives the fixed text "no error", so one table can hold both sides of a limit.
// Malformed JSON in a row also ends up here, as the parser's message, and shows as a mismatch
// instead of ending the test.
std::string failure(const std::string& json, const batch::SequenceInputs& in, const Machine& m = {}) {
    try {
        batch::setUpSequence(Json::parse(json), in, probeEncoder(m));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(SequenceSetup, VideoPathsAndFramePatterns) {
    struct Case {
        std::string json, output;
        std::string video, pattern, framesFolder;
        bool keep;
    };
    // The extension follows the codec, not the given name: "movie.mov" without a codec option
    // becomes movie.mp4, and clip.mp4 with prores422 becomes clip.mov. Frames are kept when no
    // video is made, when the JSON asks for it, and in the prores422 row, where the default
    // machine lists no ProRes encoder.
    const std::vector<Case> cases = {
        {R"({"frames":[{}]})", "/out/clip.mp4", "/out/clip.mp4", "/out/clip_frames/clip_####.png", "/out/clip_frames", false},
        {R"({"frames":[{}],"output":"f/a_##.exr"})", "/out/x.mp4", "", "/shots/f/a_##.exr", "", true},
        {R"({"frames":[{}],"output":"movie.mov"})", "/out/x.png", "/shots/movie.mp4", "/shots/movie_frames/movie_####.png",
         "/shots/movie_frames", false},
        {R"({"frames":[{}],"video":{"keepFrames":true}})", "/out/clip.mp4", "/out/clip.mp4",
         "/out/clip_frames/clip_####.png", "/out/clip_frames", true},
        {R"({"frames":[{}],"video":{"output":"v/m.mp4"},"output":"img/p_#.png"})", "/out/x.png", "/shots/v/m.mp4",
         "/shots/img/p_#.png", "", false},
        // The studio's own frames folder beside the video; one elsewhere, or named after
        // another base, is not the sequence's.
        {R"({"frames":[{}],"video":{"output":"/out/walk.mp4","keepFrames":false},"output":"/out/walk_frames/walk_####.png"})",
         "/out/x.png", "/out/walk.mp4", "/out/walk_frames/walk_####.png", "/out/walk_frames", false},
        {R"({"frames":[{}],"video":{"output":"/out/walk.mp4"},"output":"/other/walk_frames/walk_####.png"})", "/out/x.png",
         "/out/walk.mp4", "/other/walk_frames/walk_####.png", "", false},
        {R"({"frames":[{}],"video":{"output":"/out/walk.mp4"},"output":"/out/walk_frames/run_####.png"})", "/out/x.png",
         "/out/walk.mp4", "/out/walk_frames/run_####.png", "", false},
        {R"({"frames":[{}]})", "/out/still.png", "", "/out/still.png", "", true},
        {R"({"frames":[{}],"outputOptions":"video=none"})", "/out/clip.mp4", "", "/out/clip_frames/clip_####.png",
         "/out/clip_frames", true},
        {R"({"frames":[{}],"outputOptions":"video=prores422"})", "/out/clip.mp4", "/out/clip.mov",
         "/out/clip_frames/clip_####.png", "/out/clip_frames", true},
    };
    for (const Case& c : cases) {
        const batch::SequenceSetup s = batch::setUpSequence(Json::parse(c.json), inputs(c.output), probeEncoder({}));
        EXPECT_EQ(s.videoPath, fs::path(c.video)) << c.json;
        EXPECT_EQ(s.framePattern, fs::path(c.pattern)) << c.json;
        EXPECT_EQ(s.framesFolder, fs::path(c.framesFolder)) << c.json;
        EXPECT_EQ(s.keepFrames, c.keep) << c.json;
    }
}

TEST(SequenceSetup, EncoderChoiceAndSizeLimits) {
    // Both in-process encoders are off, and ffmpeg offers no libx265. H.264 and ProRes must
    // therefore go through ffmpeg, while HEVC has no encoder at all.
    const Machine noLibraries{false, false, "/opt/ffmpeg", {"libx264", "prores_ks"}};
    batch::SequenceSetup s = batch::setUpSequence(Json::parse(R"({"frames":[{}],"outputOptions":"video=prores4444"})"),
                                                  inputs("/o/c.mp4"), probeEncoder(noLibraries));
    EXPECT_TRUE(s.external);
    EXPECT_EQ(s.externalCodec, video::ExternalCodec::ProRes4444);
    // The request names only the codec, so the straight alpha here is not something the JSON asked
    // for.
    EXPECT_EQ(s.outputOptions.alpha, AlphaMode::Straight);
    EXPECT_EQ(s.videoPath, fs::path("/o/c.mov"));
    s = batch::setUpSequence(Json::parse(R"({"frames":[{}]})"), inputs("/o/c.mp4"), probeEncoder(noLibraries));
    EXPECT_TRUE(s.external);
    EXPECT_EQ(s.ffmpeg, fs::path("/opt/ffmpeg"));
    // On the default machine H.264 is encoded in process, so external must be false even though
    // the previous setup stored in s had it true.
    s = batch::setUpSequence(Json::parse(R"({"frames":[{}],"video":{"bitrate":2000000,"quality":"max"}})"),
                             inputs("/o/c.mp4"), probeEncoder({}));
    EXPECT_FALSE(s.external);
    EXPECT_EQ(s.video.bitrate, 2000000u);
    EXPECT_EQ(s.video.quality, video::Quality::Max);

    // A row that gives {} as its machine gets the member defaults, that is both in-process
    // encoders, not a machine without any.
    struct Case {
        std::string json;
        std::uint32_t w, h;
        Machine machine;
        std::string error;
    };
    const std::string h264Size = "H.264 MP4 output supports up to 4096x2304 (use H.265 / HEVC for larger frames)";
    // Limits are tested from both sides: 4096x2304 passes and 4098x2304 fails, 8192x4320 passes
    // and 8194x4320 fails. The widths go up by 2 to stay even, otherwise the even-size message
    // could appear instead, as it does for 1919.
    const std::vector<Case> cases = {
        {R"({"frames":[{}],"outputOptions":"video=hevc"})", 64, 36, noLibraries,
         "No H.265 / HEVC encoder: the FFmpeg libraries have none and ffmpeg (missing or without an HEVC encoder) "
         "cannot encode it. Choose H.264."},
        {R"({"frames":[{}]})", 64, 36, Machine{false, false, "", {}},
         "No H.264 encoder: the FFmpeg libraries have none and ffmpeg (missing or without an H.264 encoder) cannot "
         "encode it. Choose ProRes or an image sequence."},
        {R"({"frames":[{}]})", 4096, 2304, {}, "no error"},
        {R"({"frames":[{}]})", 4098, 2304, {}, h264Size},
        {R"({"frames":[{}],"outputOptions":"video=prores422"})", 5120, 2880, noLibraries, h264Size},
        {R"({"frames":[{}],"outputOptions":"video=prores422"})", 5120, 2880, {}, "no error"},  // frames kept
        {R"({"frames":[{}],"outputOptions":"video=hevc"})", 8192, 4320, {}, "no error"},
        {R"({"frames":[{}],"outputOptions":"video=hevc"})", 8194, 4320, {}, "HEVC output supports up to 8192x4320"},
        {R"({"frames":[{}]})", 1919, 1080, {}, "Video output needs an even width and height"},
    };
    // The whole message is compared, so any change to its wording must be made here as well.
    for (const Case& c : cases) EXPECT_EQ(failure(c.json, inputs("/o/c.mp4", c.w, c.h), c.machine), c.error) << c.json;
}

TEST(SequenceSetup, MessagesOfTheWholeFile) {
    std::string many = "[";
    // The first pass adds "{}" and each later one ",{}", which gives 4097 entries without a
    // trailing comma that the parser would refuse.
    for (int i = 0; i < 4097; ++i) many += std::string(i ? "," : "") + "{}";
    many += "]";
    // Apart from the two rows about the frame count, each row carries one plain frame, so the
    // missing-frames message can't hide the one under test. The 128-character name of two-byte
    // letters is 256 bytes long and still passes, while 129 ASCII letters fail: the limit counts
    // characters, not bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"fps":0,"frames":[{}]})", "Sequence fps must be 1..240"},
        {R"({"fps":240.5,"frames":[{}]})", "Sequence fps must be 1..240"},
        {R"({"frames":[]})", "Sequence needs 1..100000 frames"},
        {R"({})", "Sequence needs 1..100000 frames"},
        {R"({"video":{"bitrate":-1},"frames":[{}]})", "Invalid video bitrate"},
        {R"({"video":{"bitrate":500000001},"frames":[{}]})", "Invalid video bitrate"},
        {R"({"video":{"quality":"ultra"},"frames":[{}]})", "Unknown video quality (use low, medium, high or max)"},
        {R"({"video":{"output":"x.avi"},"frames":[{}]})", "Sequence video output must be an .mp4 or .mov file"},
        {R"({"upscaleFactor":1.1,"frames":[{}]})", "Sequence upscaleFactor must be 0 or 1.25..4"},
        {R"({"upscaleFactor":0,"frames":[{}]})", "no error"},
        {R"({"viewStates":)" + many + R"(,"frames":[{}]})", "Too many sequence view states"},
        {R"({"viewStates":[{"layoutState":")" + std::string(129, 'a') + R"("}],"frames":[{}]})",
         "Invalid sequence view state name"},
        {R"({"viewStates":[{"layoutState":")" + std::string(128, 'a') + R"("}],"frames":[{}]})", "no error"},
        // 128 characters of two UTF-8 bytes each.
        {R"({"viewStates":[{"layoutState":")" + [] { std::string n; for (int i = 0; i < 128; ++i) n += "\xC3\xA9"; return n; }() +
             R"("}],"frames":[{}]})",
         "no error"},
        {R"({"viewStates":[{"environment":{}}],"frames":[{}]})", "Invalid camera environment"},
        {R"({"viewStates":[{"post":{"sunLocation":{}}}],"frames":[{}]})", "Invalid camera exposure / colour"},
        {R"({"viewStates":[{"environment":{"lighting":{"sunElevation":95}}}],"frames":[{}]})",
         "Project contains an invalid numeric value"},
        {R"({"viewStates":[{"environment":{"lighting":{}},"post":{"lighting":{"exposure":2}}}],"frames":[{}]})",
         "no error"},
    };
    // Only the first 60 characters label a failure, because the row with 4097 view states is over
    // 12,000 characters long.
    for (const auto& [json, error] : cases) EXPECT_EQ(failure(json, inputs("/o/c.mp4")), error) << json.substr(0, 60);
    // Stands outside the table because it needs a .png batch output: the loop passes an .mp4,
    // which would give the empty video block a file name to use.
    EXPECT_EQ(failure(R"({"video":{},"frames":[{}]})", inputs("/o/c.png")), "Sequence video needs an output .mp4");
}

// The file's "upscaleFactor" stands in for a command line that gave none.
TEST(SequenceSetup, TheFilesUpscaleFactorWhenTheCommandLineGaveNone) {
    struct Case {
        const char* json;
        float commandLine, used;
    };
    // A nonzero command line value wins over the file, so 2 in the file and 1.5 on the command
    // line gives 1.5. Zero leaves the choice to the file, and zero on both sides stays 0.
    const Case cases[] = {
        {R"({"upscaleFactor":2,"frames":[{}]})", 0, 2},
        {R"({"upscaleFactor":2,"frames":[{}]})", 1.5f, 1.5f},
        {R"({"upscaleFactor":0,"frames":[{}]})", 0, 0},
        {R"({"upscaleFactor":0,"frames":[{}]})", 3, 3},
        {R"({"frames":[{}]})", 0, 0},
        {R"({"frames":[{}]})", 1.25f, 1.25f},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so a factor set for one can't carry over. The .png output keeps
        // video rules out of this test.
        batch::SequenceInputs in = inputs("/o/c.png");
        in.upscaleFactor = c.commandLine;
        // Exact comparison works because 1.25, 1.5, 2 and 3 have exact float values; a factor such
        // as 1.1 would need a tolerance if it were computed in double.
        EXPECT_EQ(batch::setUpSequence(Json::parse(c.json), in, probeEncoder({})).upscaleFactor, c.used) << c.json;
    }
}
