// The client side of the export's serve-mode renders against a scripted stand-in child: a
// small Python program that plays back the lines the test gives it, writes the frames it
// reports saved and records its arguments and every request line it reads.

#include "package/export/export_renders.h"
#include "package/export/served_frames.h"
#include "support/log_capture.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <signal.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Each start takes the next plan (the last one repeats). A plan: "first", the lines up to
// and including the ready line (without one the child ends there); "writeFirst", whether job 0's output is written; "touch",
// a path created after the first lines (then the child renders on without end); "replies",
// the lines answering each request in turn (a "FRAME SAVED" one writes the requested file).
// Every frame it writes is a 4 x 4 PNG.
constexpr const char* kScriptedChild = R"(#!/usr/bin/env python3
import json, os, struct, sys, time, zlib
def chunk(kind, data): return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
FRAME = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 4, 4, 8, 2, 0, 0, 0))
         + chunk(b'IDAT', zlib.compress(b''.join(b'\x00' + b'\x80\x40\x20' * 4 for _ in range(4)))) + chunk(b'IEND', b''))
folder = os.environ['SCRIPTED_CHILD_FOLDER']
plans = json.load(open(os.path.join(folder, 'plans.json')))
n = len([f for f in os.listdir(folder) if f.startswith('start-')])
plan = plans[min(n, len(plans) - 1)]
record = {'argv': sys.argv[1:], 'pid': os.getpid(), 'requests': []}
path = os.path.join(folder, 'start-%d.json' % n)
def save():
    with open(path + '.tmp', 'w') as f: json.dump(record, f)
    os.replace(path + '.tmp', path)
save()
if plan.get('writeFirst', True): open(sys.argv[3], 'wb').write(FRAME)
for line in plan.get('first', []): sys.stdout.write(line + '\n'); sys.stdout.flush()
if 'touch' in plan:
    open(plan['touch'], 'w').close()
    while True: time.sleep(1)
if not any(l.rstrip(' \r') == 'SERVE READY' for l in plan.get('first', [])): sys.exit(1)
replies = plan.get('replies', [])
for raw in sys.stdin:
    record['requests'].append(raw)
    save()
    if raw == 'quit\n': break
    request = json.loads(raw)
    lines = replies.pop(0) if replies else ['FRAME SAVED samples=1']
    for line in lines:
        if line.startswith('FRAME SAVED'): open(request['output'], 'wb').write(FRAME)
        sys.stdout.write(line + '\n'); sys.stdout.flush()
)";

// A test writes its plans first, calls the code under test next and reads starts() last, because
// the script loads plans.json at launch and leaves its records in the same folder. The fixture's
// callbacks add to started and words and do not reset them, so a test that runs several times
// clears what it compares.
class ServedFrames : public ::testing::Test {
protected:
    void SetUp() override {
        // Some plans end the child before it is ready. With SIGPIPE ignored, writing to a pipe
        // whose reader is gone returns an error instead of killing the whole test process.
        std::signal(SIGPIPE, SIG_IGN);
        folder = test_support::freshFolder("served-frames");
        program = folder / "child.py";
        std::ofstream(program) << kScriptedChild;
        // The script is started directly through its #! line, so it needs the execute bit. The
        // temporary stream above is closed at the end of its statement, so the file is complete by
        // then.
        fs::permissions(program, fs::perms::owner_all);
        ::setenv("SCRIPTED_CHILD_FOLDER", folder.c_str(), 1);
    }
    // The variable belongs to the whole test process and would otherwise carry this test's folder
    // into later tests.
    void TearDown() override { ::unsetenv("SCRIPTED_CHILD_FOLDER"); }

