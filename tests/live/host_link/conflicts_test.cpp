/*
 * Checks how light, material and visibility edits from the host are matched against the studio's
 * own overrides and recorded as conflicts, and how those conflicts end. A test fills FakeStudio
 * with overrides, passes a LiveDelta to detectLiveConflicts or noteViewerLiveConflicts through its
 * hooks, and reads the outcome from MergeState, the studio's lists and the captured log. Conflicts
 * leave again through a host echo, a menu command or pruning. Where an outbox item is involved,
 * the tests queue it, take it for sending and report it delivered before its result arrives.
 */
#include <gtest/gtest.h>

#include "live/host_link/conflicts.h"
#include "live/host_link/merge_commands.h"
#include "live/host_link/outbox_delivery.h"
#include "support/log_capture.h"
#include "support/merge_studio.h"

using namespace host_link;

namespace {

// The off state travels as bit 8 of flags, so flags 0 means the light is on. Detection reads it
// back from there as parameter 1.
SceneLight record(float radiance, bool off, Vec3f colour = {1, 1, 1}) {
    SceneLight r;
    r.radiance = radiance;
    r.flags = off ? 8u : 0u;
    r.color = colour;
    return r;
}

// Leaves the record, scale and colour unset. Each test sets just the parts the host is meant to
// have changed, so an expected conflict can be traced to one assignment.
LiveLightEdit lightEdit(std::uint32_t id) {
    LiveLightEdit e;
    e.id = id;
    return e;
}

}  // namespace

