/*
 * Checks command-line handling at three depths: single parser helpers called directly, the batch
 * option loop and its follow-up checks run through `parseBatch`, and whole commands run through
 * `runViewerCommand`. Most tests walk a table of rows and print the offending line when a row
 * fails. Several render options land in switches shared by the whole process, so `parseBatch`
 * resets them before parsing, while the switch test reads them between consecutive commands. The
 * two closing tests cover the GPU preference read from an ini file and the properties built for a
 * batch render event.
 */
#include "app/command_line.h"
#include "app/entry.h"
#include "platform/os/ini_file.h"
#include "renderer/core/render_switches.h"
#include "renderer/scene_build/texture_settings.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

// Takes the list by value, so inserting the program word at index 0 leaves the caller's table row
// untouched.
std::vector<std::string> withProgram(std::vector<std::string> args) {
    args.insert(args.begin(), "halcyte");
    return args;
}

// The five fixed words fill indices 0 to 4, so the output path sits at 3 and the first option at
// 5. `parseBatch` relies on both numbers; changing this prefix means changing them too.
std::vector<std::string> batchLine(const std::vector<std::string>& options, const std::string& output = "out.png") {
    std::vector<std::string> args = {"halcyte", "--render", "scene.pgr", output, "64"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// Runs the option loop and the checks after it, as the dispatcher does for `--render`.
struct BatchParse {
    // True only when the option loop and the checks after it both accept the line.
    bool valid = false;
    BatchOptions options;
    // Output options gathered as text, each piece led by a semicolon, for example
    // ";jpeg=80;noise=0.02".
    std::string outputText;
    // Holds only what `finishOptionChecks` writes. A line refused by the option loop leaves it
    // empty, so an empty text does not mean the line was valid.
    std::string err;
};

BatchParse parseBatch(const std::vector<std::string>& options, const std::string& output = "out.png") {
    BatchParse p;
    auto args = batchLine(options, output);
    // Options such as `--sampler` and `--texture-budget` write process-wide switches, not just
    // `BatchOptions`. Without this reset a table row would start with the values left by the row
    // before it.
    resetProcessRenderSwitches();
    p.valid = parseBatchOptions(args, 5, p.options, p.outputText);
    std::ostringstream err;
    // The later checks run only on a line the loop accepted. `&args[3]` points at the output path
    // inside the local vector, which therefore has to stay alive and unresized during the call.
    if (p.valid) p.valid = finishOptionChecks(p.options, p.outputText, &args[3], err);
    p.err = err.str();
    return p;
}

}  // namespace

TEST(CommandLine, HelpWordsAnywhereAfterTheProgram) {
    for (const char* word : {"--help", "-h", "-?", "/?", "/h", "--usage"}) {
        // The help word comes last, behind a full render line, to show that a mode word in front
        // does not hide it.
        EXPECT_TRUE(isHelpRequest(withProgram({"--render", "a", "b", "64", word}))) << word;
    }
    EXPECT_FALSE(isHelpRequest({"--help"}));  // the program path itself is not looked at
    // Help words match exactly: one dash instead of two, or capitals, is not a request for help.
    EXPECT_FALSE(isHelpRequest(withProgram({"-help", "--HELP"})));
}

TEST(CommandLine, StudioOptionsAreCheckedAndThePathMovesForward) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string result;  // the error, or the rewritten arguments joined by "|"
    };
    // On success the path always lands at index 1 and the options follow in their given order.
    // With no path an empty string holds that place, so `--offline` alone gives
    // "halcyte||--offline". `--live-capture` cannot go without a path, and the error then names
    // the first option on the line, which is `--offline` in the last row.
    const Case cases[] = {
        {{}, 0, "halcyte|"},
        {{"--offline"}, 0, "halcyte||--offline"},
        {{"--offline", "scene.pgr"}, 0, "halcyte|scene.pgr|--offline"},
        {{"--live-port=40000", "p.pstudio", "--live-capture=cap"}, 0, "halcyte|p.pstudio|--live-port=40000|--live-capture=cap"},
        {{"scene.pgr", ""}, 0, "halcyte|scene.pgr|"},
        {{"scene.pgr", "--live-port=65535"}, 0, "halcyte|scene.pgr|--live-port=65535"},
        {{"scene.pgr", "--live-port=0"}, 2, "Live Link port must be 1..65535: '--live-port=0'"},
        {{"scene.pgr", "--live-port=123456"}, 2, "Live Link port must be 1..65535: '--live-port=123456'"},
        {{"scene.pgr", "--live-port=80a"}, 2, "Live Link port must be 1..65535: '--live-port=80a'"},
        {{"-live-port=5"}, 2, "Unknown option '-live-port=5' (Halcyte options start with --)"},
        {{"scene.pgr", "--serve"}, 2, "Unknown option '--serve' (batch render options need --render <project> <output> <samples> first)"},
        {{"--serve-queue", "x"}, 2, "Unknown option '--serve-queue'"},
        {{"scene.pgr", "--live-capture="}, 2, "Option '--live-capture=' needs a value"},
        {{"--live-capture=cap"}, 2, "Missing the project or scene path (.pstudio or .pgr) for '--live-capture=cap'"},
        {{"--offline", "--live-capture=cap"}, 2, "Missing the project or scene path (.pstudio or .pgr) for '--offline'"},
    };
    for (const Case& c : cases) {
        ViewerOptionsResult r = parseViewerOptions(withProgram(c.args));
        std::string result = r.error;
        if (r.status == 0) {
            // Arguments are appended to `r.error`, so a success that also carried an error text
            // would fail the comparison below.
            for (std::size_t i = 0; i < r.arguments.size(); ++i) result += (i ? "|" : "") + r.arguments[i];
        }
        EXPECT_EQ(r.status, c.status) << c.result;
        EXPECT_EQ(result, c.result);
    }
}

