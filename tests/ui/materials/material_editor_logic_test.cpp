// The material editor's logic without windows: colour corrections, value bits, the value
// commands and the issues report's watch.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "ui/materials/color_correction.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_issues_report.h"
#include "ui/materials/material_overrides.h"
#include "ui/materials/viewer_materials.h"

namespace {

using namespace materials;
namespace fs = std::filesystem;
using C3 = std::array<float, 3>;

// Compares channel by channel within 2e-4, since the corrections go through float hue and power
// maths. A mismatch names the case and the channel and does not stop the test, so one run shows
// each wrong channel.
void expectNear(const C3& a, const C3& b, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 2e-4f) << what << " channel " << i;
}

// Each case changes only the fields it is about and leaves the rest at the neutral defaults
// spelled out in the JSON check at the end.
TEST(ColorCorrection, AppliesInOrderAndClamps) {
    // A tint colour without strength changes nothing, because strength starts at 0, so this
    // correction must still count as neutral.
    ColorCorrection tintOnly;
    tintOnly.tint = {1, 0, 0};
    ColorCorrection invert;
    invert.invert = true;
    ColorCorrection invertGamma = invert;
    invertGamma.gamma = 2.2f;
    ColorCorrection redTint;
    redTint.tint = {1, 0, 0};
    redTint.tintStrength = 100;
    // Strength is limited to 0..100 when applied: 250 gives the same red as 100, and -50 leaves
    // green as it was. The negative one is still not neutral, because neutrality is judged from
    // the stored fields and not from the visible effect.
    ColorCorrection overTint = redTint;
    overTint.tintStrength = 250;
    ColorCorrection negativeTint = redTint;
    negativeTint.tintStrength = -50;
    // Full desaturation goes to the midpoint of the largest and smallest channel, not to the mean:
    // for 0.8, 0.2, 0.4 that is (0.8 + 0.2) / 2 = 0.5, while the mean would be about 0.467.
    ColorCorrection grey;
    grey.saturation = -100;
    // At +100 each channel's distance from that midpoint doubles: around 0.5, 0.6 becomes 0.7 and
    // 0.4 becomes 0.3.
    ColorCorrection doubled;
    doubled.saturation = 100;
    // Contrast 100 doubles the distance from 0.5, then brightness 10 adds 0.1: 0.7 becomes 0.9,
    // then 1.0. The input 0.2 shows that clamping waits until the end: it becomes -0.1, then 0.0,
    // where clamping in between would give 0.1.
    ColorCorrection bright;
    bright.brightness = 10;
    bright.contrast = 100;
    // The exponent is 1 / gamma, so gamma 2 takes the square root: 0.25 becomes 0.5 and 0.04
    // becomes 0.2.
    ColorCorrection gamma;
    gamma.gamma = 2;
    const struct {
        const char* what;
        ColorCorrection cc;
        C3 in, out;
        bool neutral;
    } cases[] = {
        {"tint colour only", tintOnly, {0.2f, 0.4f, 0.6f}, {0.2f, 0.4f, 0.6f}, true},
        {"invert white", invert, {1, 1, 1}, {0, 0, 0}, false},
        {"invert then gamma", invertGamma, {1, 1, 1}, {0, 0, 0}, false},
        {"red tint on green", redTint, {0, 1, 0}, {1, 0, 0}, false},
        {"tint over 100", overTint, {0, 1, 0}, {1, 0, 0}, false},
        {"negative tint", negativeTint, {0, 1, 0}, {0, 1, 0}, false},
        {"saturation -100", grey, {0.8f, 0.2f, 0.4f}, {0.5f, 0.5f, 0.5f}, false},
        {"saturation +100", doubled, {0.6f, 0.4f, 0.5f}, {0.7f, 0.3f, 0.5f}, false},
        {"brightness and contrast", bright, {0.5f, 0.7f, 0.2f}, {0.6f, 1.0f, 0.0f}, false},
        {"gamma", gamma, {0.25f, 0.04f, 0}, {0.5f, 0.2f, 0}, false},
    };
    for (const auto& c : cases) {
        C3 colour = c.in;
        // The function changes its argument and also returns the result, so both are compared with
        // the expected colour.
        const C3 returned = applyColorCorrection(c.cc, colour);
        expectNear(colour, c.out, c.what);
        expectNear(returned, c.out, c.what);
        EXPECT_EQ(isNeutralColorCorrection(c.cc), c.neutral) << c.what;
    }
    // A NaN gamma must not pass as neutral, or a broken correction would be treated as if none
    // were set.
    ColorCorrection nan;
    nan.gamma = NAN;
    EXPECT_FALSE(isNeutralColorCorrection(nan));
    // Halfway to a yellow tint from green: the hue moves the shorter way.
    ColorCorrection half = redTint;
    half.tintStrength = 50;
    C3 green{0, 1, 0};
    // Green is hue 120 and red is hue 0, so half strength lands on 60, which is yellow. Going the
    // long way round would land on 240, which is blue.
    expectNear(applyColorCorrection(half, green), {1, 1, 0}, "half tint");
    // The whole text is compared, so key order, number format and the default of each field are
    // all fixed here.
    EXPECT_EQ(colorCorrectionJson(ColorCorrection{}).dump(),
              R"({"brightness":0.0,"contrast":0.0,"gamma":1.0,"hue":0.0,"invert":false,"saturation":0.0,"tint":[1.0,1.0,1.0],"tintStrength":0.0})");
}

