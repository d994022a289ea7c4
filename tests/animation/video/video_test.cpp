// The video vocabulary by tables, our 4:2:0 conversion against the BT.709 formulas, and
// MP4 files written in process and read back by ffprobe and ffmpeg.
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "animation/video/codec_library.h"
#include "animation/video/video_nv12.h"
#include "animation/video/video_settings.h"
#include "animation/video/video_writer.h"
#include "app/process/log_stream.h"

namespace fs = std::filesystem;

namespace {

// Channel values from 0 to 255, passed to Pillow as they are.
struct Rgb {
    int r, g, b;
};

// Flat-colour PNG frames written by Pillow.
std::vector<fs::path> writeFrames(const fs::path& folder, int width, int height, const std::vector<Rgb>& colours) {
    // Passes all frames to one Python run as a single "path,r,g,b;" list. Python splits each item
    // from the right, so a comma in a path survives, but a semicolon would not. The folder must
    // exist already, and colours must not be empty, since an empty item cannot be unpacked.
    std::vector<fs::path> paths;
    std::string list;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        paths.push_back(folder / ("f_" + std::to_string(i) + ".png"));
        list += paths.back().string() + "," + std::to_string(colours[i].r) + "," + std::to_string(colours[i].g) + "," +
                std::to_string(colours[i].b) + ";";
    }
    peers::python(
        "import sys\nfrom PIL import Image\n"
        "w, h = int(sys.argv[1]), int(sys.argv[2])\n"
        "for item in sys.argv[3].strip(';').split(';'):\n"
        "    p, r, g, b = item.rsplit(',', 3)\n"
        "    Image.new('RGB', (w, h), (int(r), int(g), int(b))).save(p)\n",
        {std::to_string(width), std::to_string(height), list});
    return paths;
}

// Returns ffprobe's description of the first video stream. Counting frames makes it decode the
// file, so nb_read_frames is what can really be read and not just what a header claims.
nlohmann::json probe(const fs::path& file) {
    const std::string out = peers::tool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                    "-show_streams", "-of", "json", file.string()});
    return nlohmann::json::parse(out.substr(out.find('{')))["streams"][0];
}

}  // namespace

TEST(VideoSettings, BitrateRateAndQualityTables) {
    using video::Quality;
    // A given rate other than 0 replaces the computed one. Codec 0 is H.264 and 1 is HEVC.
    struct BitrateCase {
        std::uint32_t w, h;
        double fps;
        Quality q;
        std::uint32_t given;
        int codec;
        std::uint32_t expected;
    };
    // At High, H.264 gets 0.15 bits per pixel: 1920 x 1080 x 30 is 62208000 pixels a second, hence
    // 9331200, and HEVC gets 0.6 of that. The small and the huge picture land on the limits,
    // 500000 and 160000000. The given 1234 comes back unchanged, not raised to the lower limit.
    for (const BitrateCase& c : std::vector<BitrateCase>{{1920, 1080, 30, Quality::High, 0, 0, 9331200},
                                                         {1920, 1080, 30, Quality::High, 0, 1, 5598720},
                                                         {640, 360, 24, Quality::Low, 0, 0, 500000},
                                                         {8192, 4320, 240, Quality::Max, 0, 0, 160000000},
                                                         {16, 16, 30, Quality::Low, 1234, 0, 1234}})
        EXPECT_EQ(video::targetBitrate({c.w, c.h, c.fps, c.q, c.given, c.codec}), c.expected) << c.w << "x" << c.h;
    struct RateCase {
        double fps;
        std::uint32_t num, den;
    };
    // Rates written with rounded decimals become exact fractions over 1001. Whole rates get the
    // denominator 1, and 12.5 becomes thousandths that are not reduced.
    for (const RateCase& c : std::vector<RateCase>{
             {29.97, 30000, 1001}, {23.976, 24000, 1001}, {59.94, 60000, 1001}, {30, 30, 1}, {12.5, 12500, 1000}, {240, 240, 1}}) {
        const video::FrameRate r = video::frameRateRatio(c.fps);
        EXPECT_EQ(r.numerator, c.num) << c.fps;
        EXPECT_EQ(r.denominator, c.den) << c.fps;
    }
    // NaN compares false with everything, so a check that only asks for "too small" or "too large"
    // would let it through.
    for (double bad : {240.5, 0.5, std::nan("")})
        EXPECT_THROW(
            try { video::frameRateRatio(bad); } catch (const std::runtime_error& e) {
                // The message is checked inside, then the exception is thrown on so that
                // EXPECT_THROW can check its type.
                EXPECT_STREQ(e.what(), "Video frame rate must be 1..240 fps");
                throw;
            },
            std::runtime_error);
    // Names are matched without regard to case, and some levels have more than one name; an
    // unknown name throws and does not fall back to a default.
    EXPECT_EQ(video::parseQuality("STANDARD"), Quality::Medium);
    EXPECT_EQ(video::parseQuality("maximum"), Quality::Max);
    EXPECT_EQ(video::parseQuality("Low"), Quality::Low);
    EXPECT_THROW(video::parseQuality("ultra"), std::runtime_error);
    // The flag selects the larger size limit. 4098 is even, so it fails for its size alone, while
    // 1919 is well within the limit and fails for being odd.
    EXPECT_NO_THROW(video::checkMp4Size(4096, 2304, false));
    EXPECT_THROW(video::checkMp4Size(4098, 2304, false), std::runtime_error);
    EXPECT_THROW(video::checkMp4Size(1919, 1080, true), std::runtime_error);
    EXPECT_NO_THROW(video::checkMp4Size(8192, 4320, true));
}