TEST(CommandLine, BatchOptionLoopAcceptsAndRejects) {
    struct Case { std::vector<std::string> options; bool valid; };
    // Repeat rules differ by option: `--caustics` may be given twice, `--nrd` may not, and
    // `--upscale-factor` accepts 0 followed by 2 but refuses 2 followed by 2. Number parsing
    // differs too: "2048px" passes for `--max-texture-size`, while "10s" fails for `--time-limit`.
    // A false row may be refused by the loop or by the checks after it; the table does not tell
    // which.
    const Case cases[] = {
        {{}, true},
        {{"--nrd", "--nrd"}, false},
        {{"--nrd", "--nrd-raw"}, false},
        {{"--nrd-raw", "--nrd-raw"}, false},
        {{"--lighting-preset", "a", "--lighting-preset", "b"}, true},
        {{"--caustics", "on", "--caustics", "off"}, true},
        {{"--caustics", "ON"}, false},
        {{"--resolution", "16x16"}, true},
        {{"--resolution", "8192X8192"}, true},
        {{"--resolution", "15x16"}, false},
        {{"--resolution", "8193x100"}, false},
        {{"--resolution", "1920x1080", "--output-size", "1920x1080"}, false},
        {{"--output-size", "640x480"}, true},
        {{"--output-size", "640x480x"}, false},
        {{"--texture-budget", "63"}, false},
        {{"--texture-budget", "0", "--texture-budget", "64"}, true},
        {{"--texture-budget", "1048577"}, false},
        {{"--deep-nee", "8"}, false},
        {{"--deep-nee", "07"}, false},
        {{"--deep-nee", "7", "--deep-nee", "0"}, true},
        {{"--max-texture-size", "2048"}, true},
        {{"--max-texture-size", "2048px"}, true},  // trailing text ignored
        {{"--max-texture-size", "3000"}, false},
        {{"--max-texture-size", "512", "--max-texture-size", "512"}, false},
        {{"--texture-streaming", "on", "--texture-streaming", "off"}, true},
        {{"--texture-streaming", "auto"}, false},
        {{"--upscale-factor", "2x"}, true},
        {{"--upscale-factor", "1.2"}, false},
        {{"--upscale-factor", "4.5"}, false},
        {{"--upscale-factor", "0", "--upscale-factor", "2"}, true},
        {{"--upscale-factor", "2", "--upscale-factor", "2"}, false},
        {{"--upscale-method", "DLSS-SR", "--upscale-method", "auto"}, true},
        {{"--upscale-guide-samples", "1025"}, false},
        {{"--upscale-phases", "256"}, true},
        {{"--time-limit", "86400"}, true},
        {{"--time-limit", "0"}, false},
        {{"--time-limit", "inf"}, false},
        {{"--time-limit", "10s"}, false},
        {{"--denoiser-frame-ms", "0.05", "--nrd"}, false},
        {{"--path-depth", "9"}, false},
        {{"--path-depth", "3deep"}, true},
        {{"--post-benchmark", "abc"}, false},
        {{"--post-benchmark", "999999"}, true},
        {{"--sample-sequence-start", "1000000000"}, true},
        {{"--sample-sequence-start", "1000000001"}, false},
        {{"--sample-sequence-start", "99999999999999999999999"}, false},
        {{"--motion-reference-samples", "0"}, false},
        {{"--quality-level", "ultra"}, true},
        {{"--quality-level", "Ultra"}, false},
        {{"--performance", "3"}, false},
        {{"--sampler", "legacy"}, true},
        {{"--sampler", "halton"}, false},
        {{"--elements", "gi,zdepth"}, true},
        {{"--elements", "beauty"}, false},
        {{"--elements", "fog"}, false},
        {{"--region", "0,0,0.5,0.5,crop"}, true},
        {{"--region", "0,0,1"}, false},
        {{"--orbit", "--profile", "t.csv", "--move-tree"}, false},
        {{"--profile"}, false},  // the value is missing
        {{"--bogus"}, false},
        {{"--save-fallback", "--save-fallback", "--light-cache", "--light-cache"}, true},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& o : c.options) line += o + " ";
        EXPECT_EQ(parseBatch(c.options).valid, c.valid) << line;
    }
}

