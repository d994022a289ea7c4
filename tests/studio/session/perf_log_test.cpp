// The performance log: the averaged "PERF" line, its switch, and a headless session that
// writes it beside each status line on an injected clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "app/process/switches.h"
#include "headless_session.h"
#include "interior_scene.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "scene/asset.h"
#include "studio/session/perf_log.h"
#include "studio/session/loop.h"
#include "studio/session/shell.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

struct PerfSwitch {
    explicit PerfSwitch(const char* value) {
        if (value) ::setenv("HALCYTE_PERF_LOG", value, 1);
        else ::unsetenv("HALCYTE_PERF_LOG");
        switches::resetForTests();
    }
    ~PerfSwitch() {
        ::unsetenv("HALCYTE_PERF_LOG");
        switches::resetForTests();
    }
};

}  // namespace

TEST(PerfLog, TheSwitchIsOnOnlyForAShortValueStartingWithOne) {
    struct Case {
        const char* value;
        bool on;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"1", true}, Case{"10", true}, Case{"1x ", true},
                          Case{"0", false}, Case{"yes", false}, Case{"1111", false}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        PerfSwitch perf(c.value);
        EXPECT_EQ(perfLogEnabled(), c.on);
    }
}

// Averages with one decimal (the frame count too), the largest gap between frame begins, a
// fresh start after each line; the first gap of a period counts from the previous frame.
TEST(PerfLog, TheLineAveragesEachPeriodAndKeepsItsLargestGap) {
    PerfAccumulator perf;
    EXPECT_EQ(perf.takeLine(), "");
    const Clock::time_point t0{};
    perf.add({10, 6, 1, 0.5, 2, 0.25, 0.1}, t0);
    perf.add({20, 12, 2, 1.5, 4, 0.75, 0.3}, t0 + 40ms);
    perf.add({30, 18, 3, 1.0, 3, 0.5, 0.2}, t0 + 56ms);
    EXPECT_EQ(perf.takeLine(), "PERF frames=3.0 frame_ms=20.0 gpu_trace_ms=12.0 gpu_denoise_ms=2.0 gpu_resolve_ms=1.0 "
                               "cpu_record_ms=3.0 submit_wait_ms=0.5 present_ms=0.2 frame_gap_max_ms=40.0");
    EXPECT_EQ(perf.takeLine(), "");
    perf.add({16.66, 0, 0, 0, 0, 0, 0}, t0 + 1256ms);
    EXPECT_EQ(perf.takeLine(), "PERF frames=1.0 frame_ms=16.7 gpu_trace_ms=0.0 gpu_denoise_ms=0.0 gpu_resolve_ms=0.0 "
                               "cpu_record_ms=0.0 submit_wait_ms=0.0 present_ms=0.0 frame_gap_max_ms=1200.0");
}

// A real session on the sample scene with the log on: every frame begins 300 ms after the
// last, so each status line comes after four frames and is followed by their PERF line,
// with the renderer's GPU timings switched on.
TEST(PerfLog, ASessionWritesThePerfLineAfterEachStatusLine) {
    PerfSwitch perf("1");
    wl::useHeadlessBackend();
    installStudioShell(makePlainStudioShell(48, 27));
    SessionInputs inputs;
    HeadlessSessionArgs args;
    prepareHeadlessSession(inputs, args);
    Clock::time_point t = Clock::now();
    sessionHooks().clock = [&] { return t; };
    sessionHooks().afterFrame = [&](Renderer&) { t += 300ms; };
    sessionHooks().stopAfterFrames = 9;
    StudioProject project;
    project.scenePath = fs::canonical(kInteriorScene);
    test_support::LogCapture log;
    EXPECT_FALSE(studioSession(inputs, project));
    finishHeadlessSession();

    const std::regex line(
        "PERF frames=4\\.0 frame_ms=(\\d+\\.\\d) gpu_trace_ms=(\\d+\\.\\d) gpu_denoise_ms=\\d+\\.\\d "
        "gpu_resolve_ms=\\d+\\.\\d cpu_record_ms=\\d+\\.\\d submit_wait_ms=\\d+\\.\\d present_ms=\\d+\\.\\d "
        "frame_gap_max_ms=300\\.0");
    int perfLines = 0;
    bool statusWritten = false;  // a status line not yet followed by its PERF line
    for (const std::string& l : log.lines()) {
        if (l.starts_with("VIEWER STATUS ")) {
            EXPECT_FALSE(statusWritten) << "a status line without its PERF line";
            statusWritten = true;
        }
        if (l.starts_with("PERF ")) {
            ++perfLines;
            std::smatch match;
            ASSERT_TRUE(std::regex_match(l, match, line)) << l;
            EXPECT_GT(std::stod(match[1]), 0.0) << l;
            EXPECT_GT(std::stod(match[2]), 0.0) << "the trace is timed on the GPU: " << l;
            EXPECT_TRUE(statusWritten) << "the PERF line follows the status line";
            statusWritten = false;
        }
    }
    EXPECT_EQ(perfLines, 2);
    EXPECT_EQ(log.count("PERF profiling unavailable"), 0u);
}