TEST(VideoSettings, SixteenBitFramesRoundToEightBits) {
    const fs::path folder = test_support::freshFolder("video-deep-frame");
    const fs::path file = folder / "deep.png";
    peers::python("import sys, numpy as np\nfrom PIL import Image\n"
                  "a = np.array([[65535, 32896], [0, 257]], dtype=np.uint16)\n"
                  "Image.fromarray(a).save(sys.argv[1])\n",
                  {file.string()});
    const video::FrameImage image = video::readFrameImage(file);
    ASSERT_EQ(image.width, 2u);
    // Level v in 8 bits is v x 257 in 16 bits, so 65535, 32896, 0 and 257 become 255, 128, 0 and
    // 1. Pixels take four bytes and rows have no padding, so the second row starts at byte 8.
    EXPECT_EQ(image.bgra[0], 255);
    EXPECT_EQ(image.bgra[4], 128);
    EXPECT_EQ(image.bgra[8], 0);
    EXPECT_EQ(image.bgra[12], 1);
}

TEST(VideoNv12, BlocksFollowTheBt709TvRangeFormulas) {
    // A 4 x 2 image: the left block mixes four colours, the right one is flat white.
    const std::uint8_t bgra[] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                 255, 0, 0, 255, 0, 0, 0, 255,   255, 255, 255, 255, 255, 255, 255, 255};
    std::uint8_t y[8], uv[4], u[2], v[2], y2[8];
    // The same picture goes through both chroma layouts, with source rows of 4 pixels x 4 bytes.
    // The formulas are checked on the interleaved result, and the planar one is then compared with
    // it.
    video::convertBgraToYuv420(bgra, 16, 4, 2, {y, 4, uv, 4, nullptr, 0}, true);
    video::convertBgraToYuv420(bgra, 16, 4, 2, {y2, 4, u, 2, v, 2}, false);
    auto luma = [](double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
    // The top row starts with red and green, which come to 63 and 173; index 2 is white and index
    // 5, in the second row, is black. Those two mark the ends of the range, 235 and 16.
    EXPECT_EQ(y[0], static_cast<int>(luma(255, 0, 0) * 219 / 255 + 16.5));
    EXPECT_EQ(y[1], static_cast<int>(luma(0, 255, 0) * 219 / 255 + 16.5));
    EXPECT_EQ(y[2], 235);
    EXPECT_EQ(y[5], 16);
    // Each primary fills one pixel of the four, so every channel averages 63.75. The mean is a
    // grey, and both chroma values come to 128.
    const double r = 255 / 4.0, g = 255 / 4.0, b = 255 / 4.0 + 0;  // red, green, blue and black averaged
    const double ya = luma(r, g, b);
    EXPECT_EQ(uv[0], static_cast<int>((b - ya) / 1.8556 * 224 / 255 + 128.5));
    EXPECT_EQ(uv[1], static_cast<int>((r - ya) / 1.5748 * 224 / 255 + 128.5));
    EXPECT_EQ(uv[2], 128);
    EXPECT_EQ(uv[3], 128);
    EXPECT_EQ(std::vector<std::uint8_t>(y, y + 8), std::vector<std::uint8_t>(y2, y2 + 8));
    EXPECT_EQ(u[0], uv[0]);
    EXPECT_EQ(v[0], uv[1]);
}