TEST(CommandLine, BatchOptionsFillTheirMembers) {
    // Expects the second `--lighting-preset` to replace the first, and the size to be split at a
    // capital X.
    BatchParse p = parseBatch({"--caustics", "medium", "--lighting-preset", "a", "--lighting-preset", "b",
                               "--resolution", "1280X720", "--elements", "Z-depth,gi", "--upscale-method", "fsr",
                               "--quality-level", "high", "--post-benchmark", "250000", "--host-frames", "",
                               "--jpeg-quality", "80", "--noise-threshold", "0.02", "--name-pattern", "<name>.<element>"},
                              "out.jpg");
    // The message is empty when the option loop itself refused the line, so a failure here without
    // text points at the loop.
    ASSERT_TRUE(p.valid) << p.err;
    EXPECT_EQ(p.options.caustics, 1);
    EXPECT_EQ(p.options.lightingPreset, "b");
    EXPECT_EQ(p.options.outputWidth, 1280u);
    EXPECT_EQ(p.options.outputHeight, 720u);
    // Elements are stored as numeric ids. The same list option takes "zdepth" in the loop table
    // and "Z-depth" here.
    EXPECT_EQ(p.options.elements, (RenderElementList{3, 8}));
    EXPECT_EQ(p.options.upscaleMethod, UpscaleMethod::Fsr);
    EXPECT_EQ(p.options.qualityLevel, 3);
    // Too large a count is lowered to 100000, not refused, which is also why the 999999 row in the
    // loop table is valid.
    EXPECT_EQ(p.options.postBenchmark, 100000);
    // The option was given with an empty value, so this flag records its presence independently of
    // the text.
    EXPECT_TRUE(p.options.hostFramesGiven);
    // Pieces follow the order of the command line, and each starts with a semicolon, the first
    // included.
    EXPECT_EQ(p.outputText, ";jpeg=80;noise=0.02;pattern=<name>.<element>");
    EXPECT_EQ(p.options.outputOptions.jpegQuality, 80);
    EXPECT_FLOAT_EQ(p.options.outputOptions.noiseThreshold, 0.02f);

    BatchParse raw = parseBatch({"--nrd-raw", "--camera-cut", "--profile", "p.csv"});
    ASSERT_TRUE(raw.valid);
    // `--nrd-raw` turns on both members by itself; the loop table refuses it after `--nrd`.
    EXPECT_TRUE(raw.options.nrd && raw.options.nrdRaw);
    // The option word itself is stored, dashes included.
    EXPECT_EQ(raw.options.cameraMotion, "--camera-cut");
}

TEST(CommandLine, OutputOptionMessages) {
    struct Case { std::vector<std::string> options; std::string output; std::string err; };
    // `--bit-depth 8` becomes a `depth` entry among the output options, so it clashes with an
    // explicit `depth=16`. The extension is compared without regard to case but quoted as typed,
    // as in ".EXR". An unknown extension passes the depth check.
    const Case cases[] = {
        {{"--output-options", "depth=16", "--bit-depth", "8"}, "out.png", "Output options: Duplicate output option: depth\n"},
        {{"--bit-depth", "32"}, "out.png", "Output options: 32-bit is not available for .png (it would be written 16-bit)\n"},
        {{"--bit-depth", "8"}, "out.EXR", "Output options: 8-bit is not available for .EXR (it would be written 16-bit)\n"},
        {{"--bit-depth", "32"}, "out.tif", ""},
        {{"--bit-depth", "16"}, "out.unknown", ""},
        {{"--jpeg-quality", "0"}, "out.jpg", "Output options: Output JPEG quality out of range\n"},
        {{"--exr-compression", "piz"}, "out.exr", "Output options: EXR compression must be none, zips or zip (PIZ / DWAA are not available)\n"},
    };
    for (const Case& c : cases) {
        BatchParse p = parseBatch(c.options, c.output);
        EXPECT_EQ(p.err, c.err);
        // Ties the two results together: a line is valid exactly when no message is expected.
        EXPECT_EQ(p.valid, c.err.empty()) << c.err;
    }
}