// changedBits reports the values that the first argument holds and that differ from the second. A
// value missing from the first never sets a bit, so the order of the arguments matters.
TEST(MaterialEditValues, ChangedBits) {
    MaterialEditValues coat, otherCoat, colour, none;
    coat.coatGlossiness = 0.5f;
    otherCoat.coatGlossiness = 0.6f;
    colour.color = Rgb{1, 0, 0};
    MaterialEditValues full;
    full.color = Rgb{1, 0, 0};
    full.roughness = 0.2f;
    full.cc = MaterialColorCorrection{};
    // Starts as a copy, so the equal roughness must add no bit. The colour differs by only 0.001
    // in one component and the correction only in its tint, giving 0x1 | 0x800 = 0x801.
    MaterialEditValues fullOther = full;
    fullOther.cc->tint.y = 0.5f;
    fullOther.color = Rgb{1, 0, 0.001f};
    const struct {
        const char* what;
        MaterialEditValues a, b;
        std::uint32_t bits;
    } cases[] = {
        {"coat glossiness", coat, otherCoat, 0x400},
        {"equal", full, full, 0},
        {"colour against none", colour, none, 0x1},
        {"first lacks", none, colour, 0},
        {"colour component and tint", full, fullOther, 0x801},
    };
    for (const auto& c : cases) EXPECT_EQ(MaterialEditValues::changedBits(c.a, c.b), c.bits) << c.what;
}

// Runs the numbered commands against process-wide state with layer 1 selected, a known emissive
// material in a scene of three.
class EditorCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The editor state, the viewer registry and the host hooks outlive a single test, so all
        // three are reset before anything is set.
        materialEditor() = {};
        viewerMaterials() = {};
        materialEditorHost() = {};
        materialEditor().sceneMaterialCount = 3;
        materialEditor().selectedLayer = 1;
        MaterialSurfaceInfo s;
        s.known = true;
        s.emissive = true;
        s.emission = {2, 1, 0};
        storeLayerSurface(1, s);
        materialEditorHost().setStatus = [this](const std::string& t) { status = t; };
    }
    // The status hook captures this fixture, so it has to go before the fixture does.
    void TearDown() override { materialEditorHost() = {}; }
    MaterialOverride selected() { return currentMaterialOverride(); }
    std::string status;
};

