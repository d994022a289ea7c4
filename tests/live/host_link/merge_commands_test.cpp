/*
 * Drives the merge commands by number as the window would, and the send path behind them. Commands
 * act on FakeStudio and MergeState through the hooks, and the tests read the return code, the
 * status text, the question asked and the log. Sending depends on a link, on a host that polls the
 * outbox and, unless a command skips it, on the user's consent.
 */
#include <gtest/gtest.h>

#include "live/host_link/merge_commands.h"
#include "support/log_capture.h"
#include "support/merge_studio.h"

using namespace host_link;

// The steps share one studio, so later counts include what earlier commands created.
TEST(LiveMergeCommands, WindowCommands) {
    FakeStudio studio;
    MergeState state;
    state.hostOutboxAvailable = true;
    studio.viewerLights.resize(4);
    const MergeHooks h = studio.hooks();
    // The argument is a percentage: 150 becomes the multiplier 1.5. For 2772 it is the power as it
    // stands, so 40 gives 40.
    EXPECT_EQ(handleLiveMergeCommand(state, h, 2771, 150), 2);
    ASSERT_EQ(studio.values.size(), 1u);
    EXPECT_FLOAT_EQ(studio.values[0].multiplier, 1.5f);
    EXPECT_EQ(handleLiveMergeCommand(state, h, 2772, 40), 2);
    // Four lights exist already, and the new one is numbered as the fifth.
    EXPECT_EQ(studio.viewerLights.back().name, "QA Point 5");
    EXPECT_EQ(studio.viewerLights.back().power, 40.0f);
    EXPECT_EQ(handleLiveMergeCommand(state, h, 2769, 0), 0);
    test_support::LogCapture log;
    EXPECT_EQ(handleLiveMergeCommand(state, h, 2766, 0), 1);  // sends without asking
    EXPECT_EQ(studio.asked, "");
    // One row from 2771, four lights from the set-up and one from 2772 make the 6 edits of the
    // status text.
    EXPECT_EQ(log.last("LIVE OUTBOX QUEUED"), "LIVE OUTBOX QUEUED lights=1 new_lights=5 materials=0");
    EXPECT_EQ(studio.status, "Sending 6 Halcyte edit(s) to 3ds Max...");
    EXPECT_EQ(handleLiveMergeCommand(state, h, 2768, 0), 1);
    EXPECT_FALSE(state.editsAllowedWhileLinked);
    // Without a panel the editing command does nothing and returns 0. The dump still prints its
    // line, with empty lists and zero counts.
    studio.panel = false;
    EXPECT_EQ(handleLiveMergeCommand(state, h, 2771, 0), 0);
    EXPECT_EQ(handleLiveMergeCommand(state, h, 2770, 0), 2);
    EXPECT_EQ(log.last("LIVE MERGE DUMP"),
              "LIVE MERGE DUMP lights= materials= viewer_lights=0 hidden=0 conflicts=0 host_outbox=1 waiting=0 delivered=0");
}

TEST(LiveMergeCommands, SendAsksAndRefuses) {
    FakeStudio studio;
    MergeState state;
    ViewerLight lamp;
    studio.viewerLights = {lamp};
    MaterialOverride m;
    m.layer = 2;
    m.tint = 0xFF;
    studio.materials = {m};
    const MergeHooks h = studio.hooks();
    // The outbox is not available yet, so this is refused with an explanation before the user is
    // asked.
    sendEditsToHost(state, h, true, true, true, false);
    EXPECT_EQ(studio.status,
              "This 3ds Max integration cannot receive Halcyte edits yet: update the Halcyte add-on in 3ds Max (Live Link outbox).");
    state.hostOutboxAvailable = true;
    studio.answerYes = false;
    // Just the created lights are selected. The question therefore names one light and leaves out
    // the material override that also exists.
    sendEditsToHost(state, h, false, true, false, false);
    EXPECT_EQ(studio.asked,
              "Send these Halcyte edits to 3ds Max?\n\n  1 light(s) created here (become Halcyte Light nodes)\n\n3ds Max "
              "applies them as one undoable step; the scene file is not saved. What 3ds Max takes over is removed from "
              "the Halcyte overrides here and comes back from 3ds Max through Live Link.");
    EXPECT_TRUE(state.queue.empty());
    studio.answerYes = true;
    sendEditsToHost(state, h, true, true, true, false);
    // The created light and the material; the light rows are selected too but there are none.
    EXPECT_EQ(state.queue.size(), 2u);
    EXPECT_EQ(studio.status, "Sending 2 Halcyte edit(s) to 3ds Max...");
    studio.link = 0;
    sendEditsToHost(state, h, true, true, true, false);
    EXPECT_EQ(studio.status, "Send to 3ds Max needs a Live Link connection.");
}

// Tints print as bare hexadecimal, so 0x0000FF reads "ff" and an untouched material tint "ffffff".
// A conflict prints as kind, id, parameter and subject; its host value and sequence are left out.
TEST(LiveMergeCommands, DumpLine) {
    FakeStudio studio;
    MergeState state;
    studio.values = {lightValue(3, 0.5f, false, 0x0000FF)};
    MaterialOverride m;
    m.layer = 7;
    m.overrideRoughness = true;
    m.roughness = 0.25f;
    studio.materials = {m};
    studio.hidden = {"A"};
    state.conflicts.push_back(LiveConflict{0, 3, "Key", 2, "x2", 1});
    EXPECT_EQ(liveMergeDumpLine(state, studio.hooks()),
              "LIVE MERGE DUMP lights=3:x0.5:off:tint=ff; materials=7:tint=ffffff:rough=0.250000; viewer_lights=0 hidden=1 "
              "conflicts=1 [0:3:2:Key] host_outbox=0 waiting=0 delivered=0");
}
