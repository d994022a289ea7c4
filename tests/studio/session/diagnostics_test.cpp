// The session's diagnostic lines and background releases.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "cli/socket_io.h"
#include "live/link/session.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "studio/session/background_release.h"
#include "studio/session/diagnostics.h"
#include "storage/storage_test_support.h"
#include "support/log_capture.h"
#include "services/report/report_files.h"

// Checks the fixed parts of each line and leaves measured values such as handles and memory open.
// The snapshots then cover three states of the link: 0 for a closed session, 4 when listening
// without a key, 1 when listening with one.
TEST(SessionDiagnostics, LinesTable) {
    test_support::LogCapture log;
    logResourceUse("session-start");
    const std::string resources = log.lines().back();
    EXPECT_TRUE(resources.starts_with("RESOURCES session-start handles=")) << resources;
    EXPECT_NE(resources.find(" gdi=0 user=0 private_mb="), std::string::npos) << resources;
    EXPECT_NE(resources.find(" vram_mb="), std::string::npos) << resources;

    StudioProject project;
    project.camera.azimuth = 0.5f;
    project.camera.focus = {1, -2, 3.25f};
    // Element 10 of the lighting values is what the state line prints as fov, checked below as
    // fov=60.
    project.lighting[10] = 60;
    // The 63 characters end exactly after the focus, so the fields that follow are not compared
    // here; el and dist are the project's defaults, as only az and focus were set.
    EXPECT_EQ(studioStateLine("first-frame", project).substr(0, 63),
              "STATE first-frame az=0.5 el=0.446636 dist=11.59 focus=1,-2,3.25");
    EXPECT_NE(studioStateLine("x", project).find(" fov=60 "), std::string::npos);
    EXPECT_TRUE(studioStateLine("x", project).ends_with(" bookmarks=0 materials=0 lights=0 queue=0"));

    const LiveLinkSession closed;
    EXPECT_EQ(captureStatusSnapshot(closed, 7).liveLinkState, 0);
    EXPECT_EQ(captureStatusSnapshot(closed, 7).detail, 7);
    const LiveLinkSession listening = listenLiveLink(true, "", 0);
    const StudioStatusSnapshot snapshot = captureStatusSnapshot(listening, 0);
    EXPECT_EQ(snapshot.liveLinkState, 4) << "listening without a scene key";
    EXPECT_EQ(snapshot.liveLinkPort, listening.port());
    EXPECT_EQ(captureStatusSnapshot(listenLiveLink(true, "key", 0), 0).liveLinkState, 1);
}