// A conflict needs both sides: the host changed a parameter and the studio's row overrides that
// same parameter. Parameters are numbered 1 for the on state, 2 for intensity and 4 for the tint,
// the same values that serve as mask bits in makeLightItem.
TEST(LiveConflicts, Detection) {
    const SceneLight studioOn = record(5.0f, false);
    struct Case {
        const char* name;
        LightOverride row;
        LiveLightEdit edit;
        // When false, the lookup returns null, so there is no earlier record to compare with and
        // the host's whole record counts as changed.
        bool studioKnown;
        std::vector<std::pair<int, std::string>> expected;  // parameter, host text
    };
    LiveLightEdit colourOnly = lightEdit(0);
    colourOnly.color = Vec3f{1, 0.5f, 0};
    LiveLightEdit newRadiance = lightEdit(0);
    newRadiance.record = record(7.25f, false);
    // Keeps the 7.25 record next to the scale. The expected text is "x2.5" alone, so the scale
    // wins over the radiance and the parameter is still reported once.
    LiveLightEdit scaled = newRadiance;
    scaled.intensityScale = 2.5f;
    LiveLightEdit unknown = lightEdit(0);
    unknown.record = record(3.0f, true, {0.5f, 0.25f, 1});
    // Same radiance 3 and colour as `unknown`, but on. Against a row that is off this adds
    // parameter 1 with the text "on"; `unknown` is off like the row and yields just parameters 2
    // and 4.
    LiveLightEdit unknownOn = unknown;
    unknownOn.record->flags = 0;
    const std::vector<Case> cases = {
        {"colour under an off switch", lightValue(0, 1.0f, false), colourOnly, true, {}},
        {"radiance under a multiplier", lightValue(0, 2.0f), newRadiance, true, {{2, "radiance 7.25"}}},
        {"a scale replaces the text", lightValue(0, 2.0f), scaled, true, {{2, "x2.5"}}},
        {"a light the studio lacks", lightValue(0, 2.0f, false, 0x0000FF), unknownOn, false,
         {{1, "on"}, {2, "radiance 3"}, {4, "0.50 0.25 1.00"}}},
        {"same on state as the row", lightValue(0, 2.0f, false, 0x0000FF), unknown, false,
         {{2, "radiance 3"}, {4, "0.50 0.25 1.00"}}},
    };
    for (const Case& c : cases) {
        MergeState state;
        LiveDelta delta;
        delta.lights.push_back(c.edit);
        // Captures the case by reference, which is fine because the lookup is used within the same
        // loop pass. studioOn has radiance 5, so a record of 7.25 differs from it.
        const StudioLightLookup lookup = [&](std::uint32_t) { return c.studioKnown ? &studioOn : nullptr; };
        EXPECT_EQ(detectLiveConflicts(state, delta, {c.row}, {}, lookup, {}), c.expected.size()) << c.name;
        std::vector<std::pair<int, std::string>> got;
        for (const LiveConflict& k : state.conflicts) got.emplace_back(k.parameter, k.hostValue);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(LiveConflicts, MaterialsObjectsAndRefresh) {
    MergeState state;
    MaterialOverride tinted;
    tinted.layer = 3;
    tinted.name = "Wall@instance";
    tinted.tint = 0x00FF00;
    LiveDelta delta;
    LiveMaterialEdit map;
    // The same layer as the tinted override. The new map collides with the tint and is reported,
    // while the roughness edit has no override to collide with.
    map.layer = 3;
    map.map = std::filesystem::path("/maps/brick.png");
    map.roughness = 0.5f;  // not overridden
    delta.materials.push_back(map);
    for (std::uint32_t i = 0; i < 500; ++i) delta.visibility.push_back({i, true});
    // All 500 instances resolve to the one key "Chair", so 500 edits must end as a single
    // conflict. With the map conflict that makes the 2 expected below.
    const auto hiddenKey = [](std::uint32_t instance) { return instance < 500 ? std::string("Chair") : std::string(); };
    EXPECT_EQ(detectLiveConflicts(state, delta, {}, {tinted}, {}, hiddenKey), 2u);
    ASSERT_EQ(state.conflicts.size(), 2u);
    EXPECT_EQ(state.conflicts[0].hostValue, "map brick.png");
    // The part of the name from "@" on is cut when the subject is described for the user.
    EXPECT_EQ(describeConflictSubject(state.conflicts[0]), "Wall");
    EXPECT_EQ(state.conflicts[1].subject, "Chair");
    EXPECT_EQ(state.conflicts[1].hostValue, "visible");
    // Kept to prove that a refresh moves the conflict to a newer sequence instead of leaving the
    // old number on the new text.
    const std::uint64_t before = state.conflicts[0].sequence;
    // The second delta has no visibility edits, yet the Chair conflict must stay: a delta that is
    // silent about a subject does not clear it.
    delta.visibility.clear();
    map.map = std::filesystem::path("/maps/stone.png");
    delta.materials = {map};
    detectLiveConflicts(state, delta, {}, {tinted}, {}, hiddenKey);
    EXPECT_EQ(state.conflicts.size(), 2u);  // refreshed in place
    EXPECT_EQ(state.conflicts[0].hostValue, "map stone.png");
    EXPECT_GT(state.conflicts[0].sequence, before);
}

// A host edit removes the studio's value of a light unless that light has a change of its own
// waiting in the outbox. Key has none and loses its row; Fill is queued, so it keeps its row and
// its conflict.
TEST(LiveConflicts, HostWinsForUnsentLightsOnly) {
    FakeStudio studio;
    MergeState state;
    studio.values = {lightValue(0, 2.0f, true, 0xFFFFFF, "Key"), lightValue(1, 3.0f, true, 0xFFFFFF, "Fill")};
    const MergeHooks h = studio.hooks();
    state.queue.push_back(makeLightItem(1, studio.values[1], 2));  // Fill's change is on its way
    LiveDelta delta;
    for (std::uint32_t id : {0u, 1u}) {
        LiveLightEdit e = lightEdit(id);
        e.intensityScale = 4.0f;
        delta.lights.push_back(e);
    }
    test_support::LogCapture log;
    noteViewerLiveConflicts(state, h, delta, {});
    EXPECT_EQ(log.last("LIGHTMIX HOST WINS"), "LIGHTMIX HOST WINS lights=1");
    // Both lights are recorded first, hence added=2. Key's conflict then goes together with its
    // override, which leaves total=1.
    EXPECT_EQ(log.last("LIVE MERGE CONFLICTS"), "LIVE MERGE CONFLICTS added=2 total=1");
    ASSERT_EQ(studio.values.size(), 1u);
    EXPECT_EQ(studio.values[0].source, "Fill");
    ASSERT_EQ(state.conflicts.size(), 1u);
    EXPECT_EQ(state.conflicts[0].subject, "Fill");
    // Every scope that suspends undo recording must have been closed again, or later edits of the
    // user would go unrecorded.
    EXPECT_EQ(studio.unrecordedDepth, 0);
}

// After "applied", the host's next update of the same subject is the studio's own value coming
// back. It removes the override and must not be taken for a new conflict.
TEST(LiveConflicts, EchoSettlesAppliedItems) {
    FakeStudio studio;
    MergeState state;
    // Row 0x20005 is the light-material row of layer 5. It is settled below by the emission edit
    // of that layer, not by a light edit.
    studio.values = {lightValue(0, 2.0f), lightValue(0x20005, 3.0f)};
    const MergeHooks h = studio.hooks();
    for (std::uint64_t id : {1u, 2u}) {
        // Ids start at 1 and rows at 0, so item 1 carries row 0 and item 2 carries row 0x20005.
        state.queue.push_back(makeLightItem(id, studio.values[id - 1], 2));
    }
    takeOutboxForSending(state);
    deliverOutboxResults(state, h, true, {1, 2}, {R"({"id":1,"status":"applied"})", R"({"id":2,"status":"applied"})"});
    LiveDelta delta;
    LiveLightEdit e = lightEdit(0);
    e.intensityScale = 2.0f;
    delta.lights.push_back(e);
    LiveMaterialEdit glow;
    glow.layer = 5;
    glow.emission = Vec3f{1, 1, 1};
    delta.materials.push_back(glow);
    test_support::LogCapture log;
    noteViewerLiveConflicts(state, h, delta, {});
    EXPECT_EQ(log.last("LIVE OUTBOX ECHO"), "LIVE OUTBOX ECHO settled=2");
    EXPECT_TRUE(studio.values.empty());
    EXPECT_TRUE(state.conflicts.empty());
}

// Delivered is not the same as applied. Until the result arrives, even an equal value from the
// host can't be told from a change made there, so the override stays and a conflict is recorded.
TEST(LiveConflicts, AHostChangeBeforeTheResultOfADeliveredItemIsAConflict) {
    FakeStudio studio;
    MergeState state;
    studio.values = {lightValue(0, 2.0f, true, 0xFFFFFF, "Key")};
    const MergeHooks h = studio.hooks();
    state.queue.push_back(makeLightItem(1, studio.values[0], 2));
    takeOutboxForSending(state);
    deliverOutboxResults(state, h, true, {1}, {});  // delivered, not answered yet
    LiveDelta delta;
    LiveLightEdit e = lightEdit(0);
    e.intensityScale = 2.0f;  // the very value the studio sent
    delta.lights.push_back(e);
    {
        test_support::LogCapture log;
        noteViewerLiveConflicts(state, h, delta, {});
        EXPECT_EQ(log.count("LIVE OUTBOX ECHO"), 0u);
        EXPECT_EQ(log.count("LIGHTMIX HOST WINS"), 0u);
        EXPECT_EQ(log.last("LIVE MERGE CONFLICTS"), "LIVE MERGE CONFLICTS added=1 total=1");
    }
    ASSERT_EQ(studio.values.size(), 1u);
    ASSERT_EQ(state.conflicts.size(), 1u);
    EXPECT_EQ(state.conflicts[0].hostValue, "x2");
    // Once the host answers "applied", its next update of the light is the echo.
    deliverOutboxResults(state, h, true, {}, {R"({"id":1,"status":"applied"})"});
    // A fresh capture; the earlier one ended with its block, so the echo line read here comes from
    // the second call.
    test_support::LogCapture log;
    noteViewerLiveConflicts(state, h, delta, {});
    EXPECT_EQ(log.last("LIVE OUTBOX ECHO"), "LIVE OUTBOX ECHO settled=1");
    EXPECT_TRUE(studio.values.empty());
    EXPECT_TRUE(state.conflicts.empty());
}

// The menu, captions and badge are all derived from the same conflict list, and the commands
// change that list.
TEST(LiveConflicts, MergeMenuTextsAndCommands) {
    FakeStudio studio;
    MergeState state;
    state.hostOutboxAvailable = true;
    // One conflict more than the 40 the menu lists singly. The captions below must still count all
    // 41.
    for (int i = 0; i < 41; ++i) {
        studio.values.push_back(lightValue(i, 2.0f, true, 0xFFFFFF, "L" + std::to_string(i)));
        addOrReplaceConflict(state, LiveConflict{0, static_cast<std::uint32_t>(i), "L" + std::to_string(i), 2, "x3", 0});
    }
    const MergeHooks h = studio.hooks();
    auto menu = buildLiveMergeMenu(state, h, 1);
    ASSERT_EQ(menu.size(), 40u + 7u);
    EXPECT_EQ(menu[0].text, "L0  ·  intensity:  host x3");
    // Commands from 1000 take the host's value of the conflict at that index, and commands from
    // 2000 keep the studio's. 1001 is therefore L1 here.
    EXPECT_EQ(menu[0].sub[0].command, 1000);
    EXPECT_EQ(menu[41].text, "Take every host value of this tab");
    EXPECT_EQ(menu[44].text, "Apply light changes to 3ds Max now");
    EXPECT_FALSE(menu[44].greyed);
    EXPECT_EQ(menu[46].text, "Lock to 3ds Max (edit only in 3ds Max)");
    EXPECT_EQ(liveLinkButtonCaption(state, 1), "Live Link ▾  (41 host)");
    EXPECT_EQ(liveLinkSummaryCaption(state, h, 1),
              "Linked to 3ds Max · Halcyte overrides on top: 41 · 41 host changed (Live Link ▾)");
    EXPECT_EQ(lightMixBadgeText(state, h, 3), "Halcyte · host changed");

    struct Step {
        int command;
        std::size_t conflictsAfter, valuesAfter;
        std::string status;
    };
    // The steps share one state, so each row builds on the one before. 1001 drops conflict and
    // value of L1 (40 and 40), 2000 drops just the conflict of L0 (39 and 40), 7 toggles the lock
    // twice, and 4 keeps everything that is left (0 and 40). Keeping leaves the status text as it
    // was.
    const std::vector<Step> steps = {
        {1001, 40, 40, "Live Link: L1 intensity follows 3ds Max again."},
        {2000, 39, 40, "Live Link: L1 intensity follows 3ds Max again."},  // keep: the value stays
        {7, 39, 40, "Live Link: locked to 3ds Max. Detach in a tab to edit it here."},
        {7, 39, 40, "Live Link: Halcyte edits allowed while linked (they are overrides on top of 3ds Max)."},
        {4, 0, 40, "Live Link: Halcyte edits allowed while linked (they are overrides on top of 3ds Max)."},
    };
    for (const Step& s : steps) {
        runLiveMergeMenuCommand(state, h, 1, s.command);
        EXPECT_EQ(state.conflicts.size(), s.conflictsAfter) << s.command;
        EXPECT_EQ(studio.values.size(), s.valuesAfter) << s.command;
        EXPECT_EQ(studio.status, s.status) << s.command;
    }
    // The override still stands, so the badge stays and loses just its "host changed" part.
    EXPECT_EQ(lightMixBadgeText(state, h, 3), "Halcyte");
    studio.link = 1;
    EXPECT_EQ(lightMixBadgeText(state, h, 3), "");
    menu = buildLiveMergeMenu(state, h, 1);
    EXPECT_EQ(menu[0].text, "No host changes under Halcyte overrides");
    EXPECT_TRUE(menu[2].greyed);
}

// Commands act on one tab. Taking all under tab 1 removes the 41 light values, including the one
// beyond the 40 listed, and leaves the Chair conflict for tab 3.
TEST(LiveConflicts, TakeEveryHostValueAndHiddenObjects) {
    FakeStudio studio;
    MergeState state;
    studio.hidden = {"Chair", "Desk"};
    const MergeHooks h = studio.hooks();
    addOrReplaceConflict(state, LiveConflict{2, 0, "Chair", 1, "visible", 0});
    for (int i = 0; i < 41; ++i) {
        studio.values.push_back(lightValue(i, 2.0f));
        addOrReplaceConflict(state, LiveConflict{0, static_cast<std::uint32_t>(i), "", 2, "x3", 0});
    }
    runLiveMergeMenuCommand(state, h, 1, 3);
    EXPECT_TRUE(studio.values.empty());
    EXPECT_EQ(studio.status, "Live Link: took 41 3ds Max value(s); the Halcyte overrides of those parameters are removed.");
    ASSERT_EQ(state.conflicts.size(), 1u);
    // Index 0 counts within tab 3. Taking the host's "visible" removes Chair from the hidden list,
    // and Desk, which has no conflict, stays hidden.
    runLiveMergeMenuCommand(state, h, 3, 1000);
    EXPECT_EQ(studio.hidden, std::vector<std::string>{"Desk"});
    EXPECT_TRUE(state.conflicts.empty());
}

// The menu (and every refresh of the labels) first drops conflicts whose override is gone.
TEST(LiveConflicts, PruneDropsConflictsWithoutTheirOverride) {
    FakeStudio studio;
    MergeState state;
    // Light 1 is overridden by its off switch alone; its multiplier of 1 is neutral and can't
    // carry an intensity conflict.
    studio.values = {lightValue(0, 2.0f), lightValue(1, 1.0f, false)};
    studio.hidden = {"Chair"};
    MaterialOverride rough;
    rough.layer = 4;
    rough.overrideRoughness = true;
    studio.materials = {rough};
    const MergeHooks h = studio.hooks();
    // Kept are the intensity of light 0 (x2), the roughness of layer 4 and the hidden Chair.
    // Dropped are the colour of light 0 (no tint), the intensity of light 1 (neutral), light 7 (no
    // row), the map of layer 4 (just roughness is overridden) and Desk (not hidden).
    const std::vector<LiveConflict> all = {{0, 0, "", 2, "x3", 0}, {0, 0, "", 4, "colour", 0}, {0, 1, "", 2, "x3", 0},
                                           {0, 7, "", 2, "x3", 0}, {1, 4, "", 2, "0.5", 0}, {1, 4, "", 1, "map a.png", 0},
                                           {2, 0, "Chair", 1, "visible", 0}, {2, 0, "Desk", 1, "visible", 0}};
    addConflicts(state, all);
    EXPECT_TRUE(pruneLiveConflictsQuiet(state, h));
    std::vector<std::string> kept;
    for (const LiveConflict& c : state.conflicts) kept.push_back(std::to_string(c.kind) + ":" + std::to_string(c.id) + ":" + std::to_string(c.parameter));
    EXPECT_EQ(kept, (std::vector<std::string>{"0:0:2", "1:4:2", "2:0:1"}));
    // The return value tells whether anything was dropped, so a second pass over a pruned list
    // reports false.
    EXPECT_FALSE(pruneLiveConflictsQuiet(state, h));
}