    // Replaces the earlier list. The stream is a temporary that closes at the end of the
    // statement, so a child started afterwards reads a complete file.
    void plans(const Json& list) { std::ofstream(folder / "plans.json") << list.dump(); }
    // The export's renders of every camera of the project, one thumbnail each in the package
    // folder, and the cover when wanted.
    ExportRenders packageRenders(const StudioProject& project, const PlayerExportOptions& options, bool cover) {
        // The result keeps pointers to options and project, so both must outlive it; the callers
        // declare them before it in the same scope.
        ExportRenders renders;
        renders.program = program;
        renders.options = &options;
        renders.project = &project;
        // The two lists run in parallel: entry k of thumbnails is the output of entry k of
        // cameras.
        for (std::size_t k = 0; k < project.cameras.size(); ++k) {
            renders.cameras.push_back(k);
            renders.thumbnails.push_back(folder / "package" / ("camera-" + std::to_string(k) + ".png"));
        }
        renders.workFolder = folder;
        renders.packageFolder = folder / "package";
        // The script opens its output path without creating the folder, so the folder has to exist
        // before a child writes there.
        fs::create_directories(renders.packageFolder);
        renders.coverWanted = cover;
        renders.overall = [](double, const std::string&) {};
        renders.cancelled = [] { return false; };
        return renders;
    }
    // Asks for 4 samples. A time limit of 0 stands for none and is then left out of the request.
    // The .pstudio file is not created, as the script just records its path.
    ServedFrame job(const std::string& name, double timeLimit = 0) {
        return {folder / (name + ".pstudio"), folder / (name + ".png"), 4, timeLimit};
    }
    // Reads start-0.json, start-1.json and so on up to the first missing number. The script
    // renames a finished temporary file into place at each save, so a record found here is whole
    // even if its child is still running.
    std::vector<Json> starts() const {
        std::vector<Json> all;
        for (int n = 0; fs::exists(folder / ("start-" + std::to_string(n) + ".json")); ++n) {
            std::ifstream in(folder / ("start-" + std::to_string(n) + ".json"));
            all.push_back(Json::parse(in));
        }
        return all;
    }
    // Runs the jobs in the fixture's folder at 300 x 168 and returns one success flag per job, in
    // job order. Job numbers and status words are collected on the side for the test to compare.
    std::vector<bool> run(const std::vector<ServedFrame>& jobs, bool oidn = true) {
        calls.frameStart = [this](std::size_t n) { started.push_back(n); };
        calls.status = [this](const std::string& word) { words.push_back(word); };
        // A cancel check that the test set beforehand is kept; the default answers that nothing
        // was cancelled.
        if (!calls.cancelled) calls.cancelled = [] { return false; };
        return renderServedFrames(program, jobs, folder, {300, 168, true}, calls, oidn);
    }

    fs::path folder, program;
    ServeCalls calls;
    // Job indexes in the order their frames were announced.
    std::vector<std::size_t> started;
    std::vector<std::string> words;
    // Being a member, it is constructed before SetUp and captures until the fixture is destroyed,
    // so a test that loops over cases clears it before counting lines again.
    test_support::LogCapture log;
};

TEST_F(ServedFrames, EmptyListStartsNothing) {
    // The script saves its record before it does anything else with its plan, so the absence of
    // start-0.json shows that no child was launched.
    plans(Json::array({Json::object()}));
    EXPECT_TRUE(run({}).empty());
    EXPECT_TRUE(starts().empty());
    EXPECT_TRUE(started.empty());
}

TEST_F(ServedFrames, FirstFrameOnTheCommandLineTheRestAsJsonRequests) {
    plans(Json::array({{{"first", {"SERVE READY"}}}}));
    // A raw newline in a path would split the request in two, since the child reads its requests
    // line by line. JSON escaping keeps it on one line, and the quote and the backslash test the
    // same escaping.
    const ServedFrame tricky{folder / "a\\b\"c\nd.pstudio", folder / "out \"q\"\\\n.png", 7, 2.5};
    // A quote or a blank in a path on the command line stays inside its one argument.
    const ServedFrame first{folder / "first \"x\" y.pstudio", folder / "first \" --oidn.png", 4, 0};
    const std::vector<bool> done = run({first, tricky, job("third")});
    EXPECT_EQ(done, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2}));
    const std::vector<Json> all = starts();
    ASSERT_EQ(all.size(), 1u);
    // The script drops its own name from argv, so index 0 is --render, followed by project, output
    // and sample count. This is also why the script finds job 0's output at sys.argv[3].
    EXPECT_EQ(all[0]["argv"], Json({"--render", first.project.string(), first.output.string(), "4",
                                    "--serve", "--oidn", "--resolution", "300x168", "--max-texture-size", "512"}));
    const Json& requests = all[0]["requests"];
    // Three jobs give two requests plus the closing quit, because job 0 already went out on the
    // command line.
    ASSERT_EQ(requests.size(), 3u);
    // Each request is one line that reads back to the exact paths.
    const Json second = Json::parse(requests[0].get<std::string>());
    EXPECT_EQ(second, Json({{"project", tricky.project.string()}, {"output", tricky.output.string()},
                            {"samples", 7}, {"timeLimit", 2.5}}));
    // The third job has a time limit of 0, which is shown by leaving the key out rather than
    // sending a zero.
    EXPECT_EQ(Json::parse(requests[1].get<std::string>()).count("timeLimit"), 0u);
    EXPECT_EQ(requests[2], "quit\n");
}

