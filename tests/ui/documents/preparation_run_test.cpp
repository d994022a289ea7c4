#include "ui/documents/background_preparation.h"
#include "ui/documents/document_services.h"
#include "ui/documents/preparation_dialog.h"
#include "ui/documents/preparation_run.h"

#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "support/log_capture.h"
#include "support/peer_tools.h"
#include "support/process_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using documents::PreparationRun;

namespace {

// --- the line protocol --------------------------------------------------------------------

TEST(PreparationLines, EachKindOfLine) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;  // fed one after another, each applied
        std::string stage;
        double progress;
        bool reused;
        std::string prepared, folder, failure, preview;
        std::string leftOver;
    };
    const std::string p = "HALCYTE_PREPARE ";
    const Case cases[] = {
        {"progress over 1 shows all", {p + R"({"stage": "geometry", "progress": 1.7, "elapsed": 2})" "\n"}, "geometry", 1.0,
         false, "", "", "", "", ""},
        {"negative progress shows none", {p + R"({"progress": 0.4})" "\n", p + R"({"progress": -0.2})" "\n"}, "checking",
         0.0, false, "", "", "", "", ""},
        {"a value that is no number keeps the last",
         {p + R"({"progress": 0.4})" "\n", p + R"({"progress": "soon", "stage": ""})" "\n", p + R"({"progress": abc})" "\n"},
         "checking", 0.4, false, "", "", "", "", ""},
        {"reused once stays", {p + R"({"reused": true, "progress": 0.2})" "\n", p + R"({"progress": 0.5})" "\n"}, "checking",
         0.5, true, "", "", "", "", ""},
        {"reused must be exactly true", {p + R"({"reused": false})" "\n", p + R"({"reused": truex})" "\n"}, "checking",
         0.0, false, "", "", "", "", ""},
        {"CRLF and trailing blanks go, leading blanks stay", {"HALCYTE_PREPARED  /c/p.pstudio  \r\n"}, "checking", 0.0,
         false, " /c/p.pstudio", "", "", "", ""},
        {"a later line replaces an earlier one", {"HALCYTE_PREPARE_FOLDER /a\nHALCYTE_PREPARE_FOLDER /b\n"}, "checking",
         0.0, false, "", "/b", "", "", ""},
        {"lines split across reads", {"HALCYTE_PREPARE_FAI", "LED The scene is not a vrscene.\nHALCYTE_PREPARE_PREVIEW /x/pre", "view.pstudio\n"},
         "checking", 0.0, false, "", "", "The scene is not a vrscene.", "/x/preview.pstudio", ""},
        {"a last line without a feed is not applied", {"HALCYTE_PREPARED /c/p.pstudio"}, "checking", 0.0, false, "", "",
         "", "", "HALCYTE_PREPARED /c/p.pstudio"},
        {"unknown lines and prefixes without their blank are ignored",
         {"HALCYTE_PREPAREDX /no\nnoise\nHALCYTE_PREPARE\n" + p + R"({"stage": "lights"})" "\n"}, "lights", 0.0, false,
         "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreparationRun run;
        for (const std::string& chunk : c.chunks) {
            run.lineBuffer += chunk;
            run.pumpOutput();  // a run without a pipe: only the buffer
        }
        EXPECT_EQ(run.stage, c.stage);
        EXPECT_DOUBLE_EQ(run.progress, c.progress);
        EXPECT_EQ(run.reused, c.reused);
        EXPECT_EQ(run.preparedProject, fs::path(c.prepared));
        EXPECT_EQ(run.folder, fs::path(c.folder));
        EXPECT_EQ(run.failure, c.failure);
        EXPECT_EQ(run.previewProject, fs::path(c.preview));
        EXPECT_EQ(run.lineBuffer, c.leftOver);
    }
}