TEST(CommandLine, CombinationRulesKeepContradictionsApart) {
    struct Case { std::vector<std::string> options; bool valid; };
    // Many refused rows have an accepted neighbour that differs by one option, which pins the
    // refusal on the combination and not on a value. `--sample-density` fails alone and passes
    // with `--noise-threshold 0.1`; `--fsr --nrd` fails until `--performance 2` joins them. When
    // changing a rule, keep both halves of such a pair.
    const Case cases[] = {
        {{"--noise-threshold", "0.05", "--nrd"}, false},
        {{"--noise-threshold", "0.05", "--oidn"}, true},
        {{"--region", "0,0,1,1", "--upscale-factor", "2"}, false},
        {{"--sample-density"}, false},
        {{"--sample-density", "--noise-threshold", "0.1"}, true},
        {{"--upscale-factor", "2", "--aux-output", "a.pfm", "--oidn"}, false},
        {{"--upscale-factor", "2", "--sample-sequence-start", "5"}, false},
        {{"--elements", "gi", "--wavefront"}, false},
        {{"--jpeg-quality", "80", "--performance", "1"}, false},
        {{"--adaptive-min-samples", "64", "--noise-threshold", "0.1", "--texture-filtering"}, true},
        {{"--serve", "--frames", "f"}, false},
        {{"--time-limit", "5", "--emitter-diagnostics", "c.json"}, false},
        {{"--orbit"}, false},
        {{"--orbit", "--profile", "p.csv"}, true},
        {{"--nrd-capture", "cap"}, false},
        {{"--nrd-capture", "cap", "--nrd"}, true},
        {{"--nrd", "--wavefront"}, false},
        {{"--motion-reference-samples", "8", "--orbit", "--profile", "p.csv", "--frames", "f"}, true},
        {{"--motion-reference-samples", "8", "--orbit", "--profile", "p.csv"}, false},
        {{"--no-temporal-resolve"}, false},
        {{"--no-temporal-resolve", "--nrd"}, true},
        {{"--oidn", "--orbit", "--profile", "p.csv"}, false},
        {{"--fsr", "--nrd"}, false},
        {{"--fsr", "--nrd", "--performance", "2"}, true},
        {{"--aux-output", "a.pfm"}, false},
        {{"--aux-output", "a.pfm", "--oidn"}, true},
        {{"--instance-transforms", "t.json", "--verify-post"}, false},
        {{"--verify-instance-transforms"}, false},
        {{"--verify-instance-transforms", "--instance-transforms", "t.json"}, true},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& o : c.options) line += o + " ";
        EXPECT_EQ(parseBatch(c.options).valid, c.valid) << line;
    }
}