// The value commands store colours the project file holds: every channel within 0..1.
TEST_F(EditorCommands, ValueColoursStayWithinTheFilesRange) {
    // The expected colours fit v / 1000 times 1, 0.5 and 0.25, each cut at 1: 3000 gives 3, 1.5
    // and 0.75, stored as 1, 1 and 0.75. 65535 is the largest value a 16-bit command word can
    // carry.
    const struct {
        int id, v;
        Vec3f colour;
    } cases[] = {
        {532, 500, {0.5f, 0.25f, 0.125f}},
        {532, 5000, {1, 1, 1}},
        {532, 3000, {1, 1, 0.75f}},
        {7013, 2000, {1, 1, 0.5f}},
        {7013, 65535, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(materialEditorCommand(c.id, c.v), 1) << c.id;
        const MaterialOverride o = selected();
        // Command 532 writes the base colour and 7013 the emission, so each case reads back the
        // field its command fills.
        const std::optional<Vec3f>& stored = c.id == 532 ? o.baseColor : o.emission;
        ASSERT_TRUE(stored) << c.id;
        EXPECT_EQ(stored->x, c.colour.x) << c.id << " " << c.v;
        EXPECT_EQ(stored->y, c.colour.y) << c.id << " " << c.v;
        EXPECT_EQ(stored->z, c.colour.z) << c.id << " " << c.v;
    }
}

// The clamped values are the ends of each range: roughness stops at 0.04, brightness at 100 and
// gamma at 0.1. Emission intensity arrives in hundredths, so 250 is stored as 2.5.
TEST_F(EditorCommands, ValueCommandsClampAndNeedAnEditableMaterial) {
    EXPECT_EQ(materialEditorCommand(531, 10), 1);
    EXPECT_EQ(selected().roughness, 0.04f);
    EXPECT_TRUE(selected().overrideRoughness);
    EXPECT_EQ(materialEditorCommand(533, 3000), 1);
    EXPECT_EQ(selected().baseCC->brightness, 100.0f);
    EXPECT_EQ(materialEditorCommand(534, 5), 1);
    EXPECT_EQ(selected().baseCC->gamma, 0.1f);
    EXPECT_EQ(materialEditorCommand(7012, 250), 1);
    EXPECT_EQ(*selected().emissionIntensity, 2.5f);
    // A return of 1 means the command was recognised, not that it succeeded: here it only reports
    // the missing connection. An unknown number returns 0.
    EXPECT_EQ(materialEditorCommand(6280, 0), 1);
    EXPECT_EQ(status, "Apply needs a Live Link connection to 3ds Max or Blender.");
    EXPECT_EQ(materialEditorCommand(4242, 0), 0);
    // With nothing selected the command still counts as handled but must not add an override.
    materialEditor().selectedLayer = 0;
    const std::size_t before = materialEditor().overrides.size();
    EXPECT_EQ(materialEditorCommand(535, 500), 1);
    EXPECT_EQ(materialEditor().overrides.size(), before);
}

TEST_F(EditorCommands, ResetColorCorrectionReturnsToTheHostThenToNeutral) {
    MaterialSurfaceInfo s = selectedSurfaceInfo();
    s.colourCorrection.brightness = 20;
    storeLayerSurface(1, s);
    MaterialOverride o = selected();
    o.baseCC = s.colourCorrection;
    // The extra contrast makes the override differ from the host's correction, so the two stages
    // of the reset can be told apart.
    o.baseCC->contrast = 30;
    storeMaterialOverride(o, false);
    ASSERT_TRUE(selected().baseCC);
    materialEditorCommand(518, 0);
    EXPECT_FALSE(selected().baseCC);  // the host's correction again
    // With no override left, a second reset cannot fall back any further, so it stores an explicit
    // neutral correction that hides the host's brightness of 20.
    materialEditorCommand(518, 0);
    ASSERT_TRUE(selected().baseCC);
    EXPECT_TRUE(isNeutralColorCorrection(*selected().baseCC));
}

// Walks one report through its life in order; each stage relies on the issues, log lines and
// statuses left by the one before.
TEST(MaterialIssuesReportWatch, RebuildsOnFileChangesAndTextureFailures) {
    const fs::path folder = fs::temp_directory_path() / "halcyte-material-issues-watch";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::string> statuses;
    materialIssuesHost() = {};
    materialIssuesHost().setStatus = [&](const std::string& t) { statuses.push_back(t); };
    logWindowLines().clear();
    test_support::LogCapture log;
    loadMaterialIssues(folder, {});
    // A folder without a report still logs its counts, but puts nothing in the status line.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "MATERIAL ISSUES count=0 materials=0 maps=0 scene=0 unsupported=0");
    EXPECT_TRUE(statuses.empty());

    // The second issue has no reason, and must still be counted.
    const std::string body = R"({"format":"HalcyteMaterialIssues","issues":[{"material":"Oak","reason":"r"},{"material":"Ash"}]})";
    std::ofstream(folder / "material-issues.json") << body;
    refreshMaterialIssues(false);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], "2 materials could not be translated \xE2\x80\x94 using a fallback. Materials tab \xE2\x80\xBA Show material issues.");
    ASSERT_EQ(logWindowLines().size(), 2u);
    EXPECT_EQ(logWindowLines()[0].text, "Material issue: Oak  \xE2\x86\x92  r  \xE2\x86\x92  0 objects");
    EXPECT_TRUE(logWindowLines()[0].warning);

    // The same issues again: counts logged, no new line, no status.
    fs::last_write_time(folder / "material-issues.json", fs::last_write_time(folder / "material-issues.json") + std::chrono::seconds(1));
    refreshMaterialIssues(false);
    // One line each from the load and the two refreshes, so the refresh noticed the newer file
    // time although the content is the same.
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(logWindowLines().size(), 2u);
    EXPECT_EQ(statuses.size(), 1u);

    // Two texture failures with one line text add one issue, at once.
    addTextureServiceIssues({{"/t/wood.jpg", "bad"}, {"/u/wood.jpg", "bad"}});
    EXPECT_EQ(materialIssueList().issues.size(), 3u);
    EXPECT_EQ(statuses.size(), 2u);

    // Removing the file drops its two issues and keeps the texture failure, which did not come
    // from the file.
    fs::remove(folder / "material-issues.json");
    refreshMaterialIssues(false);
    EXPECT_EQ(materialIssueList().issues.size(), 1u);
    fs::create_directories(folder / "material-issues.json");  // a directory counts as absent
    refreshMaterialIssues(false);
    EXPECT_EQ(materialIssueList().issues.size(), 1u);

    // Pending: failures are kept without a rebuild; the next load forgets them.
    setMaterialIssuesPending();
    EXPECT_FALSE(materialIssuesPendingNote().empty());
    addTextureServiceIssues({{"/t/stone.jpg", "bad"}});
    EXPECT_TRUE(materialIssueList().issues.empty());
    fs::remove_all(folder / "material-issues.json");
    loadMaterialIssues(folder, {"scene: odd"});
    // Only the sentence passed to this load is left; the wood and stone failures are gone. The
    // text before the colon becomes the issue's material.
    EXPECT_EQ(materialIssueList().issues.size(), 1u);
    EXPECT_EQ(materialIssueList().issues[0].material, "scene");
    closeMaterialIssues();
    fs::remove(folder / "material-issues.json");
    loadMaterialIssues(folder, {});
    std::ofstream(folder / "material-issues.json") << body;
    refreshMaterialIssues(false);
    // Cleared so that the next count covers only the step from two issues to none, which is what
    // announces that all are resolved.
    statuses.clear();
    fs::remove(folder / "material-issues.json");
    refreshMaterialIssues(false);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], "All material issues are resolved.");
    closeMaterialIssues();
    // The hook refers to the local list of statuses, so it must be removed before the test
    // returns.
    materialIssuesHost() = {};
    fs::remove_all(folder);
}

}  // namespace