// A host that connects is "connected" (2) until its hello completes the handshake (3).
TEST(SessionDiagnostics, TheLiveLinkStateFollowsTheHostsConnectionAndHandshake) {
    storage_test::UserFolders user("diagnostics_live_link");  // the usage event's outbox
    storage_test::ScopedEnvironment env(user.env);
    LiveLinkSession session = listenLiveLink(true, "key", 0);
    const int fd = socket_io::connectLoopback(session.port());
    ASSERT_GE(fd, 0);
    // Polls the session on this thread between short sleeps. After 5000 rounds the helper gives up
    // without failing, so the expectation after each call is what reports a state that was never
    // reached.
    auto pollUntil = [&](auto done) {
        for (int i = 0; i < 5000 && !done(); ++i) {
            session.poll();
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    test_support::LogCapture log;
    // Step lines are written only while a session log is open.
    problem_report::setSessionLogPath("/tmp/studio-session.log");
    // The destructor clears the path on every way out, including the early return of a failed
    // ASSERT, so later tests in this process do not inherit an open session log.
    struct Closed {
        ~Closed() { problem_report::setSessionLogPath(""); }
    } closed;
    // Carries the last noted host from one noteLiveLinkHost call to the next: empty before the
    // hello, blender after it, and empty again once the host has gone.
    std::string lastHost;
    const auto steps = [&] {
        const std::vector<std::string> lines = log.lines();
        return std::count(lines.begin(), lines.end(), "STEP Live Link session");
    };
    pollUntil([&] { return session.connected(); });
    EXPECT_EQ(captureStatusSnapshot(session, 0).liveLinkState, 2);
    noteLiveLinkHost(session, lastHost);
    EXPECT_EQ(steps(), 0) << "no host before its hello";
    const std::string hello = R"({"protocol":"K4LiveLink","op":"hello","version":3,"host":"blender"})" "\n";
    // MSG_NOSIGNAL turns a write to a closed peer into an error return, where the default signal
    // would end the whole test process.
    ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    pollUntil([&] { return session.handshakeDone(); });
    EXPECT_EQ(captureStatusSnapshot(session, 0).liveLinkState, 3);
    // The linked host names the step once, not on every frame.
    noteLiveLinkHost(session, lastHost);
    noteLiveLinkHost(session, lastHost);
    EXPECT_EQ(lastHost, "blender");
    EXPECT_EQ(steps(), 1);
    // One usage event for the newly linked host.
    EXPECT_EQ(log.count("TELEMETRY queued live_link"), 1u);
    const std::string outbox = storage_test::readText(user.base / "data/halcyte/account/outbox/events.jsonl");
    EXPECT_NE(outbox.find(R"("props":{"host":"blender"})"), std::string::npos) << outbox;
    ::close(fd);
    // The closed client socket is noticed through polling, and the state falls back to 1 because
    // the session still listens with its key.
    pollUntil([&] { return !session.connected(); });
    EXPECT_EQ(captureStatusSnapshot(session, 0).liveLinkState, 1);
    noteLiveLinkHost(session, lastHost);
    EXPECT_EQ(lastHost, "");
    EXPECT_EQ(steps(), 1);
}

// A present incident's line: its first line, and the switch that keeps it from reports.
TEST(SessionDiagnostics, PresentIncidentLines) {
    EXPECT_EQ(presentIncidentLine("PRESENT STALL unshown_ms=1600\nframes: 12", true), "PRESENT INCIDENT PRESENT STALL unshown_ms=1600");
    EXPECT_EQ(presentIncidentLine("PRESENT STALE what=frame", false), "PRESENT INCIDENT PRESENT STALE what=frame (report off)");
    // Only the exact text 0 switches reports off; unset, empty, and even off or 00 leave them on.
    const std::vector<std::pair<const char*, bool>> rows = {{nullptr, true}, {"", true}, {"1", true}, {"0", false}, {"off", true}, {"00", false}};
    for (const auto& [value, on] : rows) EXPECT_EQ(presentReportEnabledFrom(value), on) << (value ? value : "unset");
}

// A present incident's automatic report: one summary per kind of incident, whatever its
// counters, so a repeating stall is one problem for the 10-minute rule.
TEST(SessionDiagnostics, PresentIncidentReports) {
    // The summary keeps the first two words and drops the counters: the first two rows differ in
    // shown_present and unshown_ms, yet both give PRESENT STALL. The last row has a newline
    // straight after those words, so a line end must stop the summary too.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"PRESENT STALL shown_present=10 newest_present=14 unshown_ms=1600\nframes: 12", "PRESENT STALL"},
        {"PRESENT STALL shown_present=11 newest_present=19 unshown_ms=2100", "PRESENT STALL"},
        {"PRESENT STALE what=Fade content=3 blend_t=0.5", "PRESENT STALE"},
        {"PRESENT STALL\nframes: 1", "PRESENT STALL"},
    };
    for (const auto& [report, summary] : rows) {
        const problem_report::Draft draft = presentIncidentDraft(report);
        EXPECT_EQ(draft.kind, problem_report::ProblemKind::render) << report;
        EXPECT_EQ(draft.summary, summary) << report;
        EXPECT_EQ(draft.details, report);
    }
}

TEST(BackgroundRelease, ReleasesRunBesideTheUiThreadAndAreWaitedFor) {
    wl::useHeadlessBackend();
    test_support::LogCapture log;
    std::atomic<bool> go{false};
    auto object = std::make_unique<int>(3);
    // The shared_ptr keeps the lambda copyable, which a captured unique_ptr would not. The flag is
    // captured by reference, so the release has to finish before this test returns.
    releaseInBackground("slow", [&go, held = std::shared_ptr<int>(std::move(object))]() mutable {
        while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held.reset();
    });
    EXPECT_TRUE(backgroundReleasePending());
    // A quit ends the wait at once and is posted again for the caller's loop.
    wl::postQuitMessage(4);
    // The flag is still false here, so the release cannot finish and only the quit can end this
    // wait.
    waitForBackgroundReleases(0, "quit");
    EXPECT_TRUE(backgroundReleasePending());
    wl::Message m;
    bool quit = false;
    while (!quit && wl::peekMessage(m, true)) quit = m.message == wl::WM_QUIT;
    EXPECT_TRUE(quit);
    EXPECT_EQ(m.wParam, 4u);
    // This thread is about to block in the wait, so another one has to open the gate; the 60 ms
    // delay gives the wait time to begin first.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        go.store(true);
    });
    waitForBackgroundReleases(0, "test");
    opener.join();
    EXPECT_FALSE(backgroundReleasePending());
    bool released = false, waited = false;
    for (const auto& line : log.lines()) {
        released |= line.starts_with("FL2 RELEASED slow background_ms=");
        waited |= line.starts_with("FL2 WAITED for background release (test) ms=");
    }
    EXPECT_TRUE(released);
    EXPECT_TRUE(waited);
    joinBackgroundReleases();
}
