// `render`: the batch mode's argument list through a recording mode dispatch, every
// failure path, what `saved` means, and the real batch render of the sample room.
#include "cli_test_support.h"

#include "cli/cli_main.h"
#include "cli/cli_json.h"
#include "storage/process_temp_folder.h"
#include "support/forked_child.h"
#include "support/peer_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {

using cli_test::readFile;
using cli_test::writeFile;
using nlohmann::json;

// What the recording dispatch saw: the argument list, and whether the project it was
// handed existed during the call.
struct Recorded {
    // runRender replaces this with the child's exit code, so -1 means no run filled the struct.
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<std::string> args;  // after the program's path
    // Has to be noted during the call, because a temporary copy of the project is already deleted
    // when the child has ended.
    bool projectExisted = false;
    // Stays empty when the command fails before it reaches the batch mode.
    std::string scratchFolder;
};

// What the stand-in for the batch mode does to the output file.
enum class Writes { nothing, newFile };

// Runs the command line in a forked child, with a lambda standing in for the batch mode. The
// child's memory is lost when it ends, so the lambda writes what it saw to a file and the parent
// reads it back; exit code, standard output and standard error come from the fork helper.
Recorded runRender(const std::vector<std::string>& words, int modeExit = 0, Writes writes = Writes::nothing) {
    // The forked child shares this process's temp folder, which goes when this process ends.
    storage::createProcessTempFolder();
    // Cases that expect no call to the batch mode rely on this folder holding no args.txt from an
    // earlier runRender.
    const std::string folder = test_support::freshFolder("render-record");
    const std::string record = folder + "/args.txt";
    const test_support::ForkedResult r = test_support::runForked([&] {
        std::vector<std::string> argvWords = {"halcyte", "cli", "render"};
        argvWords.insert(argvWords.end(), words.begin(), words.end());
        // These pointers lead into the strings of argvWords, so that vector must be complete
        // before the loop and stay unchanged until the run returns.
        std::vector<char*> argv;
        for (std::string& w : argvWords) argv.push_back(w.data());
        // argv ends with a null pointer as it does for main; argc is taken from argvWords and does
        // not count it.
        argv.push_back(nullptr);
        return cli_main::run(static_cast<int>(argvWords.size()), argv.data(), [&](int argc, char** nested) {
            std::string lines;
            // One argument per line, from index 1 to skip the program's path. An argument with a
            // space such as "x y" survives, but one with a line break would be split in two.
            for (int i = 1; i < argc; ++i) lines += std::string(nested[i]) + "\n";
            // Index 2 is the project and index 3 the output, after the program's path and
            // "--render". The parent reads this line and the next by their place at the end, so
            // nothing may be written after them.
            lines += std::filesystem::exists(nested[2]) ? "exists\n" : "missing\n";
            lines += cli_main::renderScratchFolder().string() + "\n";
            writeFile(record, lines);
            if (writes == Writes::newFile) writeFile(nested[3], "picture");
            // A marker on standard output: the tests expect to find it on standard error, which
            // shows that the command redirects the mode's output.
            std::cout << "BATCH PROGRESS\n";
            return modeExit;
        });
    });
    Recorded result{r.exitCode, r.out, r.err, {}, false, {}};
    std::vector<std::string> lines = cli_protocol::splitList(readFile(record), '\n');
    // Counts from the end, since the number of arguments varies: of "--render", project, output,
    // "256", "exists", folder, the last two are split off and four remain as args. Without a call
    // there are too few lines, and args stays empty, which the failure test reads as "not called".
    if (lines.size() >= 2) {
        result.scratchFolder = lines.back();
        result.projectExisted = lines[lines.size() - 2] == "exists";
        result.args.assign(lines.begin(), lines.end() - 2);
    }
    return result;
}

