// The Direct session's ends in the studio mode: when the empty studio opens a stream, and
// what a failed Direct session leaves behind (the producer told, a captured recovery
// state kept for a later failure).
#include "studio/direct_session.h"

#include <gtest/gtest.h>

#include "direct_ingest_wrap.h"
#include "live/scene_ingest.h"
#include "live/scene_ingest_producer.h"
#include "scene/asset.h"
#include "studio/direct_stream.h"
#include "studio/empty_live.h"
#include "studio/gpu_recovery.h"
#include "studio/session_inputs.h"
#include "support/log_capture.h"

namespace {

TEST(DirectSession, TheEmptyStudioOpensAStreamThatHasBegunAndBuiltAMesh) {
    struct Row { const char* what; bool begun, failed, retired, gone, whole; std::uint32_t built; bool openEnded, ready; };
    // Each row that is not ready differs in one field from a row that is: the first four from the
    // running stream, the last two from the one that ended whole. A wrong answer therefore points
    // at one condition.
    const Row rows[] = {
        {"running with a mesh", true, false, false, false, false, 1, true, true},
        {"not begun", false, false, false, false, false, 1, true, false},
        {"no mesh built", true, false, false, false, false, 0, true, false},
        {"failed", true, true, false, false, false, 1, true, false},
        {"retired", true, false, true, false, false, 1, true, false},
        {"ended whole", true, false, false, true, true, 1, true, true},
        {"ended whole, ended streams off", true, false, false, true, true, 1, false, false},
        {"ended before it was whole", true, false, false, true, false, 1, true, false},
    };
    for (const Row& r : rows) {
        // A fresh progress for each row keeps a flag of one row from reaching the next.
        scene_ingest::IngestProgress p;
        p.begun = r.begun;
        p.failed = r.failed;
        p.retired = r.retired;
        p.producersGone = r.gone;
        p.whole = r.whole;
        p.meshesBuilt = r.built;
        EXPECT_EQ(directStreamReady(p, r.openEnded), r.ready) << r.what;
    }
}

TEST(DirectSession, AFailedDirectSessionGoesBackEmptyAndKeepsACapturedRecoveryState) {
    test_support::LogCapture log;
    // The holder, the recovery state and the hooks are shared by the whole process, so the test
    // sets them up itself and clears them at its end.
    DirectHolder& holder = directHolder();
    ingest_test::Opened opened = ingest_test::open();
    holder.server = std::move(opened.ingest);
    studioRecovery() = StudioRecovery{};
    recoveryHooks() = RecoveryHooks{};
    // A fixed probe result keeps the outcome from depending on the graphics device of the machine
    // that runs the test.
    recoveryHooks().probe = [](double) { return 0; };
    studioRecovery().liveCapture = true;

    // Not a Direct session: the other handlers decide.
    SessionInputs in;
    std::optional<StudioProject> current = StudioProject{};
    // No session has been started yet, so the handler returns false and leaves the project alone.
    EXPECT_FALSE(handleDirectSessionFailure("lost", in, current));
    EXPECT_TRUE(current);

    // A Direct session that unwound after its device was lost captured its project.
    holder.openedFromEmptyStudio = true;
    ASSERT_TRUE(startDirectSession());
    GpuRecoveryState captured;
    captured.project = StudioProject{};
    captured.project->scenePath = "/tmp/live-direct/stream.pgr";
    // The state is stored before the failure is handled, as if the device loss had captured it, so
    // the check further down can tell whether the handler kept it.
    studioRecovery().captured = captured;
    // A scene loaded ahead for the failed session must be dropped too, or the empty studio would
    // still hold it.
    in.prefetchedScene = Asset::makeEmpty(2);
    EXPECT_TRUE(handleDirectSessionFailure("the device went away", in, current));
    EXPECT_FALSE(current) << "back to the empty studio";
    EXPECT_FALSE(in.prefetchedScene);
    EXPECT_FALSE(holder.sessionRunning);
    EXPECT_NE(log.last("DIRECT FAILED step=session reason=the device went away (back to the empty studio)"), "");
    const scene_ingest::IngestProgress p = holder.server->progress();
    EXPECT_TRUE(p.failed);
    // The reason is searched for inside the failure text, so words around it do not matter.
    EXPECT_NE(p.failure.find("the device went away"), std::string::npos) << p.failure;
    ASSERT_TRUE(studioRecovery().captured) << "the captured state stays";

    // A later failure reopens the captured project.
    current = StudioProject{};
    EXPECT_TRUE(reopenAfterSessionFailure(std::runtime_error("lost again"), in, current));
    ASSERT_TRUE(current);
    EXPECT_EQ(current->scenePath, "/tmp/live-direct/stream.pgr");
    holder.server.reset();
    recoveryHooks() = RecoveryHooks{};
    studioRecovery() = StudioRecovery{};
}

TEST(DirectSession, AStreamThatAlreadyFailedEndsTheSessionAtItsStart) {
    DirectHolder& holder = directHolder();
    ingest_test::Opened opened = ingest_test::open();
    // The failure is recorded before the holder takes the server over, so the session meets it at
    // its very start.
    opened.ingest->fail("producer", "the host quit");
    holder.server = std::move(opened.ingest);
    holder.openedFromEmptyStudio = true;
    try {
        startDirectSession();
        // Reached only if nothing was thrown; without it a session that started normally would
        // pass unnoticed.
        ADD_FAILURE() << "the session started";
    } catch (const DirectSessionFailure& e) {
        EXPECT_EQ(std::string(e.what()).rfind("the stream stopped before its picture: ", 0), 0u) << e.what();
    }
    // The session counts as running although its start threw, so a failure handler can still
    // recognise it as a Direct one. The flag is already used up, so the next start is not taken
    // for Direct.
    EXPECT_TRUE(holder.sessionRunning);
    EXPECT_FALSE(holder.openedFromEmptyStudio);
    // Without the empty studio's flag a session is an ordinary one.
    EXPECT_FALSE(startDirectSession());
    EXPECT_FALSE(holder.sessionRunning);
    holder.server.reset();
}

}  // namespace
