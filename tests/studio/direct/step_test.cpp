// The Direct step against a real ingest server fed by the Python producer and a real
// renderer: the drain's takes, the commit pacing, the complete geometry per level, the
// first picture's FIRST_FRAME and the failures before and after it.
#include "studio/direct/stream.h"

#include <gtest/gtest.h>

#include "ingest_wrap.h"
#include "live/ingest/producer.h"
#include "renderer/scene_build/stream_support.h"
#include "support/log_capture.h"

using namespace std::chrono_literals;

namespace {

// The context refers to the ingest, the renderer and the state, so it is declared after them, and
// its clock captures this, so a Session must stay where it was made. Time is the member t, which
// moves only when a test adds to it; the pacing checks therefore do not depend on the machine's
// speed.
struct Session {
    ingest_test::Opened opened = ingest_test::open();
    std::unique_ptr<Renderer> renderer = stream_test::streamRenderer();
    DirectState state;
    std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point(100s);
    DirectContext context{*opened.ingest, *renderer, state, 3, [this] { return t; }, {}, {}, {}, {}, {}, {}};

    explicit Session(int level) { context.level = level; }
    // Waits until every mesh is built and `instances` are placed.
    void settle(std::uint32_t meshes, std::uint32_t instances) {
        // A timeout here returns from settle alone, before the stream is begun, and the calling
        // test carries on. The counts are compared for equality, so a caller must pass the final
        // totals.
        ASSERT_TRUE(ingest_test::waitFor([&] {
            const scene_ingest::IngestProgress p = opened.ingest->progress();
            return p.meshesBuilt == meshes && p.buildsInFlight == 0 && p.instances == instances;
        }));
        beginDirectStream(*renderer, *opened.ingest);
    }
};

TEST(DirectStep, TakesTwoHundredFiftySixMeshesAnIterationAndCommitsHalfASecondApart) {
    test_support::LogCapture log;
    Session s(3);
    const std::string folder = test_support::freshFolder("direct-step-300");
    auto run = ingest_test::produce(s.opened.pipe, folder,
                                    {"--meshes", "300", "--owners", "0:300", "--complete", "300", "--commit",
                                     "--wait-geometry", "--wait-first-frame"});
    s.settle(300, 300);
    // The stream is whole before the first step, so what delays the completion below is the step's
    // own takes and pacing, not the producer.
    ASSERT_TRUE(ingest_test::waitFor([&] { return s.opened.ingest->progress().whole; }));
    // Each advance is added to the clock: 0, 100, 499 and 500 ms after the first commit. At 499 ms
    // the second commit is still held back and at exactly 500 ms it is made. All 300 meshes are
    // appended from the second row on, yet the geometry counts as complete only with the commit
    // that holds them.
    struct Row { std::chrono::milliseconds advance; std::uint32_t meshes; std::size_t commits; bool complete; };
    // 256 then 44; a commit at once, none 100 ms later, the next one 500 ms after the first.
    for (const Row& r : {Row{0ms, 256, 1, false}, Row{100ms, 300, 1, false}, Row{399ms, 300, 1, false},
                         Row{1ms, 300, 2, true}}) {
        s.t += r.advance;
        runDirectStep(s.context);
        EXPECT_EQ(s.state.meshesAppended, r.meshes) << r.advance.count();
        EXPECT_EQ(log.count("DIRECT COMMIT "), r.commits) << r.advance.count();
        EXPECT_EQ(s.state.geometryComplete, r.complete) << r.advance.count();
    }
    EXPECT_EQ(s.state.instancesSent, 300u);
    EXPECT_NE(log.last("DIRECT COMMIT n=2 meshes=300 faces=3600 instances=300 showable=300 changed=1"), "");
    EXPECT_NE(log.last("DIRECT GEOMETRY COMPLETE meshes=300 faces=3600 instances=300 replaced=0 commits=2"), "");
    ASSERT_TRUE(s.state.faceTableJob.valid());
    // Four entries a face: 3600 faces, 12 for each of the 300 meshes, give 14400. Taking the
    // result empties the future, so valid() is checked before it.
    EXPECT_EQ(s.state.faceTableJob.get().size(), 3600u * 4);
    // The first presented frame after the picture tells the producer, once.
    ASSERT_TRUE(s.state.firstPicture);
    directFramePresented(s.context);
    directFramePresented(s.context);
    EXPECT_EQ(log.count("DIRECT FIRST PICTURE meshes=300 faces=3600 instances=300 showable=300"), 1u);
    std::size_t firstFrames = 0;
    // The producer was started with --wait-first-frame, so its run is collected only after the
    // frame has been presented.
    for (const nlohmann::json& reply : ingest_test::replies(run.get())) firstFrames += reply["kind"] == "FIRST_FRAME";
    EXPECT_EQ(firstFrames, 1u);
}

// Each level adds to the one below: level 1 reports no complete geometry, level 2 does, and level
// 3 also allocates the face table.
TEST(DirectStep, LevelsDecideReplacementsTheCompleteGeometryAndTheFaceTable) {
    struct Row { int level; bool complete; bool faceTable; };
    for (const Row& r : {Row{1, false, false}, Row{2, true, false}, Row{3, true, true}}) {
        test_support::LogCapture log;
        Session s(r.level);
        const std::string folder = test_support::freshFolder("direct-step-level");
        // Instances 4..7 are sent again before the session has taken any of them.
        auto run = ingest_test::produce(s.opened.pipe, folder, {"--meshes", "3", "--owners", "0:10", "--replace", "4:4",
                                                                "--complete", "10", "--commit", "--wait-geometry"});
        s.settle(3, 10);
        // Replaced instances are counted apart: ten stay placed while four are replaced. Waiting
        // for both counts puts the replacements in the server before the first step.
        ASSERT_TRUE(ingest_test::waitFor([&] { return s.opened.ingest->progress().replaced == 4; }));
        // Steps 600 ms apart are beyond the 500 ms between commits, so pacing does not hold back
        // any of the three.
        for (int i = 0; i < 3; ++i) {
            runDirectStep(s.context);
            s.t += 600ms;
        }
        EXPECT_EQ(s.state.instancesSent, 10u) << r.level;
        EXPECT_EQ(s.state.geometryComplete, r.complete) << r.level;
        // The job runs apart from the step, so it is waited for before its log line is counted.
        // The 36 faces are three meshes of 12.
        if (s.state.faceTableJob.valid()) s.state.faceTableJob.wait();
        EXPECT_EQ(log.count("DIRECT FACE TABLE allocated faces=36 "), r.faceTable ? 1u : 0u) << r.level;
        ingest_test::replies(run.get());
    }
}

TEST(DirectStep, AFailedStreamEndsTheSessionBeforeItsPictureAndStopsTheDrainAfterIt) {
    // The same failure is given twice: before a picture the step throws, and after one it returns
    // and reports through the activity text.
    for (const bool pictured : {false, true}) {
        Session s(3);
        std::string status;
        s.context.activity = [&](const std::string& text) { status = text; };
        const std::string folder = test_support::freshFolder("direct-step-failed");
        auto run = ingest_test::produce(s.opened.pipe, folder, {"--meshes", "2", "--owners", "0:2", "--commit"});
        s.settle(2, 2);
        ingest_test::replies(run.get());
        if (pictured) {
            runDirectStep(s.context);
            ASSERT_TRUE(s.state.firstPicture);
        }
        const std::uint32_t meshes = s.state.meshesAppended;
        s.opened.ingest->fail("renderer", "the host went away");
        // Moves past the commit pacing, so that pacing is not the reason the step does nothing
        // more.
        s.t += 1s;
        if (!pictured) {
            // Caught by hand so that the text can be compared: a fixed beginning, then the step
            // and the reason given to fail().
            try {
                runDirectStep(s.context);
                ADD_FAILURE() << "the step went on";
            } catch (const DirectSessionFailure& e) {
                EXPECT_STREQ(e.what(), "the stream stopped before its picture: renderer: the host went away");
            }
            continue;
        }
        runDirectStep(s.context);
        EXPECT_EQ(s.state.meshesAppended, meshes);
        EXPECT_EQ(status, "Live Link  \xC2\xB7  the streamed picture stopped; the prepared scene follows");
    }
}

}  // namespace

