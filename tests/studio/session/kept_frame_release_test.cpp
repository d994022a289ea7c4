// A switched session without a fade: its first frame releases the kept picture and the
// switch's status activity with it, so the status bar no longer says the view waits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/process/switches.h"
#include "headless_session.h"
#include "interior_scene.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "scene/asset.h"
#include "studio/session/loop.h"
#include "studio/session/shell.h"
#include "studio/viewport/switch_fade.h"
#include "support/log_capture.h"
#include "recording_shell.h"

namespace fs = std::filesystem;

TEST(KeptFrameRelease, TheFirstFrameWithoutAFadeClearsTheSwitchActivity) {
    wl::useHeadlessBackend();
    ::setenv("HALCYTE_SWITCH_FADE_MS", "0", 1);
    switches::resetForTests();
    auto owned = std::make_unique<RecordingShell>();
    RecordingShell* shell = owned.get();
    installStudioShell(std::move(owned));
    test_support::LogCapture log;
    HeadlessSessionArgs args;
    SessionInputs inputs;
    prepareHeadlessSession(inputs, args);
    inputs.sceneSwitch = true;
    StudioProject project;
    project.scenePath = fs::canonical(kInteriorScene);
    // What a host's switch leaves: the old picture kept and the activity that says so.
    switch_fade::keepPicture(std::vector<std::uint8_t>(48 * 27 * 4, 0x80), 48, 27, 0);
    shell->activity = "Updating the scene  \u00b7  the view stays until it is ready";
    sessionHooks().stopAfterFrames = 1;
    EXPECT_FALSE(studioSession(inputs, project));
    EXPECT_EQ(log.count("FL KEPT FRAME released ms="), 1u);
    EXPECT_FALSE(switch_fade::keptFrame().shown);
    EXPECT_EQ(shell->activity, "");

    ::unsetenv("HALCYTE_SWITCH_FADE_MS");
    switches::resetForTests();
    finishHeadlessSession();
}