TEST(CommandLine, UpscaleFactorsAndQualityWords) {
    struct Case { const char* text; bool ok; float factor; };
    // Accepted factors are 0 or a value from 1.25 to 4, with at most one trailing x of either
    // case. The rows 1.2 and 4.01 sit just outside those ends.
    const Case cases[] = {
        {"2x", true, 2.0f}, {"1.25X", true, 1.25f}, {"4", true, 4.0f}, {"0", true, 0.0f}, {"0x", true, 0.0f},
        {"1.2", false, 0}, {"4.01", false, 0}, {"x", false, 0}, {"2xx", false, 0}, {"nan", false, 0}, {"", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects -1, so a parser that reports success without writing the factor is
        // caught.
        float factor = -1.0f;
        EXPECT_EQ(parseUpscaleFactor(c.text, factor), c.ok) << c.text;
        if (c.ok) {
            // Exact comparison works because 0, 1.25, 2 and 4 have exact binary float values.
            EXPECT_EQ(factor, c.factor) << c.text;
        }
    }
    EXPECT_EQ(parseQualityLevelWord("medium"), 2);
    EXPECT_EQ(parseQualityLevelWord("custom"), 0);
}

// Every `--render` starts from the process's own render switches, so a job run after
// another in the same process (queue server, scripting command line) renders alike.
TEST(CommandLine, RenderSwitchesResetAtEveryRender) {
    // Builds an argument array like the one `main` receives: the pointers lead into the lambda's
    // own writable copies, and a null entry ends the array without being counted. The status is 1
    // when the scene cannot be rendered and 2 when the line is invalid.
    auto run = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return runViewerCommand(static_cast<int>(args.size()), argv.data());
    };
    // A scene that cannot be opened is enough here, because the switches are already set when the
    // render gives up.
    std::string missing = test_support::freshFolder("switch-reset") + "/missing.pgr";
    EXPECT_EQ(run(batchLine({"--sampler", "legacy", "--deep-nee", "5", "--max-texture-size", "1024",
                             "--texture-budget", "256", "--texture-streaming", "off"})),
              1);
    EXPECT_EQ(samplerMode(), 0);
    EXPECT_EQ(deepNeeLevel(), 5u);
    EXPECT_EQ(currentMaxTextureSize(), 1024u);
    // The option counts in units of 1048576 bytes, so 256 becomes 268435456 bytes.
    EXPECT_EQ(textureBudgetBytes(), 256u * 1048576u);
    // "off" is stored as 1, because 0 stands for the state before any choice, as the second run
    // shows.
    EXPECT_EQ(textureStreamingMode(), 1);

    EXPECT_EQ(run({"halcyte", "--render", missing, "out.png", "64"}), 1);
    EXPECT_EQ(samplerMode(), 1);
    // Compared with the process's own starting level, so the test assumes no fixed number for it.
    EXPECT_EQ(deepNeeLevel(), initialDeepNeeLevel());
    EXPECT_EQ(currentMaxTextureSize(), 0u);
    EXPECT_EQ(textureBudgetBytes(), 0u);
    EXPECT_EQ(textureStreamingMode(), 0);

    // An invalid line still starts from the defaults: nothing of the earlier job survives.
    run(batchLine({"--max-texture-size", "4096"}));
    EXPECT_EQ(run(batchLine({"--bogus"})), 2);
    EXPECT_EQ(currentMaxTextureSize(), 0u);
}

TEST(Entry, GpuPreferenceFromViewerIni) {
    std::filesystem::path folder = test_support::freshFolder("viewer-ini");
    std::filesystem::path ini = folder / "viewer.ini";
    EXPECT_FALSE(readGpuPreference(ini).has_value());  // no file: preference stays unset
    // Writing an unrelated key brings the file into being. From then on a missing `gpu` key reads
    // as "auto", which differs from the unset result for a missing file.
    ASSERT_TRUE(ini_file::writeString(ini, "viewer", "theme", std::string_view("dark")));
    EXPECT_EQ(readGpuPreference(ini), "auto");
    // Section and key are written in other capitals than before, yet the value is found, so their
    // case does not matter.
    ASSERT_TRUE(ini_file::writeString(ini, "Viewer", "GPU", std::string_view("NVIDIA RTX 4090")));
    EXPECT_EQ(readGpuPreference(ini), "NVIDIA RTX 4090");
    ASSERT_TRUE(ini_file::writeString(ini, "viewer", "gpu", std::string(600, 'g')));
    // A long value is cut, not refused: 511 of the 600 characters remain.
    EXPECT_EQ(readGpuPreference(ini)->size(), 511u);
    // A folder that bears an ini name counts as no file, so the preference stays unset and does
    // not become "auto".
    std::filesystem::create_directories(folder / "folder.ini");
    EXPECT_FALSE(readGpuPreference(folder / "folder.ini").has_value());
}

TEST(Entry, RenderUsageEventProperties) {
    struct Case { int code; double seconds; bool queue, progress; const char* origin; const char* result; const char* secs; };
    // The origin follows from the two flags: neither gives "cli", progress alone gives "host",
    // both give "studio". Any code but 0 in these rows, negative included, reads "failed". Seconds
    // are rounded to one decimal; 0.05 becomes "0.1" because the nearest double lies slightly
    // above 0.05.
    const Case cases[] = {
        {0, 12.34, false, false, "cli", "ok", "12.3"},
        {1, 0.05, false, true, "host", "failed", "0.1"},
        {-3, 2.0, true, true, "studio", "failed", "2.0"},
    };
    for (const Case& c : cases) {
        auto props = batchRenderEventProperties(c.code, c.seconds, c.queue, c.progress);
        // Stops the test on a wrong count, since the lines below index all five entries and depend
        // on their order.
        ASSERT_EQ(props.size(), 5u);
        EXPECT_EQ(props[0], (std::pair<std::string, std::string>{"mode", "batch"}));
        EXPECT_EQ(props[1].second, c.origin);
        EXPECT_EQ(props[2].second, c.result);
        EXPECT_EQ(props[3].second, c.secs);
        EXPECT_EQ(props[4].second, std::to_string(c.code));
    }
}