TEST(VideoWriter, H264AndHevcReadBackByFfprobeAndFfmpeg) {
    const fs::path folder = test_support::freshFolder("video-writer");
    const std::vector<Rgb> colours = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {128, 128, 128}};
    const std::vector<fs::path> frames = writeFrames(folder, 64, 48, colours);
    struct Case {
        int codec;
        double fps;
        const char* name;
        const char* profile;
        const char* rate;
    };
    // The fields after the codec and rate are what ffprobe is expected to report; the name also
    // serves as the file name.
    for (const Case& c : {Case{0, 30, "h264", "High", "30/1"}, Case{1, 29.97, "hevc", "Main", "30000/1001"}}) {
        const fs::path out = folder / (std::string(c.name) + ".mp4");
        std::ofstream(out) << "old";  // replaced only once the new video is complete
        std::vector<std::uint64_t> seen;
        // Width and height of 0 take the size of the frames, which reads back as 64 x 48, and a
        // bitrate of 0 leaves the rate to be computed.
        video::encodeMp4(frames, out, {0, 0, c.fps, video::Quality::High, 0, c.codec},
                         [&](std::uint64_t n, std::uint64_t total) {
                             EXPECT_EQ(total, 4u);
                             seen.push_back(n);
                         });
        // Progress comes once for each frame, in order, and ends at the total.
        EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2, 3, 4}));
        EXPECT_FALSE(fs::exists(video::partialVideoPath(out)));
        const nlohmann::json s = probe(out);
        EXPECT_EQ(s["codec_name"], c.name);
        EXPECT_EQ(s["profile"], c.profile);
        EXPECT_EQ(s["width"], 64);
        EXPECT_EQ(s["height"], 48);
        EXPECT_EQ(s["nb_read_frames"], "4");
        EXPECT_EQ(s["r_frame_rate"], c.rate);
        EXPECT_EQ(s["pix_fmt"], "yuv420p");
        EXPECT_EQ(s["color_range"], "tv");
        EXPECT_EQ(s["color_space"], "bt709");
        EXPECT_EQ(s["color_transfer"], "bt709");
        EXPECT_EQ(s["color_primaries"], "bt709");
        // Decoded with the BT.709 matrix, each flat frame comes back within 3 levels.
        const test_support::ProcessResult raw = test_support::runProcess(
            peers::resolve("ffmpeg"), {"-v", "error", "-i", out.string(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
        ASSERT_EQ(raw.exitCode, 0) << raw.err;
        const std::size_t frameBytes = 64 * 48 * 3 / 2;
        // The loop below reads at fixed offsets into this buffer, so its size must be right first:
        // 4608 bytes a frame, 18432 in all.
        ASSERT_EQ(raw.out.size(), frameBytes * 4);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            // Read as unsigned bytes, because plain char may be signed and would turn levels above
            // 127 negative.
            const auto* f = reinterpret_cast<const std::uint8_t*>(raw.out.data() + i * frameBytes);
            // Samples one spot in all three planes: row 32, column 32 in luma is row 16, column 16
            // in the half-size chroma planes. U starts after 3072 luma bytes and V another 768
            // later.
            const double Y = (f[32 * 64 + 32] - 16) * 255.0 / 219.0;
            const double U = (f[64 * 48 + 16 * 32 + 16] - 128) * 255.0 / 224.0;
            const double V = (f[64 * 48 + 64 * 48 / 4 + 16 * 32 + 16] - 128) * 255.0 / 224.0;
            // Red and blue come straight from the colour differences; green is then solved from
            // the luma formula, which is why it needs the other two first.
            const double R = Y + 1.5748 * V, B = Y + 1.8556 * U, G = (Y - 0.2126 * R - 0.0722 * B) / 0.7152;
            EXPECT_NEAR(R, colours[i].r, 3) << c.name << " frame " << i;
            EXPECT_NEAR(G, colours[i].g, 3) << c.name << " frame " << i;
            EXPECT_NEAR(B, colours[i].b, 3) << c.name << " frame " << i;
        }
    }
}