namespace {

// Uses the same state for both halves: the first takes all 90 meshes, so the second has only the
// wait left.
TEST(DirectStep, TheSettleWaitTakesEverythingAndGivesUpOnABuildThatNeverEnds) {
    Session s(3);
    const std::string folder = test_support::freshFolder("direct-settle");
    auto run = ingest_test::produce(s.opened.pipe, folder, {"--meshes", "90", "--owners", "0:90", "--commit"});
    s.settle(90, 90);
    ingest_test::replies(run.get());
    int rounds = 0;
    s.context.settleRound = [&] { ++rounds; };
    settleDirectStream(s.context);
    EXPECT_EQ(s.state.meshesAppended, 90u);  // beyond the loop's four takes
    // No build is in flight, so settling ends without one waiting round.
    EXPECT_EQ(rounds, 0);
    WrappedIngest endless(*s.opened.ingest);
    // The real server has finished its builds; only the reported count says that one is still
    // running.
    endless.adjustProgress = [](scene_ingest::IngestProgress& p) { p.buildsInFlight = 1; };
    // The clock is left empty. Calling it would throw std::bad_function_call, which the handler
    // below does not catch, so this also shows that settling runs without a clock.
    DirectContext c{endless, *s.renderer, s.state, 3, {}, {}, {}, [&] { ++rounds; }, {}, {}, {}};
    try {
        settleDirectStream(c);
        ADD_FAILURE() << "settled";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the stream's meshes are still being built");
    }
    // The count was still 0 after the first half, so all 3000 rounds belong to the wait that gave
    // up. The limit is in rounds, not in time.
    EXPECT_EQ(rounds, 3000);
}

}  // namespace