TEST(PreparationLines, JsonFieldsAndStageTexts) {
    const std::string line = R"({"stage": "geometry", "progress":0.25, "open": "x, "last": 12})";
    EXPECT_EQ(documents::jsonFieldText(line, "stage"), "geometry");
    EXPECT_EQ(documents::jsonFieldText(line, "progress"), "0.25");
    EXPECT_EQ(documents::jsonFieldText(line, "last"), "12");
    EXPECT_EQ(documents::jsonFieldText(line, "missing"), "");
    EXPECT_EQ(documents::jsonFieldText(R"({"a": "unclosed)", "a"), "");
    EXPECT_EQ(documents::jsonFieldText(R"({"a": 1 )", "a"), "1 ");
    EXPECT_EQ(documents::stageDisplayText("bindings"), "Finishing");
    EXPECT_EQ(documents::stageDisplayText("camera"), "Finishing");
    EXPECT_EQ(documents::stageDisplayText("complete"), "Opening the scene");
    EXPECT_EQ(documents::stageDisplayText("Geometry"), "Preparing");
}

// --- runs of the stand-in converter -------------------------------------------------------

std::atomic<std::uint64_t> g_clockOffset{0};
std::uint64_t steadyMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Calls `step` every 10 ms with the progress dialog while it runs.
std::function<void(wl::WindowHandle, PreparationRun&)> g_step;
wl::WindowHandle g_dialog = 0;
wl::HookHandle g_hook = 0;

void stepTimer(wl::WindowHandle dialog, std::uint32_t, std::uintptr_t, std::uint32_t) {
    auto* run = reinterpret_cast<PreparationRun*>(wl::getWindowLong(dialog, wl::DWLP_USER));
    if (run && g_step) g_step(dialog, *run);
}

std::intptr_t watchCreation(int code, std::uintptr_t wParam, std::intptr_t lParam) {
    if (code == wl::HCBT_CREATEWND && !g_dialog) {
        g_dialog = static_cast<wl::WindowHandle>(wParam);
        wl::setTimer(g_dialog, 777, 10, stepTimer);
    }
    return wl::callNextHook(g_hook, code, wParam, lParam);
}


bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> g_reported;  // text, caption + file name

class StandinRuns : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("prepare-runs-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "cache");
        ::setenv("HALCYTE_SCENE_CACHE", (root / "cache").c_str(), 1);
        helper.interpreter = peers::resolve("python3");
        helper.script = fs::path(HALCYTE_SOURCE_DIR) / "tests" / "support" / "prepare_standin.py";
        helper.found = true;
        g_clockOffset = 0;
        wl::setClock([] { return steadyMs() + g_clockOffset.load(); });
        g_dialog = 0;
        g_step = nullptr;
        g_hook = wl::setWindowsHook(wl::WH_CBT, watchCreation, wl::currentThreadId());
        g_reported.clear();
        documents::DocumentHooks hooks;
        hooks.reportError = [](wl::WindowHandle, const std::string& text, const std::string& caption,
                               const std::string& file, bool) { g_reported.emplace_back(text, caption + "|" + file); };
        documents::setDocumentHooks(hooks);
    }
    void TearDown() override {
        documents::endBackgroundPreparations();
        wl::unhookWindowsHook(g_hook);
        wl::setClock(nullptr);
        documents::setDocumentHooks({});
        ::unsetenv("HALCYTE_SCENE_CACHE");
        g_step = nullptr;
        fs::remove_all(root);
    }
    fs::path scene(const std::string& name, const nlohmann::json& plan) {
        nlohmann::json p = plan;
        p["name"] = name;
        const fs::path file = root / (name + ".vrscene");
        std::ofstream(file) << p.dump();
        return file;
    }
    std::optional<fs::path> run(const fs::path& scenePath) {
        g_dialog = 0;
        reused = cancelled = true;
        return documents::prepareVrsceneWith(helper, scenePath, 0, reused, cancelled);
    }
    int grandchild(const std::string& name) {
        int pid = 0;
        waitFor([&] { return fs::exists(root / "cache" / (name + ".grandchild")); });
        std::ifstream(root / "cache" / (name + ".grandchild")) >> pid;
        return pid;
    }

    fs::path root;
    os_process::HelperScript helper;
    bool reused = false, cancelled = false;
    test_support::LogCapture log;
};

