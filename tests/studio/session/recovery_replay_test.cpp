// A session reopening its scene after a lost device replays the lost session's live edits
// into its new renderer; a journal it cannot replay leaves the scene as built, and the
// session goes on either way.
#include "studio/recovery_replay.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "headless_session.h"
#include "live/live_link_session.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "scene/asset.h"
#include "studio/gpu_recovery.h"
#include "studio/session_loop.h"
#include "studio/session_shell.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;

namespace {

const fs::path kScene = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "samples" / "interior" / "scene.pgr";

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
        project.scenePath = fs::canonical(kScene);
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
