// Looks, the look recognition and the two resets on a settings block: which words each
// rewrites and which it keeps.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <unistd.h>

#include "app/records/post_file_lists.h"
#include "renderer/post/cube_lut.h"
#include "ui/states/post/grading.h"

namespace {

namespace lw = lighting::word;
namespace fs = std::filesystem;
using namespace post_panel;

// An assets folder whose looks are tiny valid LUTs (cool exterior is left out: missing).
struct LooksFolder {
    // The process id keeps test programs running at the same time out of each other's folders.
    fs::path root = fs::temp_directory_path() / ("post-looks-" + std::to_string(::getpid()));
    LooksFolder() {
        fs::create_directories(root / "looks");
        for (const char* name : {"neutral.cube", "warm-interior.cube", "filmic-contrast.cube"}) {
            std::ofstream f(root / "looks" / name);
            f << "LUT_3D_SIZE 2\n";
            // Size 2 needs 2 x 2 x 2 = 8 rows. The bits of i give the colour with red changing
            // fastest, for instance i = 6 writes "0 1 1", so the table maps each corner to itself.
            for (int i = 0; i < 8; ++i) f << (i & 1) << ' ' << ((i >> 1) & 1) << ' ' << (i >> 2) << '\n';
        }
        // Promises eight rows and holds one, so the file opens but does not parse.
        std::ofstream(root / "looks" / "broken.cube") << "LUT_3D_SIZE 2\n0 0 0\n";
    }
    ~LooksFolder() { fs::remove_all(root); }
};

// A block with every grading word and the look's own words moved off their defaults.
LightingSettings graded() {
    LightingSettings s;
    for (int w : gradingWords()) s[w] = 0.25f;
    // The curve words are among gradingWords(), so these lines must follow the fill, which would
    // otherwise overwrite them. Point 0 keeps 0.25 for both coordinates.
    s[lw::curveMasterCount] = 3;
    s[lw::curveMasterX1] = 0.5f, s[lw::curveMasterY1] = 0.7f, s[lw::curveMasterX2] = 1, s[lw::curveMasterY2] = 1;
    s[lw::lutIntensity] = 0.4f;
    s[lw::vignetteAmount] = 0.6f;
    s[lw::lutPath] = 0;
    s[lw::exposure] = 1.5f;
    s[lw::lensDirtPath] = 3;
    s[lw::watermarkOpacity] = 0.3f;
    return s;
}

// Compares the bytes of each word instead of using ==, so a NaN equals its own copy and 0 differs
// from -0.
std::set<int> changedWords(const LightingSettings& a, const LightingSettings& b) {
    std::set<int> out;
    for (int w = 0; w < lighting::kWordCount; ++w)
        if (std::memcmp(&a.words[static_cast<std::size_t>(w)], &b.words[static_cast<std::size_t>(w)], sizeof(float)) != 0) out.insert(w);
    return out;
}

TEST(PostGrading, GradingWordsAreTheListedOnesInOrder) {
    const auto& words = gradingWords();
    EXPECT_EQ(words.front(), lw::balanceShadowsRed);
    EXPECT_EQ(words[35], lw::lutInputSpace);
    EXPECT_EQ(words[41], lw::displayGamma);
    EXPECT_EQ(words[44], lw::glareRayWidth);
    EXPECT_EQ(words[49], lw::curveMasterCount);
    EXPECT_EQ(words.back(), lw::curveBlueY7);
    // Counting through a set drops repeats, so a word listed twice cannot hide a missing one. From
    // index 49 to the end there are 68 words, which is 4 channels x (1 count + 8 points x 2).
    EXPECT_EQ(std::set<int>(words.begin(), words.end()).size(), 117u);
    // File choices and the watermark stay out of the list, since code that loops over it to reset
    // a grade would wipe them.
    for (int w : {lw::lutPath, lw::lensDirtPath, lw::glareObstaclePath, lw::watermarkEnabled})
        EXPECT_EQ(std::count(words.begin(), words.end(), w), 0) << w;
}

TEST(PostGrading, LookKeepsTheLensModesAndResetsTheRestOfTheGrade) {
    LooksFolder folder;
    const LightingSettings before = graded();
    const LightingSettings defaults;
    const std::set<int> kept = {lw::bloomMode, lw::glareMode, lw::glareBlades, lw::glareDispersion, lw::lensDirtIntensity,
                                lw::displayGamma, lw::glareSize, lw::glareObstacle};
    struct Case {
        int index;
        float lutIntensity, vignette;
        bool lut;
    };
    // Look 3 is left out because the folder has no LUT for it. Look 0 must also drop any LUT, the
    // others must set one.
    for (const Case c : {Case{0, 1, 0, false}, Case{1, 1, 0, true}, Case{2, 1, 0.15f, true}, Case{4, 1, 0.2f, true}}) {
        LightingSettings s = before;
        applyLook(s, folder.root, c.index);
        for (int w : gradingWords()) {
            if (kept.count(w)) EXPECT_EQ(s[w], before[w]) << "look " << c.index << " word " << w;
            else EXPECT_EQ(s[w], defaults[w]) << "look " << c.index << " word " << w;
        }
        // These two come from the look itself and replace the 0.4 and 0.6 set by graded().
        EXPECT_EQ(s[lw::lutIntensity], c.lutIntensity);
        EXPECT_EQ(s[lw::vignetteAmount], c.vignette);
        EXPECT_EQ(s[lw::lutPath] != 0, c.lut);
        EXPECT_EQ(s[lw::exposure], 1.5f);
        EXPECT_EQ(s[lw::lensDirtPath], 3);
        // The kept words still hold 0.25, displayGamma among them, so recognition has to disregard
        // them to find the look again.
        EXPECT_EQ(identifyLook(s), c.index) << lookButtonText(s);
    }
}

// A look whose LUT cannot be read leaves every word as it was.
TEST(PostGrading, LookWithAnUnreadableLutChangesNothing) {
    LooksFolder folder;
    const LightingSettings before = graded();
    LightingSettings s = before;
    // The LUT has to be read before the first word is written, or this failure would leave half a
    // look behind.
    EXPECT_ANY_THROW(applyLook(s, folder.root, 3));  // cool-exterior.cube is missing
    EXPECT_TRUE(changedWords(before, s).empty());
    // Now the file exists under the expected name but is cut short, so the parser fails instead of
    // the opening.
    fs::rename(folder.root / "looks" / "broken.cube", folder.root / "looks" / "cool-exterior.cube");
    EXPECT_ANY_THROW(applyLook(s, folder.root, 3));
    EXPECT_TRUE(changedWords(before, s).empty());
}

TEST(PostGrading, LookIsRecognisedFromTheLutNameAndAnUntouchedGrade) {
    LooksFolder folder;
    LightingSettings warm;
    applyLook(warm, folder.root, 2);
    struct Case {
        const char* what;
        std::function<void(LightingSettings&)> change;
        int look;
    };
    // Nothing creates this file: it is only registered, so the look is told from the file name
    // alone, whatever its folder and letter case.
    const fs::path elsewhere = folder.root / "COOL-EXTERIOR.CUBE";
    const Case cases[] = {
        {"untouched", [](LightingSettings&) {}, 2},
        {"vignette and intensity by hand", [](LightingSettings& s) { s[lw::vignetteAmount] = 0.5f, s[lw::lutIntensity] = 0.3f; }, 2},
        {"a balance word", [](LightingSettings& s) { s[lw::balanceMidtonesBlue] = 0.01f; }, -1},
        {"a mixer word", [](LightingSettings& s) { s[lw::mixMagentaLuminance] = -0.2f; }, -1},
        {"hue", [](LightingSettings& s) { s[lw::gradeHue] = 3; }, -1},
        {"a bent curve", [](LightingSettings& s) { s[lw::curveGreenCount] = 2, s[lw::curveGreenX1] = 1, s[lw::curveGreenY1] = 0.8f; }, -1},
        {"an identity curve", [](LightingSettings& s) { s[lw::curveGreenCount] = 2, s[lw::curveGreenX1] = 1, s[lw::curveGreenY1] = 1; }, 2},
        {"no LUT, no vignette", [](LightingSettings& s) { s[lw::lutPath] = 0, s[lw::vignetteAmount] = 0; }, 0},
        {"no LUT, some vignette", [](LightingSettings& s) { s[lw::lutPath] = 0, s[lw::vignetteAmount] = 0.05f; }, -1},
        {"a LUT of the cool look's name elsewhere, upper case",
         [&](LightingSettings& s) { s[lw::lutPath] = render_output::registerLutFile(elsewhere); }, 3},
        {"another LUT", [&](LightingSettings& s) { s[lw::lutPath] = render_output::registerLutFile(folder.root / "mine.cube"); }, -1},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh warm look, so changes do not add up.
        LightingSettings s = warm;
        c.change(s);
        EXPECT_EQ(identifyLook(s), c.look) << c.what;
    }
    // Plain defaults read as look 0; a grade that matches no look, the -1 above, reads as Custom.
    EXPECT_EQ(lookButtonText(LightingSettings{}), "Look: None  \xE2\x96\xBE");
    LightingSettings custom;
    custom[lw::gradeLightness] = 0.1f;
    EXPECT_EQ(lookButtonText(custom), "Look: Custom  \xE2\x96\xBE");
}

TEST(PostGrading, ResetsChangeTheirWordsAndKeepTheOthers) {
    const LightingSettings defaults;
    LightingSettings before = graded();
    // Walks the words by number, so it relies on the bloom and glare words lying next to each
    // other.
    for (int w = lw::bloomEnabled; w <= lw::glareLength; ++w) before[w] = 0.77f;
    before[lw::lutPath] = 2, before[lw::glareObstaclePath] = 1, before[lw::tonemapCurve] = 2, before[lw::whiteBalanceTemperature] = 3000;

    LightingSettings all = before;
    resetColorCorrections(all);
    std::set<int> expected(gradingWords().begin(), gradingWords().end());
    for (int w : {lw::exposure, lw::saturation, lw::contrast, lw::highlightBurn, lw::filmicEnabled, lw::whiteBalanceEnabled,
                  lw::whiteBalanceTemperature, lw::whiteBalanceTint, lw::vignetteAmount, lw::chromaticAberration,
                  lw::sharpenAmount, lw::lutIntensity, lw::tonemapCurve, lw::lutPath, lw::lensDirtPath, lw::glareObstaclePath})
        expected.insert(w);
    for (int w = lw::bloomEnabled; w <= lw::glareLength; ++w) expected.insert(w);
    // Going through all words checks both sides at once: a word the reset forgot and a word it
    // should have left alone.
    for (int w = 0; w < lighting::kWordCount; ++w) {
        if (expected.count(w)) EXPECT_EQ(all[w], defaults[w]) << "word " << w;
        else EXPECT_EQ(all[w], before[w]) << "word " << w;  // watermark words among them
    }

    LightingSettings grade = before;
    // The narrower reset: only balance, hue, mixer and curves, so a loaded LUT and the exposure
    // survive.
    resetColorGrade(grade);
    std::set<int> gradeWords;
    for (int w = lw::balanceShadowsRed; w <= lw::mixMagentaLuminance; ++w) gradeWords.insert(w);
    for (int w = lw::curveMasterCount; w <= lw::curveBlueY7; ++w) gradeWords.insert(w);
    // An exact match works only because the starting block differs from the defaults in each of
    // these words; one already at its default would not show up as changed.
    EXPECT_EQ(changedWords(before, grade), std::set<int>(gradeWords.begin(), gradeWords.end()));
    for (int w : gradeWords) EXPECT_EQ(grade[w], defaults[w]) << w;
}

TEST(PostGrading, ShippedLooksParse) {
    // Reads the assets from the source tree, which must be present when the test runs.
    const fs::path looks = fs::path(HALCYTE_SOURCE_DIR) / "assets" / "looks";
    for (int i = 1; i <= 4; ++i) {
        const fs::path path = lookLutPath(fs::path(HALCYTE_SOURCE_DIR) / "assets", i);
        EXPECT_EQ(path.parent_path(), looks);
        EXPECT_NO_THROW(parseCubeLut(path)) << path;
    }
    EXPECT_EQ(parseCubeLut(looks / "neutral.cube").size, 33u);
    // Index 0 has no LUT and 5 is past the last look; both give an empty path rather than an
    // error.
    EXPECT_TRUE(lookLutPath(looks, 0).empty());
    EXPECT_TRUE(lookLutPath(looks, 5).empty());
}

}  // namespace