// Paths travel as separate arguments: a quote, blanks and a trailing backslash arrive as
// they are, and the helper runs in its own folder.
TEST_F(StandinRuns, PreparedProjectAndItsArguments) {
    const fs::path odd = root / "my \"house\" \\";
    fs::create_directories(odd);
    const fs::path cacheRoot = root / "cache" / "end\\";
    ::setenv("HALCYTE_SCENE_CACHE", cacheRoot.c_str(), 1);
    const fs::path file = odd / "house.vrscene";
    std::ofstream(file) << R"({"name": "argv", "argv": true, "raw": ["HALCYTE_PREPARE {\"reused\": true}\r\n"]})";
    const auto result = run(file);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, cacheRoot / "argv" / "project.pstudio");
    EXPECT_TRUE(reused);
    EXPECT_FALSE(cancelled);
    nlohmann::json seen;
    std::ifstream(cacheRoot / "argv" / "argv.json") >> seen;
    const std::vector<std::string> expected = {helper.script.string(), file.string(), "--cache-root", cacheRoot.string(),
                                               "--viewer-pid", std::to_string(::getpid())};
    EXPECT_EQ(seen["argv"].get<std::vector<std::string>>(), expected);
    EXPECT_EQ(seen["cwd"].get<std::string>(), helper.script.parent_path().string());
    EXPECT_EQ(log.last("OPEN VRSCENE START ").rfind("OPEN VRSCENE START " + helper.interpreter.string() + " -B ", 0), 0U);
    EXPECT_NE(log.last("OPEN VRSCENE OK code=0 reused=1 ms="), "");
}

// The helper's end ends the dialog by itself: with the layer clock standing still no tick
// ever comes due, and the run still finishes. (Should it not within 20 s, the clock moves on,
// so that a tick ends the run and the test fails rather than hangs.)
TEST_F(StandinRuns, TheHelpersEndWakesTheDialogWithoutATick) {
    static std::atomic<bool> ticked{false};
    static std::atomic<std::uint64_t> frozen{0};
    ticked = false;
    frozen = steadyMs();
    wl::setClock([] { return frozen.load(); });
    std::atomic<bool> finished{false};
    std::thread guard([&] {
        if (!waitFor([&] { return finished.load(); }, std::chrono::seconds(20)) && !finished) {
            ticked = true;
            frozen += 60000;
        }
    });
    const auto result = run(scene("quick", {}));
    finished = true;
    guard.join();
    EXPECT_FALSE(ticked) << "the run ended only at a tick of the dialog's timer";
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, root / "cache" / "quick" / "project.pstudio");
    EXPECT_NE(log.last("OPEN VRSCENE OK code=0 reused=0 "), "");
}

// A run started early is the one the open takes over, started once; an early run of another
// export ends unread and the open starts its own.
TEST_F(StandinRuns, AnEarlyRunIsTakenOverByTheOpenOfItsExport) {
    const fs::path early = scene("early", {{"argv", true}});
    documents::startPreparationEarlyWith(helper, early);
    EXPECT_EQ(log.count("OPEN VRSCENE START "), 1U);
    const auto taken = run(early);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, root / "cache" / "early" / "project.pstudio");
    EXPECT_EQ(log.count("OPEN VRSCENE START "), 1U);
    EXPECT_EQ(log.count("OPEN VRSCENE OK code=0 "), 1U);

    const fs::path other = scene("other", {{"seconds", 30}});
    documents::startPreparationEarlyWith(helper, other);
    const auto opened = run(scene("mine", {}));
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, root / "cache" / "mine" / "project.pstudio");
    EXPECT_EQ(log.count("OPEN VRSCENE START "), 3U);
    EXPECT_EQ(log.count("OPEN VRSCENE OK code=0 "), 2U);
    // A missing export starts nothing.
    documents::startPreparationEarlyWith(helper, root / "missing.vrscene");
    EXPECT_EQ(log.count("OPEN VRSCENE START "), 3U);
}