// Hall carries an output size and Plain leaves it at the bookmark's defaults, so a render through
// Hall gets a --resolution and one through Plain gets none. The "no camera named" message lists
// both in this order.
StudioProject hallProject() {
    StudioProject p;
    CameraBookmark hall;
    hall.name = "Hall";
    hall.fieldOfView = 50.0f;
    hall.outputWidth = 1600;
    hall.outputHeight = 900;
    CameraBookmark plain;
    plain.name = "Plain";
    p.cameras = {hall, plain};
    return p;
}

TEST(CliRender, ArgumentListsOfTheBatchMode) {
    const cli_test::ProjectFixture f = cli_test::writeProject("render-args", hallProject());
    const std::string project = f.project.string();
    // The cases pass the relative "out.png", and the batch mode must receive it resolved against
    // the current folder, which the forked child inherits.
    const std::string out = (std::filesystem::current_path() / "out.png").string();
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> tail;  // after "--render", the project and the output
        bool temporary;                 // the project is the scratch copy
    };
    // Without --samples the count is 256, and "lots" is handed on unchecked. A size of 0 by 0 adds
    // no --resolution. Camera names match regardless of case, and a typed size wins over the
    // camera's: "hall" with 1280 and 720 gives 1280x720, not 1600x900. The last case shows options
    // leaving in a fixed order, not the typed one; words after "--" follow at the end.
    const Case cases[] = {
        {{project, "out.png"}, {"256"}, false},
        {{project, "out.png", "--samples", "1024"}, {"1024"}, false},
        {{project, "out.png", "--samples", "lots"}, {"lots"}, false},
        {{project, "out.png", "--width", "0", "--height", "0"}, {"256"}, false},
        {{project, "out.png", "--camera", "Hall"}, {"256", "--resolution", "1600x900"}, true},
        {{project, "out.png", "--camera", "hall", "--width", "1280", "--height", "720", "--oidn", "--", "--extra", "x y"},
         {"256", "--resolution", "1280x720", "--oidn", "--extra", "x y"},
         true},
        {{project, "out.png", "--camera", "Plain"}, {"256"}, true},
        {{project, "out.png", "--nrd", "--sampler", "sobol", "--time-limit", "30", "--quality-level", "2", "--oidn"},
         {"256", "--quality-level", "2", "--time-limit", "30", "--sampler", "sobol", "--oidn", "--nrd"},
         false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        // Goes in front because one case contains "--", and words behind that are passed on to the
        // batch mode.
        words.insert(words.begin(), "--json");
        const Recorded r = runRender(words);
        const std::string label = cli_test::joined(words);
        ASSERT_EQ(r.exitCode, 0) << label << r.err;
        // Stops the test here on a short list, since the lines below index up to 2 and build a
        // range from begin() + 3.
        ASSERT_GE(r.args.size(), 3u) << label;
        EXPECT_EQ(r.args[0], "--render") << label;
        EXPECT_EQ(r.args[2], out) << label;
        EXPECT_EQ(std::vector<std::string>(r.args.begin() + 3, r.args.end()), c.tail) << label;
        EXPECT_TRUE(r.projectExisted) << label;
        if (c.temporary) {
            EXPECT_EQ(r.args[1], r.scratchFolder + "/render.pstudio") << label;
            EXPECT_NE(r.scratchFolder.find("halcyte-cli-"), std::string::npos) << label;
            // rfind with position 0 only matches at the start, so this rejects a scratch folder
            // placed directly in /tmp while allowing one deeper down.
            EXPECT_NE(r.scratchFolder.rfind("/tmp/halcyte-cli-", 0), 0u) << label;
            EXPECT_FALSE(std::filesystem::exists(r.scratchFolder)) << label;
        } else {
            EXPECT_EQ(r.args[1], project) << label;
        }
        // The batch mode's console output stays off the answer's stream.
        EXPECT_EQ(r.out, "{\"ok\":true,\"result\":{\"output\":\"" + out + "\",\"saved\":false,\"exitCode\":0}}\n")
            << label;
        EXPECT_EQ(r.err, "BATCH PROGRESS\n") << label;
    }
}

