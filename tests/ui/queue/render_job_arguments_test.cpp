// The batch renderer's arguments of a render job, case by case, and the queue server's
// line: every argument comes back exactly through command_line::splitArguments, quotes,
// backslashes and blanks included; a line break sends the job to a direct child.

#include "ui/queue/render_job_arguments.h"

#include "app/process/command_line_split.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace render_queue;

// Finds the first element equal to the option and returns the one after it. "<absent>" stands for
// an option that is not in the list, so it can't be mixed up with "", which comes back when the
// option is the last element. For a flag in the middle of the list the result is simply the next
// argument, so flags are looked up with has() instead.
std::string optionValue(const std::vector<std::string>& args, const std::string& option) {
    const auto at = std::find(args.begin(), args.end(), option);
    if (at == args.end()) return "<absent>";
    return at + 1 == args.end() ? "" : *(at + 1);
}

// Compares whole elements at any position, so a path or other value that equals the option's text
// would count as well.
bool has(const std::vector<std::string>& args, const std::string& option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

// A case changes a few fields of a default job and its settings, then looks at a single option.
// The function pointer in Case works because the lambdas capture nothing.
TEST(RenderJobArguments, OptionsCaseByCase) {
    struct Case {
        const char* name;
        void (*change)(RenderJobSpec&, RenderJobSettings&);
        const char* option;
        const char* value;  // "<absent>" when the option is left out; "" for a flag
    };
    // Neighboring rows differ in one condition. A width of 0 drops the resolution although the
    // height is 500. The list {3, 1, 3, 0, 29} gives two names: the second 3 adds nothing, and 0
    // and 29 have no name. "medium" needs both 512 samples and mode 2, as the rows with mode 1 and
    // with 500 samples show.
    const Case cases[] = {
        {"width 0", [](RenderJobSpec& j, RenderJobSettings&) { j.width = 0, j.height = 500; }, "--resolution", "<absent>"},
        {"1920x1080", [](RenderJobSpec& j, RenderJobSettings&) { j.width = 1920, j.height = 1080; }, "--resolution", "<absent>"},
        {"1920x1200", [](RenderJobSpec& j, RenderJobSettings&) { j.width = 1920, j.height = 1200; }, "--resolution", "1920x1200"},
        {"time limit 0", [](RenderJobSpec& j, RenderJobSettings&) { j.timeLimit = 0; }, "--time-limit", "<absent>"},
        {"time limit 90.5", [](RenderJobSpec& j, RenderJobSettings&) { j.timeLimit = 90.5; }, "--time-limit", "90.5"},
        {"upscale 1.5", [](RenderJobSpec& j, RenderJobSettings&) { j.upscaleFactor = 1.5f; }, "--upscale-factor", "1.5"},
        {"upscale -1", [](RenderJobSpec& j, RenderJobSettings&) { j.upscaleFactor = -1; }, "--upscale-factor", "<absent>"},
        {"elements 3,1,3", [](RenderJobSpec& j, RenderJobSettings&) { j.elements = {3, 1, 3, 0, 29}; }, "--elements", "diffuse,gi"},
        // Nothing the renderer knows: no option, so the next option is not taken as the list.
        {"elements 0,29", [](RenderJobSpec& j, RenderJobSettings&) { j.elements = {0, 29}; }, "--elements", "<absent>"},
        {"region", [](RenderJobSpec& j, RenderJobSettings&) { j.region = RenderRegion{0.25f, 0.1f, 0.75f, 0.6f, true}; },
         "--region", "0.25,0.1,0.75,0.6,crop"},
        {"512 in mode 2", [](RenderJobSpec& j, RenderJobSettings& s) { j.samples = 512, s.qualityLevelsMode = 2; }, "--quality-level", "medium"},
        {"512 in mode 1", [](RenderJobSpec& j, RenderJobSettings& s) { j.samples = 512, s.qualityLevelsMode = 1; }, "--quality-level", "<absent>"},
        {"500 in mode 2", [](RenderJobSpec& j, RenderJobSettings& s) { j.samples = 500, s.qualityLevelsMode = 2; }, "--quality-level", "<absent>"},
        {"streaming off", [](RenderJobSpec&, RenderJobSettings& s) { s.textureStreaming = false, s.textureBudgetMb = 64; }, "--texture-budget", "<absent>"},
        {"budget", [](RenderJobSpec&, RenderJobSettings& s) { s.textureBudgetMb = 64; }, "--texture-budget", "64"},
        {"texture size", [](RenderJobSpec&, RenderJobSettings& s) { s.maxTextureSize = 2048; }, "--max-texture-size", "2048"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Job and settings are built anew in the loop, so one case's change can't reach the next.
        RenderJobSpec job;
        job.output = "/r/out.png";
        RenderJobSettings settings;
        c.change(job, settings);
        // The four paths are the project, the stop file, the live snapshot and the sequence file.
        // With the last two empty this is a still job without live edits.
        const auto args = renderJobArguments(job, {"/t/job.pstudio", "/t/job.stop", {}, {}}, settings);
        EXPECT_EQ(optionValue(args, c.option), c.value);
        // Whatever the case, the option list stays whole: every "--x" that takes a value has one.
        EXPECT_EQ(optionValue(args, "--stop-file"), "/t/job.stop");
        // The stop file's path ends the list in all these cases, so options that come and go are
        // placed before it.
        EXPECT_EQ(args.back(), "/t/job.stop");
    }
}

// One job is turned into arguments three times: as a still with a snapshot, as a still without
// one, and as a sequence.
TEST(RenderJobArguments, StillAndSequenceJobs) {
    RenderJobSpec job;
    job.output = "/r/a b\"c\\d.png";
    job.samples = 64;
    job.width = 640, job.height = 360, job.timeLimit = 10, job.elements = {1};
    RenderJobSettings settings;
    settings.oidn = settings.lightCache = true;
    auto still = renderJobArguments(job, {"/t/job.pstudio", "/t/job.stop", "/t/job.live.json", {}}, settings);
    // The leading arguments are compared by position, not looked up by name. The output path stays
    // one raw element here, with its blank, quote and backslash untouched; quoting belongs to
    // argumentLine.
    EXPECT_EQ((std::vector<std::string>(still.begin(), still.begin() + 5)),
              (std::vector<std::string>{"--render", "/t/job.pstudio", "/r/a b\"c\\d.png", "64", "--progress"}));
    EXPECT_EQ(optionValue(still, "--live-snapshot"), "/t/job.live.json");
    EXPECT_TRUE(has(still, "--save-fallback"));
    EXPECT_TRUE(has(still, "--oidn"));

    // No snapshot written: no option.
    EXPECT_FALSE(has(renderJobArguments(job, {"/t/job.pstudio", "/t/job.stop", {}, {}}, settings), "--live-snapshot"));

    job.upscaleFactor = 2;
    // The job still has its size, time limit and elements, and the stop and snapshot paths are
    // passed too. Their options are therefore missing because a sequence file is given, not for
    // want of a value.
    const auto sequence = renderJobArguments(job, {"/t/job.pstudio", "/t/job.stop", "/t/job.live.json", "/t/seq.json"}, settings);
    EXPECT_EQ(optionValue(sequence, "--sequence"), "/t/seq.json");
    for (const char* gone : {"--resolution", "--time-limit", "--oidn", "--elements", "--region", "--save-fallback",
                             "--stop-file", "--live-snapshot"}) {
        EXPECT_FALSE(has(sequence, gone)) << gone;
    }
    // A whole factor is written without decimals: 2 gives "2", while 1.5 gives "1.5" in the cases
    // above.
    EXPECT_EQ(optionValue(sequence, "--upscale-factor"), "2");
    EXPECT_TRUE(has(sequence, "--light-cache"));
}

TEST(RenderJobArguments, TheServerLineGivesEveryArgumentBack) {
    const std::vector<std::string> cases[] = {
        {"--render", "/t/job.pstudio", "/r/a b\"c\\d.png", "64"},
        {"--render", "plain", "C:\\ends\\", "tail\\\\", "\\\"", "\"\"", "", "two  blanks", "tab\there"},
        {"--render", "a\\\\\"b", "\\\\\\", "quote\"", "\"lead", "ü ñ"},
    };
    for (const auto& args : cases) {
        const std::string line = argumentLine(args);
        // Whole lists are compared, so an argument lost, added or split fails as surely as a
        // changed character.
        EXPECT_EQ(command_line::splitArguments(line), args) << line;
        EXPECT_TRUE(fitsOnOneLine(args));
    }
    // A line feed and a carriage return are tried apart, because either one alone must rule the
    // line out.
    EXPECT_FALSE(fitsOnOneLine({"--render", "a\nb.png"}));
    EXPECT_FALSE(fitsOnOneLine({"--render", "a\rb.png"}));
}

}  // namespace