TEST_F(ServedFrames, OneFrameSendsNoRequestAndATimeLimitTravelsOnTheCommandLine) {
    plans(Json::array({{{"first", {"SERVE READY"}}}}));
    EXPECT_EQ(run({job("only", 10)}), std::vector<bool>{true});
    const Json record = starts().at(0);
    EXPECT_EQ(record["requests"], Json({"quit\n"}));
    const std::vector<std::string> argv = record["argv"];
    // Indexes 0 to 3 hold --render, project, output and samples, so the limit starts at index 4.
    // The 10 arrives as text with six decimals.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 4, argv.begin() + 7),
              (std::vector<std::string>{"--time-limit", "10.000000", "--serve"}));
}

TEST_F(ServedFrames, ReadyLineAndStatusWords) {
    struct Case {
        std::vector<std::string> first;
        bool ready;
        std::vector<std::string> words;
    };
    // Trailing blanks or a carriage return after the ready text are accepted, a full stop is not.
    // In the last case eight lines give five words: a second RESOLUTION line in a row adds
    // nothing, but "rendering" is reported again once "denoising" has come between.
    const std::vector<Case> cases = {
        {{"SERVE READY "}, true, {}},
        {{"SERVE READY\r"}, true, {}},
        {{"SERVE READY."}, false, {}},
        {{"GPU ADAPTER x", "GPU SELECT y", "Meshes=3", "RESOLUTION 300x168", "RESOLUTION again", "OIDN on",
          "RESOLUTION 300x168", "SERVE READY"},
         true,
         {"starting the GPU", "reading the scene", "rendering", "denoising", "rendering"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first.back());
        // The picture of the previous case must not pass for this one's.
        fs::remove_all(folder / "first.png");
        // fs::remove returns false for a missing file, which ends the loop. A leftover record
        // would make the next child number itself start-1, and starts().at(0) would show the
        // earlier case.
        for (int n = 0; fs::remove(folder / ("start-" + std::to_string(n) + ".json")); ++n) {
        }
        words.clear();
        plans(Json::array({{{"first", c.first}}}));
        // The script writes first.png before it prints its lines, in the not-ready case too. A
        // file on disk is therefore not enough: without the ready line both jobs count as failed.
        EXPECT_EQ(run({job("first"), job("second")}), (std::vector<bool>{c.ready, c.ready}));
        EXPECT_EQ(words, c.words);
        // Not ready: nothing is asked of the child.
        EXPECT_EQ(starts().at(0)["requests"].size(), c.ready ? 2u : 0u);
    }
}

TEST_F(ServedFrames, AnswersSettleEachJob) {
    // Job b's answer starts with an unknown line, which is passed over until the FRAME SAVED line
    // comes. The replies stay a JSON array because their entries are not all pairs led by a
    // string; nlohmann turns a braced list of such pairs into an object.
    plans(Json::array({{{"first", {"SERVE READY"}},
                        {"replies",
                         {{"noise", "FRAME SAVED samples=4 seconds=1.5"}, {"FRAME FAILED no scene"}, {"FRAME SAVED"}}}}}));
    // The failed answer settles job c alone; the same child goes on to render d, and a bare FRAME
    // SAVED without figures is a success too.
    EXPECT_EQ(run({job("a"), job("b"), job("c"), job("d")}), (std::vector<bool>{true, true, false, true}));
    // Job a came from the command line and has no answer line, and d's answer carries no figures,
    // so b is the one job that logs a frame line, under its index 1.
    EXPECT_EQ(log.count("EXPORT FRAME "), 1u);
    EXPECT_EQ(log.count("EXPORT FRAME 1 samples=4 seconds=1.5"), 1u);
    EXPECT_EQ(log.count("EXPORT render failed: FRAME FAILED no scene"), 1u);
}

TEST_F(ServedFrames, FirstFrameFailingRetriesOnceWithoutTheDenoiser) {
    // The child reports ready but leaves no picture, so job 0 fails by its missing file. The
    // single plan repeats, which makes the second attempt fail in the same way.
    plans(Json::array({{{"first", {"SERVE READY"}}, {"writeFirst", false}}}));
    calls.cancelled = [] { return false; };
    calls.frameStart = [](std::size_t) {};
    EXPECT_EQ(renderServedFramesWithRetry(program, {job("a")}, folder, {300, 168, true}, calls), std::vector<bool>{false});
    const std::vector<Json> all = starts();
    // Two starts and no third: the retry happens once, and its failure is the final result.
    ASSERT_EQ(all.size(), 2u);
    std::vector<std::string> first = all[0]["argv"], second = all[1]["argv"];
    // With --oidn taken out, the first command line must equal the second, so the retry changes
    // nothing else.
    first.erase(std::find(first.begin(), first.end(), "--oidn"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(log.count("EXPORT renders: base frame failed, retrying without OIDN"), 1u);
}

TEST_F(ServedFrames, CancelStopsTheChildWhileItRenders) {
    const fs::path cancel = folder / "cancel";
    // The child prints one line, creates the cancel file and then sleeps without end. Cancelling
    // thus takes effect while a child is running and before it is ready.
    plans(Json::array({{{"first", {"RESOLUTION 300x168"}}, {"touch", cancel.string()}}}));
    calls.cancelled = [cancel] { return fs::exists(cancel); };
    try {
        run({job("a"), job("b")});
        FAIL() << "not cancelled";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cancelled; nothing was replaced.");
    }
    const int pid = starts().at(0)["pid"];
    // Signal 0 delivers nothing and just asks whether the process exists. A child that was killed
    // but not yet waited for would still be found, so this also shows that it was reaped.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(log.count("EXPORT renders: render process stopped (cancelled) swept_kb="), 1u);
}

// The progress texts of a pass with the cover and three thumbnails in one child.
TEST_F(ServedFrames, CoverAndThumbnailsInOneChild) {
    plans(Json::array({{{"first", {"RESOLUTION 1280x720", "TEXTURE late", "KERNEL build", "SERVE READY"}}}}));
    StudioProject project;
    for (const char* name : {"Hall", "Desk", "Window"}) {
        project.cameras.emplace_back();
        project.cameras.back().name = name;
    }
    PlayerExportOptions options;
    // Shown as "up to 5 s" in the expected text: the fraction is cut off, not rounded to 6.
    options.coverSeconds = 5.7;
    ExportRenders renders;
    renders.program = program;
    renders.options = &options;
    renders.project = &project;
    renders.cameras = {0, 1, 2};
    renders.workFolder = folder;
    renders.packageFolder = folder / "package";
    for (int k = 0; k < 3; ++k) renders.thumbnails.push_back(folder / ("thumb-" + std::to_string(k) + ".png"));
    // One flag per camera, sized before the pass; the pass sets them and the test reads them back
    // below.
    renders.rendered.assign(3, false);
    renders.coverWeight = 15.7;
    std::vector<std::string> texts;
    // Each progress text also goes to the log, so that its place relative to the timing line can
    // be checked in one list.
    renders.overall = [&](double, const std::string& text) {
        texts.push_back(text);
        log_stream::writeLine("TEXT " + text);
    };
    renders.cancelled = [] { return false; };
    runThumbnailPass(renders, false, {job("cover")}, true);
    EXPECT_EQ(texts, (std::vector<std::string>{"Cover: loading the scene", "Cover: rendering (up to 5 s)",
                                               "Cover: rendering (preparing shaders first)", "Thumbnails 1/3",
                                               "Thumbnails 2/3", "Thumbnails 3/3"}));
    const std::vector<std::string> lines = log.lines();
    // Finds the first line that starts with the prefix; rfind with position 0 can match at the
    // start of the line and nowhere else.
    const auto at = [&lines](const std::string& prefix) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(log.count("EXPORT TIMING load+cover seconds="), 1u);
    // The timing line stands directly before the first thumbnail text, so the cover's time is
    // logged before thumbnail progress begins.
    EXPECT_EQ(at("EXPORT TIMING load+cover seconds=") + 1, at("TEXT Thumbnails 1/3"));
    EXPECT_EQ(renders.rendered, (std::vector<bool>{true, true, true}));
    // The cover job writes cover.png into the work folder, while coverFile has to name the one in
    // the package folder.
    EXPECT_EQ(renders.coverFile, folder / "package" / "cover.png");
}

}  // namespace

namespace {

// The render plan: below seventeen cameras one full-size child renders the cover and the
// thumbnails; from seventeen on a thumbnail-size child and a cover child of its own.
TEST_F(ServedFrames, RenderPlanPassesAndAFailedCamera) {
    struct Case {
        std::size_t cameras;
        std::vector<std::string> resolutions;  // of each child started
        std::string renders;
    };
    // With 3 cameras the cover is job 0 and the second request is a thumbnail, leaving 2 of 3.
    // With 17 the thumbnail child runs first and loses one camera, leaving 16 of 17, and the cover
    // comes from the second child.
    const std::vector<Case> cases = {
        {3, {"1280x720"}, " passes=1 cover=ok thumbnails=2/3"},
        {17, {"300x168", "1280x720"}, " passes=2 cover=ok thumbnails=16/17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cameras);
        // The script picks its plan by counting the start records. Leftovers of the first case
        // would give the 17-camera run the second plan, in which no request fails.
        for (int n = 0; fs::remove(folder / ("start-" + std::to_string(n) + ".json")); ++n) {
        }
        log.clear();
        // The second request of the first child fails.
        plans(Json::array({{{"first", {"SERVE READY"}}, {"replies", {{"FRAME SAVED"}, {"FRAME FAILED broken camera"}}}},
                           {{"first", {"SERVE READY"}}}}));
        StudioProject project;
        for (std::size_t k = 0; k < c.cameras; ++k) {
            project.cameras.emplace_back();
            project.cameras.back().name = "Camera " + std::to_string(k);
        }
        PlayerExportOptions options;
        ExportRenders renders = packageRenders(project, options, true);
        runExportRenders(renders);
        const std::vector<Json> all = starts();
        ASSERT_EQ(all.size(), c.resolutions.size());
        for (std::size_t s = 0; s < all.size(); ++s) {
            const std::vector<std::string> argv = all[s]["argv"];
            EXPECT_EQ(*(std::find(argv.begin(), argv.end(), "--resolution") + 1), c.resolutions[s]);
            // The texture limit goes with the thumbnail size; a child that renders at the cover's
            // full size starts without it.
            EXPECT_EQ(std::count(argv.begin(), argv.end(), "--max-texture-size"), c.resolutions[s] == "300x168" ? 1 : 0);
        }
        EXPECT_EQ(log.count("EXPORT render failed: FRAME FAILED broken camera"), 1u);
        const std::string line = log.last("EXPORT TIMING renders ");
        EXPECT_NE(line.find(c.renders), std::string::npos) << line;
    }
}

}  // namespace

namespace {

// When not one picture the export asked for came out, the export fails with a sentence that
// says what failed, after the renders line, before anything is written.
TEST_F(ServedFrames, EveryRenderFailingFailsTheExport) {
    struct Case {
        std::size_t cameras;
        bool cover;
        std::string message;
    };
    // The sentence names what was asked for: the cover alone, the cover with a number of
    // thumbnails, or thumbnails alone, with the singular for one.
    const std::vector<Case> cases = {
        {0, true, "Every render of the export failed (the cover); nothing was replaced."},
        {3, true, "Every render of the export failed (the cover and 3 thumbnails); nothing was replaced."},
        {1, false, "Every render of the export failed (1 thumbnail); nothing was replaced."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        for (int n = 0; fs::remove(folder / ("start-" + std::to_string(n) + ".json")); ++n) {
        }
        log.clear();
        // Every child ends before it is ready: no frame is rendered.
        plans(Json::array({{{"first", Json::array()}, {"writeFirst", false}}}));
        StudioProject project;
        for (std::size_t k = 0; k < c.cameras; ++k) {
            project.cameras.emplace_back();
            project.cameras.back().name = "Camera " + std::to_string(k);
        }
        PlayerExportOptions options;
        ExportRenders renders = packageRenders(project, options, c.cover);
        try {
            runExportRenders(renders);
            // Unlike FAIL, this does not leave the test function, so the remaining cases still
            // run.
            ADD_FAILURE() << "the export went on";
        } catch (const std::runtime_error& error) {
            // The message is a std::string, so this compares the text and not two pointers.
            EXPECT_EQ(error.what(), c.message);
        }
        // The summary line is logged although the call throws, and it counts 0 of the cameras
        // asked for, which is 0/0 in the case without any.
        EXPECT_NE(log.last("EXPORT TIMING renders ").find(" thumbnails=0/" + std::to_string(c.cameras)), std::string::npos);
    }
}

}  // namespace