TEST(CliRender, FailuresAndTheBatchModesExitCode) {
    const cli_test::ProjectFixture f = cli_test::writeProject("render-fail", hallProject());
    const std::string project = f.project.string();
    struct Case {
        std::vector<std::string> words;
        int modeExit;
        // Exit code of the whole command, as opposed to modeExit, which the recording mode
        // returns.
        int exit;
        std::string code;
        std::string message;
        bool ran;  // the batch mode was called
    };
    // The first four fail before the batch mode is called, so their modeExit is never used. In the
    // last, the system keeps only the low eight bits of an exit status, so -2 arrives as 254 while
    // the message still says -2.
    const Case cases[] = {
        {{project, "o.png", "--width", "1280"}, 0, 2, "bad_args", "give both --width and --height", false},
        {{project, "o.png", "--height", "720", "--camera", "Hall"}, 0, 2, "bad_args", "give both --width and --height", false},
        {{project, "o.png", "--width", "8", "--height", "8"}, 0, 2, "bad_args",
         "width must be 16..8192 (0 = 1920x1080 default)", false},
        {{project, "o.png", "--camera", "Nope"}, 0, 1, "not_found", "no camera named 'Nope' (cameras: Hall, Plain)", false},
        {{project, "o.png"}, 3, 3, "failed", "the render ended with exit code 3", true},
        {{project, "o.png", "--camera", "Hall"}, -2, -2 & 0xff, "failed", "the render ended with exit code -2", true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        words.push_back("--json");
        const Recorded r = runRender(words, c.modeExit);
        const std::string label = cli_test::joined(words);
        EXPECT_EQ(r.exitCode, c.exit) << label;
        EXPECT_EQ(r.out, cli_protocol::errorAnswer(c.code, c.message) + "\n") << label;
        EXPECT_NE(r.err.find("Halcyte cli: " + c.message + "\n"), std::string::npos) << label;
        EXPECT_EQ(!r.args.empty(), c.ran) << label;
        // Checks that the scratch folder is removed after a failed render too.
        if (!r.scratchFolder.empty()) {
            EXPECT_FALSE(std::filesystem::exists(r.scratchFolder)) << label;
        }
    }
}

// `saved` tells whether this render left the file: an image an earlier run left at the
// output path does not count.
TEST(CliRender, SavedOnlyForAFileThisRenderWrote) {
    const cli_test::ProjectFixture f = cli_test::writeProject("render-saved", hallProject());
    const std::string folder = test_support::freshFolder("render-saved-out");
    const std::string earlier = folder + "/earlier.png";
    writeFile(earlier, "old picture");
    struct Case {
        std::string output;
        Writes writes;
        bool saved;
    };
    // The order matters for earlier.png: it must still hold the old picture when the second case
    // runs, and the third then overwrites it.
    const Case cases[] = {
        {folder + "/new.png", Writes::newFile, true},
        {earlier, Writes::nothing, false},
        {earlier, Writes::newFile, true},
        {folder + "/none.png", Writes::nothing, false},
    };
    for (const Case& c : cases) {
        const Recorded r = runRender({f.project.string(), c.output, "--json"}, 0, c.writes);
        EXPECT_EQ(r.exitCode, 0) << c.output;
        EXPECT_EQ(json::parse(r.out)["result"]["saved"], c.saved) << c.output;
    }
}

// Goes up from the binary's folder to its parent, so /a/build/halcyte leads to
// /a/fixtures/interior/interior.pstudio.
std::filesystem::path sampleProject() {
    return std::filesystem::path(test_support::halcyteBinary()).parent_path().parent_path() / "fixtures" / "interior" /
           "interior.pstudio";
}

// The real batch render in the command line's process: one answer line on standard
// output, the progress on standard error, and a picture Pillow reads; with a saved
// camera, through the temporary copy of the project.
TEST(CliRender, RendersTheSampleRoom) {
    ASSERT_TRUE(std::filesystem::exists(sampleProject())) << sampleProject();
    const std::string folder = test_support::freshFolder("render-sample");
    StudioProject room = storage::loadStudioProject(sampleProject());
    CameraBookmark corner;
    corner.name = "Corner";
    corner.camera = room.camera;
    corner.fieldOfView = 60.0f;
    corner.outputWidth = 64;
    corner.outputHeight = 48;
    // The bookmark reuses the room's own view and brings the 64 by 48 size, so the camera case
    // needs no --width or --height and still passes the same picture check.
    room.cameras.push_back(corner);
    const std::string cameraProject = folder + "/room.pstudio";
    storage::writeStudioProjectFile(cameraProject, room);

    const std::vector<std::string> size = {"--width", "64", "--height", "48"};
    struct Case {
        std::string project;
        std::vector<std::string> options;
        bool json;
    };
    const Case cases[] = {
        {sampleProject().string(), size, true},
        {sampleProject().string(), {"--width", "64", "--height", "48", "--oidn"}, true},
        {cameraProject, {"--camera", "Corner"}, true},
        {sampleProject().string(), size, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A separate path for each case, so that no picture left by an earlier one can satisfy the
        // checks.
        const std::string out = folder + "/room-" + std::to_string(index++) + ".png";
        std::vector<std::string> words = {"render", c.project, out, "--samples", "4"};
        if (c.json) words.push_back("--json");
        words.insert(words.end(), c.options.begin(), c.options.end());
        const cli_test::CliRun r = cli_test::runCli(words);
        ASSERT_EQ(r.exitCode, 0) << cli_test::joined(words) << r.err;
        // Standard output holds the answer alone in both modes; the renderer's lines go to
        // standard error.
        if (c.json) {
            EXPECT_EQ(r.out, "{\"ok\":true,\"result\":{\"output\":\"" + out + "\",\"saved\":true,\"exitCode\":0}}\n");
        } else {
            // Without --json the output is still JSON, but only the inner result, with no "ok"
            // around it. Python prints the parsed true as "True".
            const std::string parsed = peers::python(
                "import json, sys\nanswer = json.loads(sys.argv[1])\nprint(answer['output'], answer['saved'])\n",
                {r.out});
            EXPECT_EQ(parsed, out + " True\n") << r.out;
        }
        EXPECT_NE(r.err.find("SAVED "), std::string::npos) << r.err;
        const std::string probe = peers::python(
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
            "print(im.size[0], im.size[1], len(set(im.getdata())) > 1)\n",
            {out});
        // The last value is true when the picture has more than one colour, so a blank image of
        // the right size fails.
        EXPECT_EQ(probe, "64 48 True\n") << cli_test::joined(words);
    }
}

// A render the batch mode refuses answers with the sentence that names the fault, not only
// its exit code.
TEST(CliRender, ARefusedRenderSaysWhy) {
    const std::string out = test_support::freshFolder("render-refused") + "/room.png";
    const std::string why =
        "the render ended with exit code 2: Invalid value 'insane' for --quality-level (expected low, medium, high or "
        "ultra)";
    // Without --json a failure leaves standard output empty and puts the sentence on standard
    // error.
    const cli_test::CliRun text =
        cli_test::runCli({"render", sampleProject().string(), out, "--quality-level", "insane"});
    EXPECT_EQ(text.exitCode, 2);
    EXPECT_EQ(text.out, "");
    EXPECT_NE(text.err.find("Halcyte cli: " + why + "\n"), std::string::npos) << text.err;
    // Behind "--" the size skips the command's own --width and --height check and is refused by
    // the batch mode itself. --json has to stand before the "--" to be read by the command.
    const cli_test::CliRun json =
        cli_test::runCli({"render", sampleProject().string(), out, "--json", "--", "--resolution", "0x0"});
    EXPECT_EQ(json.exitCode, 2);
    EXPECT_EQ(cli_test::answer(json)["error"]["message"],
              "the render ended with exit code 2: Invalid value '0x0' for --resolution (expected WxH, each side 16 to "
              "8192)");
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