TEST(VideoWriter, FailuresLeaveNoPartialAndKeepTheOldFile) {
    const fs::path folder = test_support::freshFolder("video-writer-fail");
    std::vector<fs::path> frames = writeFrames(folder, 32, 32, {{1, 2, 3}, {4, 5, 6}});
    // writeFrames does not create folders, and a folder of its own keeps this frame from
    // overwriting f_0.png.
    fs::create_directory(folder / "other");
    // Only the third frame has another width, so the two before it agree and the mismatch lies at
    // the end of the list.
    frames.push_back(writeFrames(folder / "other", 48, 32, {{0, 0, 0}})[0]);
    const fs::path out = folder / "clip.mp4";
    std::ofstream(out) << "old";
    // Gives the message of a failed encode. Only runtime_error is caught, so an exception of
    // another kind fails the test.
    auto message = [&](const std::vector<fs::path>& list, const fs::path& target, video::VideoSettings s) {
        try {
            video::encodeMp4(list, target, s);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message(frames, out, {}), "Video frames differ in size");
    EXPECT_EQ(message({}, out, {}), "Video has no frames");
    EXPECT_EQ(message({frames[0]}, folder / "clip.mov", {}), "Video output must be an .mp4 file");
    // The width 33 is odd, and in 4:2:0 each chroma sample covers two pixels in each direction.
    EXPECT_EQ(message({frames[0]}, out, {33, 32, 30, video::Quality::High, 0, 0}),
              "MP4 size must be even, from 16x16 up to 4096x2304");
    std::string kept;
    std::getline(std::ifstream(out), kept);
    // Checked after all the failures at once: three of them aimed at this file, and none may have
    // touched it.
    EXPECT_EQ(kept, "old");
    EXPECT_FALSE(fs::exists(video::partialVideoPath(out)));
}

// The libraries are opened by name: one that is not installed, or one without the
// functions, comes back as the writer's one sentence and a log line, with nothing bound;
// the headers' own names load.
TEST(CodecLibrary, MissingLibraryOrFunctionIsOneSentence) {
    const codec_library::LibraryNames real = codec_library::headerLibraryNames();
    struct Case {
        codec_library::LibraryNames names;
        const char* problem;
        const char* line;
    };
    // The first case names a library that does not exist, so loading fails. The second puts zlib,
    // which loads, in the place of the library that should hold the avformat functions, so the
    // failure comes from the function lookup. It needs libz.so.1 on the machine.
    const Case cases[] = {
        {{real[0], "libhalcyte-no-codec.so.1", real[2]},
         "Videos cannot be written: the FFmpeg library libhalcyte-no-codec.so.1 could not be loaded",
         "VIDEO LIBRARY library=libhalcyte-no-codec.so.1 reason=libhalcyte-no-codec.so.1: cannot open shared object "
         "file"},
        {{real[0], real[1], "libz.so.1"},
         "Videos cannot be written: the FFmpeg library libz.so.1 has no function avformat_alloc_output_context2",
         "VIDEO LIBRARY library=libz.so.1 missing=avformat_alloc_output_context2"},
    };
    std::vector<std::string> lines;
    log_stream::setTee([&](std::string_view l) { lines.emplace_back(l); });
    for (const Case& c : cases) {
        lines.clear();
        std::string problem;
        EXPECT_EQ(codec_library::load(c.names, problem), nullptr) << c.problem;
        EXPECT_EQ(problem, c.problem);
        ASSERT_EQ(lines.size(), 1u) << c.problem;
        // Compares only the start of the line, so whatever the log adds after the expected text
        // does not matter.
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    }
    // Takes the tee off, since its lambda refers to a vector local to this test.
    log_stream::setTee({});
    std::string problem;
    // Loading the real names last also shows that the failed attempts do not stand in the way of a
    // later good one.
    EXPECT_NE(codec_library::load(real, problem), nullptr) << problem;
}