TEST_F(StandinRuns, FailuresAreReportedInTheOpenErrorBox) {
    EXPECT_FALSE(run(scene("bad", {{"fail", "The file is not a vrscene (unexpected token)."}, {"exit", 2}})));
    EXPECT_FALSE(cancelled);
    EXPECT_NE(log.last("OPEN VRSCENE FAILED code=2 reused=0"), "");
    EXPECT_FALSE(run(scene("silent", {{"raw", nlohmann::json::array({"HALCYTE_PREPARED /lost"})}, {"no_end", true}})));
    ASSERT_EQ(g_reported.size(), 2U);
    EXPECT_EQ(g_reported[0].first, "The file is not a vrscene (unexpected token).");
    EXPECT_EQ(g_reported[0].second, "Open scene|bad.vrscene");
    // Exit 0 without a prepared line (the one it printed had no line feed) is a failure.
    EXPECT_EQ(g_reported[1].first, "The scene could not be prepared.");
    EXPECT_NE(log.last("OPEN VRSCENE FAILED code=0 reused=0"), "");
}

TEST_F(StandinRuns, CancelAfterTheFolderLineAsksTheHelper) {
    g_step = [](wl::WindowHandle d, PreparationRun& r) {
        if (!r.folder.empty() && !r.cancelling) wl::postMessage(d, wl::WM_COMMAND, wl::IDCANCEL, 0);
    };
    EXPECT_FALSE(run(scene("asked", {{"until", "cancel"}})));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(fs::exists(root / "cache" / "asked" / "cancel.request"));
    EXPECT_NE(log.last("OPEN VRSCENE CANCELLED code=5 "), "");
    EXPECT_TRUE(g_reported.empty());
}

// Before the folder line nobody can be asked: the helper and its child end at once.
TEST_F(StandinRuns, CancelBeforeTheFolderLineEndsTheGroup) {
    const fs::path started = root / "cache" / "early.grandchild";
    g_step = [started](wl::WindowHandle d, PreparationRun& r) {
        if (!r.cancelling && fs::exists(started)) wl::postMessage(d, wl::WM_COMMAND, wl::IDCANCEL, 0);
    };
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(run(scene("early", {{"folder_delay", 60}, {"grandchild", true}})));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
    EXPECT_TRUE(cancelled);
    EXPECT_NE(log.last("OPEN VRSCENE CANCELLED code=3 "), "");
    EXPECT_FALSE(fs::exists(root / "cache" / "early" / "cancel.request"));
    const int left = grandchild("early");
    ASSERT_GT(left, 0);
    EXPECT_TRUE(waitFor([&] { return !test_support::processRunning(left); }));
}

// A helper that ignores cancel.request is ended 20 s (on the layer clock) after Cancel,
// with what it started.
TEST_F(StandinRuns, IgnoredCancelEndsTheGroupAfterTwentySeconds) {
    const fs::path request = root / "cache" / "deaf" / "cancel.request";
    std::uint64_t lastSeen = 0;
    g_step = [&](wl::WindowHandle d, PreparationRun& r) {
        if (!r.folder.empty() && !r.cancelling) wl::postMessage(d, wl::WM_COMMAND, wl::IDCANCEL, 0);
        if (!r.cancelling || !fs::exists(request)) return;
        lastSeen = wl::clockMs() - r.cancelTick;
        if (lastSeen < 19000) g_clockOffset += 19000;  // not yet: the helper is still waited for
        else if (lastSeen < 20001) g_clockOffset += 1001;
    };
    EXPECT_FALSE(run(scene("deaf", {{"until", "cancel"}, {"ignore_cancel", true}, {"grandchild", true}})));
    EXPECT_TRUE(cancelled);
    EXPECT_GE(lastSeen, 19000U);
    EXPECT_NE(log.last("OPEN VRSCENE CANCELLED code=3 "), "");
    const int left = grandchild("deaf");
    ASSERT_GT(left, 0);
    EXPECT_TRUE(waitFor([&] { return !test_support::processRunning(left); }));
}

