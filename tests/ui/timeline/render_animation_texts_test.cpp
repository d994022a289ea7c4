// The Render animation form's summary, codec limits, validation, output paths, upscale
// estimate and the remembered range's key.
#include "ui/timeline/render_animation_texts.h"

#include <gtest/gtest.h>

#include <clocale>

namespace fs = std::filesystem;
using namespace timeline;

namespace {

TEST(RenderAnimationTexts, Summary) {
    // First and last frame, step, output fps, width, height and format index, as typed text except
    // for the format.
    const SummaryFields at30{"0", "150", "2", "30", "1920", "1080", 0};
    EXPECT_EQ(animationSummaryText(at30, 30, ""),
              "76 frames  \xC2\xB7  5.07 s at 30 fps  \xC2\xB7  1920 x 1080  \xC2\xB7  MP4 video (H.264)");
    SummaryFields at24 = at30;
    at24.fps = "24";
    // The range is in 30 fps timeline frames: 150 of them are 5 s, or 120 frames at 24 fps, and
    // every second one gives 61. The length is 61 x 2 / 24 = 5.08 s. The dot takes two bytes in
    // UTF-8, which makes the compared part 27 bytes long.
    EXPECT_EQ(animationSummaryText(at24, 30, "").substr(0, 27), "61 frames  \xC2\xB7  5.08 s at 24");
    SummaryFields wide = at30;
    wide.width = "4100";
    wide.height = "2160";
    // 4100 is wider than the codec's 4096, so the limit appears on a line of its own below the
    // summary.
    EXPECT_NE(animationSummaryText(wide, 30, "note").find("\r\nH.264 MP4 supports up to 4096 x 2304"),
              std::string::npos);
    EXPECT_NE(animationSummaryText(at30, 30, "HEVC encoder: x").find("\r\nHEVC encoder: x"), std::string::npos);
    SummaryFields backwards = at30;
    // A start of 200 lies after the end of 150; the whole summary gives way to the request to
    // check the fields.
    backwards.first = "200";
    EXPECT_EQ(animationSummaryText(backwards, 30, ""), "Check the frame range, FPS and size.");
}

TEST(RenderAnimationTexts, Validation) {
    // A set of fields that passes; each case changes a copy of it, so one rejected field explains
    // the message.
    AnimationDialogFields ok{"0", "59", "1", "30", "320", "180", "4", "0", "/tmp/out/a.mp4"};
    struct Case {
        const char* what;
        void (*change)(AnimationDialogFields&);
        const char* message;
    };
    // Pairs around the limits: 4096 wide passes for H.264 and 4100 does not; an odd 1921 fails as
    // video but passes as PNG. "4x" shows that the whole text has to be a number, and "/" that a
    // path needs a file name.
    const Case cases[] = {
        {"passes", [](AnimationDialogFields&) {}, ""},
        {"4096 x 2160 H.264", [](AnimationDialogFields& f) { f.width = "4096", f.height = "2160"; }, ""},
        {"4100 x 2160 H.264", [](AnimationDialogFields& f) { f.width = "4100", f.height = "2160"; },
         "The video size does not fit this codec (see the summary)."},
        {"odd width", [](AnimationDialogFields& f) { f.width = "1921", f.height = "1080"; },
         "The video size does not fit this codec (see the summary)."},
        {"odd width as PNG", [](AnimationDialogFields& f) { f.width = "1921", f.format = 4; }, ""},
        {"fractional frame", [](AnimationDialogFields& f) { f.first = "0.5"; },
         "Enter whole start and end frames (end at or after start)."},
        {"step 0", [](AnimationDialogFields& f) { f.step = "0"; }, "Step must be a whole number of frames (1 or more)."},
        {"fps 241", [](AnimationDialogFields& f) { f.fps = "241"; }, "Output FPS must be 1 to 240."},
        {"samples text", [](AnimationDialogFields& f) { f.samples = "4x"; },
         "Samples must be a whole number from 1 to 1,000,000."},
        {"relative path", [](AnimationDialogFields& f) { f.path = "renders/shot.mp4"; }, "Choose an absolute output path."},
        {"bare root", [](AnimationDialogFields& f) { f.path = "/"; }, "Choose an absolute output path."},
        {"quoted with blanks", [](AnimationDialogFields& f) { f.path = "\"/tmp/out/q.mp4\"  \t"; }, ""},
    };
    for (const Case& c : cases) {
        AnimationDialogFields f = ok;
        c.change(f);
        AnimationRenderSettings s;
        // An empty result means the fields are valid; otherwise it is the message to show.
        EXPECT_EQ(validateAnimationDialog(f, s), c.message) << c.what;
    }
    AnimationDialogFields quoted = ok;
    // Blanks outside the quotes are trimmed first and then the quotes go, so a pasted path works.
    quoted.path = "  \"/tmp/out/q.mp4\"  ";
    quoted.upscale = true;
    quoted.factorIndex = 0;
    AnimationRenderSettings s;
    ASSERT_EQ(validateAnimationDialog(quoted, s), "");
    EXPECT_EQ(s.outputPath, "/tmp/out/q.mp4");
    // Factor index 0 stands for 1.5.
    EXPECT_FLOAT_EQ(s.upscaleFactor, 1.5f);
    AnimationDialogFields frames = ok;
    frames.format = 4;
    frames.path = "/tmp/out/shot.png";
    ASSERT_EQ(validateAnimationDialog(frames, s), "");
    // A frame sequence needs a place for the number, so validation adds the pattern when the typed
    // name has none.
    EXPECT_EQ(s.outputPath, "/tmp/out/shot_####.png");
}

TEST(RenderAnimationTexts, OutputPathsPerFormat) {
    EXPECT_EQ(animationOutputPathForFormat("/r/shot.mp4", 4), fs::path("/r/shot_####.png"));
    EXPECT_EQ(animationOutputPathForFormat("/r/shot_####.png", 0), fs::path("/r/shot.mp4"));
    EXPECT_EQ(animationOutputPathForFormat("/r/shot.mp4", 2), fs::path("/r/shot.mov"));
    // A name that is a dot and letters has no extension in std::filesystem, so ".mp4" is kept
    // whole as the stem and gets the pattern and the new extension.
    EXPECT_EQ(animationOutputPathForFormat("/r/.mp4", 6), fs::path("/r/.mp4_####.exr"));
    // The slash and the colon become underscores; left in, the slash would split the name into a
    // folder and a file.
    EXPECT_EQ(defaultAnimationOutputPath("/p/house.max", "a/b:c"), fs::path("/p/renders/a_b_c_animation.mp4"));
    EXPECT_EQ(defaultAnimationOutputPath("/p/house.max", ""), fs::path("/p/renders/Halcyte_animation.mp4"));
}

TEST(RenderAnimationTexts, UpscaleEstimate) {
    // 960 x 540 has a quarter of the output's pixels, yet the estimate stays below 4 times.
    // Changing the last argument alone brings it down to 1.7.
    EXPECT_EQ(upscaleEstimateText(true, "1920", "1080", 2, "512", false), "Render size 960x540, ~3.3x faster");
    EXPECT_EQ(upscaleEstimateText(true, "1920", "1080", 2, "512", true), "Render size 960x540, ~1.7x faster");
    EXPECT_EQ(upscaleEstimateText(false, "1920", "1080", 2, "512", false), "Off: renders at the output size");
}

TEST(RenderAnimationTexts, RememberedRange) {
    // One document keeps one key whatever the letter case and whatever the process's locale.
    std::setlocale(LC_ALL, "C");
    // The two paths differ in the case of ASCII letters and of Ÿ, and by a "./" part. In the C
    // locale the library's own case functions leave Ÿ alone, so the key cannot depend on them.
    EXPECT_EQ(renderRangeSettingKey("/Projects/Ÿvonne/Château.halcyte"),
              renderRangeSettingKey("/projects/ÿvonne/./château.halcyte"));
    EXPECT_NE(renderRangeSettingKey("/projects/a.halcyte"), renderRangeSettingKey("/projects/b.halcyte"));
    EXPECT_EQ(renderRangeSettingKey("/a").rfind("renderAnimationRange_", 0), 0u);
    // The prefix has 21 characters and the part made from the path has 16.
    EXPECT_EQ(renderRangeSettingKey("/a").size(), 21u + 16u);

    // A negative first frame is valid and survives the round trip.
    EXPECT_EQ(formatRememberedRange(*parseRememberedRange("-5,59,2")), "-5,59,2");
    // In order: nothing at all, an end before the start, a step of 0, an end beyond the accepted
    // range, and a missing step.
    for (const char* bad : {"", "5,4,1", "0,10,0", "0,2000000,1", "0,10"}) EXPECT_FALSE(parseRememberedRange(bad)) << bad;
}

}  // namespace
