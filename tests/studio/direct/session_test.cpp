// The Direct session's ends in the studio mode: when the empty studio opens a stream, and
// what a failed Direct session leaves behind (the producer told, a captured recovery
// state kept for a later failure).
#include "studio/direct/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../storage/storage_test_support.h"
#include "app/process/log_stream.h"
#include "ingest_wrap.h"
#include "live/ingest/scene_ingest.h"
#include "live/ingest/producer.h"
#include "renderer/core/render_switches.h"
#include "renderer/scene_build/stream_support.h"
#include "renderer/scene_build/texture_settings.h"
#include "scene/asset.h"
#include "studio/direct/stream.h"
#include "studio/live/empty_live.h"
#include "studio/recovery/gpu.h"
#include "studio/session/inputs.h"
#include "storage/viewer_settings.h"
#include "support/log_capture.h"
#include "ui/render/texture_choices.h"

namespace {

TEST(DirectSession, TheEmptyStudioOpensAStreamThatHasBegunAndBuiltAMesh) {
    struct Row { const char* what; bool begun, failed, retired, gone, whole; std::uint32_t built; bool openEnded, ready; };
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
    DirectHolder& holder = directHolder();
    ingest_test::Opened opened = ingest_test::open();
    holder.server = std::move(opened.ingest);
    studioRecovery() = StudioRecovery{};
    recoveryHooks() = RecoveryHooks{};
    recoveryHooks().probe = [](double) { return 0; };
    studioRecovery().liveCapture = true;

    // Not a Direct session: the other handlers decide.
    SessionInputs in;
    std::optional<StudioProject> current = StudioProject{};
    EXPECT_FALSE(handleDirectSessionFailure("lost", in, current));
    EXPECT_TRUE(current);

    // A Direct session that unwound after its device was lost captured its project.
    holder.openedFromEmptyStudio = true;
    ASSERT_TRUE(startDirectSession());
    GpuRecoveryState captured;
    captured.project = StudioProject{};
    captured.project->scenePath = "/tmp/live-direct/stream.pgr";
    studioRecovery().captured = captured;
    in.prefetchedScene = Asset::makeEmpty(2);
    EXPECT_TRUE(handleDirectSessionFailure("the device went away", in, current));
    EXPECT_FALSE(current) << "back to the empty studio";
    EXPECT_FALSE(in.prefetchedScene);
    EXPECT_FALSE(holder.sessionRunning);
    EXPECT_NE(log.last("DIRECT FAILED step=session reason=the device went away (back to the empty studio)"), "");
    const scene_ingest::IngestProgress p = holder.server->progress();
    EXPECT_TRUE(p.failed);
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
    opened.ingest->fail("producer", "the host quit");
    holder.server = std::move(opened.ingest);
    holder.openedFromEmptyStudio = true;
    try {
        startDirectSession();
        ADD_FAILURE() << "the session started";
    } catch (const DirectSessionFailure& e) {
        EXPECT_EQ(std::string(e.what()).rfind("the stream stopped before its picture: ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(holder.sessionRunning);
    EXPECT_FALSE(holder.openedFromEmptyStudio);
    // Without the empty studio's flag a session is an ordinary one.
    EXPECT_FALSE(startDirectSession());
    EXPECT_FALSE(holder.sessionRunning);
    holder.server.reset();
}

// A commit the renderer cannot make (its memory refused) is the producer's "renderer" failure;
// the session goes on with the picture it has, and its later steps take nothing more.
TEST(DirectSession, ACommitFailureTellsTheProducerAndTheSessionGoesOn) {
    test_support::LogCapture log;
    DirectHolder& holder = directHolder();
    ingest_test::Opened opened = ingest_test::open();
    scene_ingest::Ingest& ingest = *opened.ingest;
    holder.server = std::move(opened.ingest);
    holder.sessionRunning = true;
    directSessionState() = DirectState{};
    std::unique_ptr<Renderer> renderer = stream_test::streamRenderer();
    // The second owner comes a while after the first, so that it needs a commit of its own.
    const std::string folder = test_support::freshFolder("direct-commit-failure");
    auto run = ingest_test::produce(opened.pipe, folder,
                                    {"--meshes", "1", "--owners", "0:2", "--batch", "1", "--pause", "0.8", "--commit"});
    ASSERT_TRUE(ingest_test::waitFor([&] {
        const scene_ingest::IngestProgress p = ingest.progress();
        return p.meshesBuilt == 1 && p.buildsInFlight == 0 && p.instances >= 1;
    }));
    beginDirectStream(*renderer, ingest);
    runDirectSessionStep(*renderer, false, true);
    ASSERT_EQ(log.count("DIRECT COMMIT n=1 "), 1u) << log.joined();
    const std::uint32_t sent = directSessionState().instancesSent;
    ASSERT_TRUE(ingest_test::waitFor([&] { return ingest.progress().instances == sent + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the commit pacing

    sgpu::Adapter* adapter = renderer->device()->adapter();
    sgpu::QueryVideoMemoryInfo memory;
    adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &memory);
    adapter->setBudget(sgpu::MemorySegmentGroup::Local, memory.currentUsage);
    renderer->device()->faults().failPastBudget = true;
    EXPECT_NO_THROW(runDirectSessionStep(*renderer, false, true));
    renderer->device()->faults().failPastBudget = false;
    adapter->setBudget(sgpu::MemorySegmentGroup::Local, memory.budget);

    const std::string failed = log.last("DIRECT FAILED step=renderer reason=");
    EXPECT_NE(failed, "") << log.joined();
    EXPECT_EQ(log.count("DIRECT COMMIT "), 1u);
    const scene_ingest::IngestProgress p = ingest.progress();
    EXPECT_TRUE(p.failed);
    // The producer hears the reason the log gives.
    EXPECT_TRUE(p.failure.starts_with("renderer: ")) << p.failure;
    EXPECT_EQ(failed, "DIRECT FAILED step=renderer reason=" + log_stream::escapeValue(p.failure.substr(10)) +
                          " (the stream stops; the host's prepared scene follows)");
    EXPECT_NE(failed.find("for instance meshes (stream)"), std::string::npos) << "the commit's own upload failed";
    // The session and its picture stay; the failed stream gives nothing more.
    EXPECT_TRUE(holder.sessionRunning);
    EXPECT_TRUE(directSessionState().firstPicture);
    EXPECT_NO_THROW(runDirectSessionStep(*renderer, false, true));
    EXPECT_EQ(log.count("DIRECT FAILED "), 1u) << "one line for one failure";
    EXPECT_EQ(log.count("DIRECT COMMIT "), 1u);
    renderer->draw(CameraState{}, Vec3f{0, 0, 0}, LightingSettings{});
    EXPECT_GT(renderer->accumulatedSamples(), 0u);
    run.get();
    holder.sessionRunning = false;
    holder.server.reset();
    directSessionState() = DirectState{};
}

// The completed streamed scene takes the Preferences' texture size and texture streaming.
TEST(DirectSession, TheCompletionTakesThePreferencesTextureSizeAndStreaming) {
    storage_test::UserFolders user("direct-viewer-settings");
    storage_test::ScopedEnvironment env(user.env);
    struct Row {
        const char *size, *streaming, *budgetMb;
        std::uint32_t maxSize;
        std::int32_t mode;
        std::uint64_t budget;
    };
    const Row rows[] = {
        {"0", "1", "0", 0, 0, 0},                      // no limit, automatic budget
        {"2048", "1", "4096", 2048, 0, 4096ull << 20},  // a limit and a budget
        {"512", "0", "4096", 512, 1, 0},               // streaming off: whole arrays, no budget
        {"333", "1", "777", 0, 0, 0},                  // values Preferences never writes read as the defaults
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.size) + " " + r.streaming + " " + r.budgetMb);
        storage::writeViewerSetting("maxTextureSize", r.size);
        storage::writeViewerSetting("textureStreaming", r.streaming);
        storage::writeViewerSetting("textureBudgetMb", r.budgetMb);
        render_settings::forgetTextureChoicesForTests();  // read at their first use, as in a new process
        setTextureStreamingMode(1 - r.mode);
        setTextureBudgetBytes(1);
        applyDirectViewerSettings();
        EXPECT_EQ(currentMaxTextureSize(), r.maxSize);
        EXPECT_EQ(textureStreamingMode(), r.mode);
        EXPECT_EQ(textureBudgetBytes(), r.budget);
    }
    setMaxTextureSize(0);
    setTextureStreamingMode(0);
    setTextureBudgetBytes(0);
}

// The Live pending text: the environment's on the process's first empty studio (never shown
// offline), a host's "pending" request's later, and a later empty studio shows the remembered
// one again only while a stream server runs.
TEST(DirectSession, TheEmptyStudioShowsThePendingTextWhileTheHostStillSends) {
    const std::filesystem::path env = "/tmp/host/status.json";
    struct Row {
        const char* what;
        bool started, offline, server;
        std::optional<std::filesystem::path> fromEnvironment;
        const char* remembered;
        std::optional<std::filesystem::path> shown;
        const char* rememberedAfter;
    };
    const Row rows[] = {
        {"first studio, the host's status file", false, false, false, env, "", env, "/tmp/host/status.json"},
        {"first studio offline: taken, not shown", false, true, true, env, "", std::nullopt, ""},
        {"first studio, no status file", false, false, true, std::nullopt, "", std::nullopt, ""},
        {"later studio while the stream runs", true, false, true, env, "/tmp/b.json", "/tmp/b.json", "/tmp/b.json"},
        {"later studio, no stream", true, false, false, env, "/tmp/b.json", std::nullopt, "/tmp/b.json"},
        {"later studio offline", true, true, true, env, "/tmp/b.json", std::nullopt, "/tmp/b.json"},
        {"later studio, nothing remembered", true, false, true, env, "", std::nullopt, ""},
    };
    for (const Row& r : rows) {
        LivePendingText pending{r.started, r.remembered};
        EXPECT_EQ(pendingTextAtStart(pending, r.offline, r.server, r.fromEnvironment), r.shown) << r.what;
        EXPECT_TRUE(pending.started) << r.what;
        EXPECT_EQ(pending.text, std::filesystem::path(r.rememberedAfter)) << r.what;
    }
}

}  // namespace
