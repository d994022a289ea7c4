// A session reopening its scene after a lost device replays the lost session's live edits
// into its new renderer; a journal it cannot replay leaves the scene as built, and the
// session goes on either way.
#include "studio/recovery/replay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "studio/session/headless_session.h"
#include "studio/session/interior_scene.h"
#include "live/link/session.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "scene/asset.h"
#include "studio/recovery/gpu.h"
#include "studio/session/loop.h"
#include "studio/session/shell.h"
#include "live/edit_journal.h"
#include "renderer/renderer.h"
#include "studio/live/journal.h"
#include "support/add_bundle_writer.h"
#include "support/live_process.h"
#include "support/log_capture.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace fs = std::filesystem;

namespace {

}  // namespace

TEST(RecoveryReplay, TheLiveEditsOfTheLostSessionAreReplayedOrLeftOut) {
    struct Case {
        const char* name;
        std::string journal;
        const char* line;
    };
    const Case cases[] = {
        {"a moved object", R"({"transforms":[{"instance":0,"worldFromObject":[1,0,0,0.25,0,1,0,0,0,0,1,0]}]})",
         "GPU RECOVERY live edits replayed additions=0 transforms=1 materials=0 lights=0 visibility=0 assign_batches=0"},
        {"a journal that is no JSON", "{not json", "GPU RECOVERY live edits not replayed: "},
        {"no journal", "", ""},
    };
    wl::useHeadlessBackend();
    installStudioShell(makePlainStudioShell(48, 27));
    HeadlessSessionArgs args;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionInputs in;
        prepareHeadlessSession(in, args);
        sessionHooks().stopAfterFrames = 2;
        // The host's edits need the scene's live picture, which a Live Link session prepares.
        LiveLinkSession link = listenLiveLink(true, "", 0);
        in.liveLink = &link;
        GpuRecoveryState state;
        state.journal = c.journal;
        in.recovery = state;
        StudioProject project;
        project.scenePath = fs::canonical(kInteriorScene);
        test_support::LogCapture log;
        EXPECT_FALSE(studioSession(in, project));
        EXPECT_EQ(log.count("GPU RECOVERY live edits "), *c.line ? 1u : 0u);
        if (*c.line) {
            EXPECT_EQ(log.count(c.line), 1u) << log.last("GPU RECOVERY live edits ");
        }
        EXPECT_EQ(log.count("GPU RECOVERY READY "), 1u) << "the session goes on";
        EXPECT_EQ(log.count("FIRST FRAME scene="), 1u);
    }
    studioRecovery() = StudioRecovery{};
    finishHeadlessSession();
}

// A reopened scene lists the objects of the additions it replayed, from their add.json.
TEST(RecoveryReplay, TheReopenedSceneListsTheObjectsOfItsReplayedAdditions) {
    add_bundle_writer::Bundle bundle = add_bundle_writer::oneTriangle();
    bundle.normalEncoding = 0;  // the sample scene's
    const fs::path folder = test_support::freshFolder("replayed-chair");
    add_bundle_writer::writeBundle(folder, bundle);
    add_bundle_writer::writeText(folder / "add.json",
                                 R"({"format":"K4AddBundle","instances":1,"objects":[{"first":0,"count":1,"export_node":"Chair_12"}]})");
    wl::useHeadlessBackend();
    installStudioShell(makePlainStudioShell(48, 27));
    HeadlessSessionArgs args;
    SessionInputs in;
    prepareHeadlessSession(in, args);
    sessionHooks().stopAfterFrames = 2;
    LiveLinkSession link = listenLiveLink(true, "", 0);
    in.liveLink = &link;
    GpuRecoveryState state;
    state.journal = R"({"additions":[{"bundles":[")" + folder.string() + R"("],"first":2,"count":1}]})";
    in.recovery = state;
    StudioProject project;
    project.scenePath = fs::canonical(kInteriorScene);
    test_support::LogCapture log;
    EXPECT_FALSE(studioSession(in, project));
    EXPECT_EQ(log.count("GPU RECOVERY live edits replayed additions=1 "), 1u) << log.last("GPU RECOVERY live edits");
    const std::string model = log.last("OBJECTS MODEL ");
    const std::string added = log.last("OBJECTS ADDED ");
    EXPECT_NE(added.find(" new=1 "), std::string::npos) << added;
    EXPECT_TRUE(added.ends_with(" first=" + model.substr(model.find(" instances=") + 11))) << model << " / " << added;
    studioRecovery() = StudioRecovery{};
    finishHeadlessSession();
}

// The whole way of a live edit through a device loss: a Python host moves an object and hides
// another over a real connection, the session journals both, sgpu removes the device, the
// capture writes the journal beside the snapshot project, and the reopened session replays it.
TEST(RecoveryReplay, EditsMadeBeforeALossAreReplayedIntoTheReopenedScene) {
    wl::useHeadlessBackend();
    installStudioShell(makePlainStudioShell(48, 27));
    studioRecovery() = StudioRecovery{};
    HeadlessSessionArgs args;
    SessionInputs in;
    prepareHeadlessSession(in, args);
    LiveLinkSession link = listenLiveLink(true, "", 0);
    ASSERT_TRUE(link.listening());
    in.liveLink = &link;
    test_support::ProcessOptions hostOptions;
    test_support::LiveProcess host(peers::resolve("python3"),
                                   {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py",
                                    std::to_string(link.port()), "journal"},
                                   hostOptions);
    // Once the host's edits are journaled, the device goes with the next command list (and a
    // host that never comes ends the session after a minute).
    const auto start = std::chrono::steady_clock::now();
    sessionHooks().afterFrame = [start](Renderer& renderer) {
        if (!sessionLiveJournal().delta.visibility.empty())
            renderer.device()->faults().removeAfterLists = renderer.device()->faults().listsExecuted + 1;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) sessionHooks().stopAfterFrames = 1;
    };
    StudioProject project;
    project.scenePath = fs::canonical(kInteriorScene);
    std::optional<StudioProject> current = project;
    test_support::LogCapture log;
    bool lost = false;
    try {
        studioSession(in, project);
    } catch (const std::exception& error) {
        lost = reopenAfterSessionFailure(error, in, current);
    }
    ASSERT_TRUE(lost) << log.last("GPU RECOVERY");
    EXPECT_EQ(host.finish(), 0);
    ASSERT_TRUE(in.recovery);
    const LiveSnapshot journal = sessionLiveJournal();
    EXPECT_EQ(in.recovery->journal, liveSnapshotText(journal));
    ASSERT_EQ(journal.transforms.size(), 1u);
    EXPECT_EQ(journal.transforms[0].worldFromObject[3], 0.25f);
    // The journal lies beside the captured project.
    const std::string snapshotLine = log.last("GPU RECOVERY snapshot=");
    ASSERT_FALSE(snapshotLine.empty());
    const fs::path written = fs::path(snapshotLine.substr(22)).replace_extension(".live.json");
    std::ifstream file(written, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), {}), in.recovery->journal);

    // The reopened session shows the edits again and journals them as its own.
    sessionHooks().afterFrame = {};
    sessionHooks().stopAfterFrames = 2;
    EXPECT_FALSE(studioSession(in, *current));
    EXPECT_EQ(log.count("GPU RECOVERY live edits replayed additions=0 transforms=1 materials=0 lights=0 visibility=1 "
                        "assign_batches=0"),
              1u)
        << log.last("GPU RECOVERY live edits");
    EXPECT_EQ(sessionLiveJournal(), journal);
    studioRecovery() = StudioRecovery{};
    finishHeadlessSession();
}