// --- the background slot ------------------------------------------------------------------

TEST_F(StandinRuns, PreviewGoesOnInTheBackgroundAndASecondOpenCancelsIt) {
    const auto first = run(scene("first", {{"preview", true}, {"until", "cancel"}}));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, root / "cache" / "first" / "preview.pstudio");
    EXPECT_FALSE(reused);
    EXPECT_FALSE(cancelled);
    EXPECT_NE(log.last("OPEN VRSCENE PREVIEW ms="), "");
    // The next open asks it to stop first.
    documents::cancelBackgroundPreparation();
    EXPECT_TRUE(fs::exists(root / "cache" / "first" / "cancel.request"));
    EXPECT_EQ(log.last("OPEN VRSCENE BACKGROUND cancel requested folder="),
              "OPEN VRSCENE BACKGROUND cancel requested folder=" + (root / "cache" / "first").string());
    ASSERT_TRUE(waitFor([&] { return log.count("OPEN VRSCENE BACKGROUND FAILED code=5 ") == 1; }));
    EXPECT_NE(log.last("OPEN VRSCENE BACKGROUND FAILED").find(" failure=Preparation was cancelled."), std::string::npos);
}

// Each run clears the slot only while it names that run: an older run that ends leaves the
// newer one in place, and a run that ended is never asked to stop.
TEST_F(StandinRuns, SlotNamesTheLatestRunUntilItEnds) {
    ASSERT_TRUE(run(scene("older", {{"preview", true}, {"until", "cancel"}})));
    ASSERT_TRUE(run(scene("newer", {{"preview", true}, {"until", "cancel"}})));
    std::ofstream(root / "cache" / "older" / "finish");
    ASSERT_TRUE(waitFor([&] { return log.count("OPEN VRSCENE BACKGROUND OK code=0 ") == 1; }));
    EXPECT_NE(log.last("OPEN VRSCENE BACKGROUND OK").find("project=" + (root / "cache/older/project.pstudio").string()),
              std::string::npos);
    documents::cancelBackgroundPreparation();
    EXPECT_TRUE(fs::exists(root / "cache" / "newer" / "cancel.request"));
    EXPECT_FALSE(fs::exists(root / "cache" / "older" / "cancel.request"));
    ASSERT_TRUE(waitFor([&] { return log.count("OPEN VRSCENE BACKGROUND FAILED code=5 ") == 1; }));

    ASSERT_TRUE(run(scene("alone", {{"preview", true}, {"until", "cancel"}})));
    std::ofstream(root / "cache" / "alone" / "finish");
    ASSERT_TRUE(waitFor([&] { return log.count("OPEN VRSCENE BACKGROUND OK code=0 ") == 2; }));
    documents::cancelBackgroundPreparation();
    EXPECT_FALSE(fs::exists(root / "cache" / "alone" / "cancel.request"));
    EXPECT_EQ(log.count("OPEN VRSCENE BACKGROUND cancel requested"), 1U);
}

// Teardown ends every background run's group, with what its helper started.
TEST_F(StandinRuns, TeardownEndsBackgroundRunsWithTheirChildren) {
    ASSERT_TRUE(run(scene("kept", {{"preview", true}, {"until", "cancel"}, {"ignore_cancel", true}, {"grandchild", true}})));
    const int left = grandchild("kept");
    ASSERT_GT(left, 0);
    EXPECT_TRUE(test_support::processRunning(left));
    documents::endBackgroundPreparations();
    ASSERT_TRUE(waitFor([&] { return log.count("OPEN VRSCENE BACKGROUND FAILED code=3 ") == 1; }));
    EXPECT_TRUE(waitFor([&] { return !test_support::processRunning(left); }));
}

}  // namespace
