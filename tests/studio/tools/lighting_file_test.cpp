// Lighting files: what Save writes is read back by Python and by Load, Load refuses what
// is out of range with its sentence in the "Lighting file" box and changes nothing then, a
// file without values resets every word, and the load is one undo step that switches
// colour correction back on.

#include "tools_fixture.h"

#include "studio/tools/colour_correction.h"
#include "studio/tools/lighting_file.h"

#include <nlohmann/json.hpp>

using namespace tools_test;

namespace {

// Turns the parser's exception into its message, so one table can hold both outcomes: an empty
// string means that parsing threw nothing.
std::string refusal(const std::string& text) {
    try {
        studio::parseLightingFile(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Returns what the script printed on standard output. The shell sees the script in double quotes
// and the path in single quotes, so neither may contain its own kind of quote. If the pipe cannot
// be opened the result is empty and the caller's comparison fails.
std::string runPython(const std::string& script, const std::filesystem::path& file) {
    std::string command = "python3 -c \"" + script + "\" '" + file.string() + "'";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) ::pclose(pipe);
    return out;
}

}  // namespace

TEST(LightingFile, LoadAcceptsAndRefusesAtTheEdgesOfEachRange) {
    const struct {
        std::string body;
        std::string error;  // empty: accepted
    } cases[] = {
        {R"({"version":1,"Sun temperature":2999})", "Lighting value is outside its supported range"},
        {R"({"version":1,"Sun temperature":3000})", ""},
        {R"({"version":1,"Sun temperature":9000})", ""},
        {R"({"version":1,"Exposure":16.00005})", ""},
        {R"({"version":1,"Exposure":16.001})", "Lighting value is outside its supported range"},
        {R"({"version":1,"Background red":1.5})", "Invalid background setting"},
        {R"({"version":1,"Filmic tonemap":-1})", "Invalid background setting"},
        {R"({"version":1,"Scene light intensity":3.5})", "Scene light intensity is outside its supported range"},
        {R"({"version":2})", "Unsupported lighting file version"},
        {R"({"version":1.5})", "Unsupported lighting file version"},
    };
    // The two Exposure rows show that the limit has a little slack: 16.00005 passes and 16.001
    // does not. The sun temperature edge has none that a whole step of 1 could use, as 2999 is
    // refused and 3000 taken.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.body), c.error) << c.body;
    // Here and below only the refusal itself is checked, since the wording comes from the JSON
    // library.
    EXPECT_NE(refusal(R"({"Exposure":1})"), "");  // no version: the object model's own message
    EXPECT_NE(refusal("{not json"), "");
}

TEST(LightingFile, WhatSaveWritesLoadsAgainEvenWhereATypedValueLeftTheRowsRange) {
    LightingSettings settings;
    // Typed entries take the word's own range, which is wider than some rows' slider range.
    for (const studio::SliderSpec& row : studio::lightingSliderTable()) {
        const lighting::WordInfo& info = lighting::kWords[static_cast<std::size_t>(row.word)];
        // Each row's word goes to the maximum of its own entry in kWords, not to the slider's end,
        // so a parser that checked against the slider range would throw here.
        settings[row.word] = static_cast<float>(info.maximum);
    }
    // Set after the loop, so these two values stand even if a row of the table covers the same
    // words.
    settings[14] = 2.0f;
    settings[18] = 0.25f;
    LightingSettings loaded = studio::parseLightingFile(studio::lightingFileText(settings));
    EXPECT_EQ(loaded, settings);
}

TEST(LightingFile, AFileWithOnlyTheVersionResetsEveryWord) {
    EXPECT_EQ(studio::parseLightingFile(R"({"version":1})"), LightingSettings());
}

TEST_F(ToolsTest, SavedFilesHoldTwentyNineNumbersAndTheSizeCapIsExact) {
    build();
    // 1.75 has an exact binary form, so Python prints it back with the same digits.
    studio::shellState().lighting[3] = 1.75f;
    std::filesystem::path file = folder() / "Evening.plight";
    // The scripted answer must be in place before the command, which takes its file name from
    // there; 105 saves and 106 loads.
    wl::setScriptedFileAnswers({file.string()});
    command(105);
    std::string out = runPython("import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
                                "print(len(d), d['version'], d['Sun intensity'], all(isinstance(v,(int,float)) for v in d.values()))",
                                file);
    // The 29 members include the version, which leaves 28 lighting values.
    EXPECT_EQ(out, "29 1 1.75 True\n");

    std::string text = R"({"version":1})";
    // Trailing spaces keep the JSON valid, so the 13 characters grow to exactly the cap and size
    // is the one thing under test.
    text.resize(studio::kLightingFileSizeCap, ' ');
    std::ofstream(folder() / "exact.plight", std::ios::binary) << text;
    EXPECT_NO_THROW(studio::readLightingFile(folder() / "exact.plight"));
    // One byte more than the cap is enough for a refusal.
    std::ofstream(folder() / "over.plight", std::ios::binary) << text << ' ';
    EXPECT_THROW(studio::readLightingFile(folder() / "over.plight"), std::runtime_error);
}

TEST_F(ToolsTest, LoadIsOneUndoStepAndARefusedFileChangesNothing) {
    build();
    studio::StudioShellState& s = studio::shellState();
    std::ofstream(folder() / "bad.plight") << R"({"version":1,"Sun elevation":95})";
    std::ofstream(folder() / "good.plight") << R"({"version":1,"Sun intensity":2.5})";
    s.lighting[3] = 0.5f;
    // A copy, while s refers to the live state, so the two can differ after the load.
    LightingSettings before = s.lighting;

    shell_test::BoxAnswer box;
    // Armed before the command, because the box appears while command(106) runs.
    shell_test::answerNextBox(box);
    wl::setScriptedFileAnswers({(folder() / "bad.plight").string()});
    command(106);
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.texts(), "Lighting file\r\n\r\nLighting value is outside its supported range");
    EXPECT_EQ(s.lighting, before);

    // Read after the refused load, so the difference below belongs to the good file alone.
    int steps = undoBracketCounts().stepsEnded;
    wl::setScriptedFileAnswers({(folder() / "good.plight").string()});
    command(106);
    EXPECT_EQ(undoBracketCounts().stepsEnded, steps + 1);
    EXPECT_FLOAT_EQ(s.lighting[3], 2.5f);
    // Word 0 is not named in the file and ends at its default.
    EXPECT_FLOAT_EQ(s.lighting[0], LightingSettings()[0]);
}

TEST_F(ToolsTest, ColourCorrectionOffSavesTheGradingAndLoadSwitchesItBackOn) {
    build();
    studio::StudioShellState& s = studio::shellState();
    s.lighting[8] = 1.3f;   // saturation: a grading word
    command(866);
    ASSERT_TRUE(studio::colorCorrectionOff());
    // Switching correction off puts the default into the live word, so the 1.3 that the save
    // writes further down has to come from the grading kept aside.
    EXPECT_FLOAT_EQ(s.lighting[8], LightingSettings()[8]);
    std::filesystem::path file = folder() / "graded.plight";
    wl::setScriptedFileAnswers({file.string()});
    command(105);
    EXPECT_FLOAT_EQ(studio::readLightingFile(file)[8], 1.3f);

    std::ofstream(folder() / "plain.plight") << R"({"version":1,"Saturation":0.5})";
    wl::setScriptedFileAnswers({(folder() / "plain.plight").string()});
    command(106);
    // Loading ends the off state, and the live word takes the file's 0.5 instead of the 1.3 kept
    // aside.
    EXPECT_FALSE(studio::colorCorrectionOff());
    EXPECT_FLOAT_EQ(s.lighting[8], 0.5f);
}

TEST_F(ToolsTest, CancellingEitherDialogDoesNothing) {
    build();
    LightingSettings before = studio::shellState().lighting;
    // One empty answer for each dialog: the first cancels the save, the second the load.
    wl::setScriptedFileAnswers({std::nullopt, std::nullopt});
    command(105);
    command(106);
    EXPECT_EQ(studio::shellState().lighting, before);
    EXPECT_FALSE(std::filesystem::exists(folder() / "Halcyte lighting.plight"));
}
