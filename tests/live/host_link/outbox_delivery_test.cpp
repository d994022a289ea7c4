/*
 * Follows outbox items from the queue through delivery to the host's result. Taking the outbox,
 * reporting ids as delivered and passing results are separate steps that share MergeState, and a
 * result settles the delivered item with the same id. Applied lights then wait for their echo,
 * materials leave the studio at delivery and return when the host does not apply them, and the
 * status message sums up the outcome once nothing is in flight.
 */
#include <gtest/gtest.h>

#include "live/host_link/conflicts.h"
#include "live/host_link/light_mix_apply.h"
#include "live/host_link/outbox_delivery.h"
#include "support/log_capture.h"
#include "support/merge_studio.h"

using namespace host_link;

namespace {

// An empty status or message leaves its key out altogether, which is how the tests produce a
// result without a status. Texts are not escaped, so they must hold no quotes or backslashes.
std::string result(std::uint64_t id, const std::string& status, const std::string& message = {}) {
    std::string text = "{\"id\":" + std::to_string(id);
    if (!status.empty()) text += ",\"status\":\"" + status + "\"";
    if (!message.empty()) text += ",\"message\":\"" + message + "\"";
    return text + "}";
}

// Queues the items, hands them over and reports them delivered.
std::vector<std::uint64_t> deliver(MergeState& s, const MergeHooks& h, std::vector<OutboxItem> items) {
    std::vector<std::uint64_t> ids;
    for (OutboxItem& i : items) {
        // The id is read before the item is moved into the queue.
        ids.push_back(i.id);
        s.queue.push_back(std::move(i));
    }
    // Items have to be taken before their ids can be reported as delivered. The empty result list
    // leaves them unanswered.
    takeOutboxForSending(s);
    deliverOutboxResults(s, h, true, ids, {});
    return ids;
}

// Carries two overrides, roughness and tint, so a restore that loses one of them fails the
// comparison with the original.
MaterialOverride roughMaterial(std::uint32_t layer) {
    MaterialOverride m;
    m.layer = layer;
    m.name = "Brick";
    m.overrideRoughness = true;
    m.roughness = 0.3f;
    m.tint = 0x00FF00;
    return m;
}

}  // namespace

TEST(OutboxDelivery, SyncMessages) {
    struct Case {
        std::vector<std::string> statuses;  // one result per delivered item; "-" for a result without status
        bool extraUnknown;
        std::string expected;
    };
    // Statuses match exactly: a missing one and "Applied" with a capital both count as failed. The
    // words in brackets are the first message received, even when it came with a kept item, as in
    // the second case. A result for an unknown id is not counted, which gives the "Synced ... 0"
    // text.
    const std::vector<Case> cases = {
        {{"applied", "applied"}, false, "3ds Max applied 2 Halcyte edit(s) (undo in 3ds Max: Ctrl+Z)."},
        {{"kept", "failed"}, false,
         "3ds Max applied 0 Halcyte edit(s); 1 stay Halcyte overrides; 1 failed (first words) (undo in 3ds Max: Ctrl+Z)."},
        {{"-", "Applied"}, false, "3ds Max applied 0 Halcyte edit(s); 2 failed (first words) (undo in 3ds Max: Ctrl+Z)."},
        {{}, true, "Synced to 3ds Max: 0 Halcyte edit(s) (undo in 3ds Max: Ctrl+Z)."},
    };
    for (const Case& c : cases) {
        FakeStudio studio;
        MergeState state;
        const MergeHooks h = studio.hooks();
        std::vector<OutboxItem> items;
        for (std::size_t i = 0; i < c.statuses.size(); ++i)
            items.push_back(makeLightItem(100 + i, lightValue(static_cast<std::int32_t>(i), 2.0f), 2));
        deliver(state, h, items);
        std::vector<std::string> results;
        for (std::size_t i = 0; i < c.statuses.size(); ++i)
            results.push_back(result(100 + i, c.statuses[i] == "-" ? "" : c.statuses[i], i == 0 ? "first words" : "second"));
        if (c.extraUnknown) results.push_back(result(999, "applied"));
        deliverOutboxResults(state, h, true, {}, results);
        EXPECT_EQ(studio.status, c.expected);
        EXPECT_TRUE(state.delivered.empty());
    }
}

// Item 1 is answered while item 2 has been taken but not reported delivered, so no message appears
// yet. The count of 1 is carried over and the final message says 2.
TEST(OutboxDelivery, CountsCarryOverUntilTheOutboxRunsDry) {
    FakeStudio studio;
    MergeState state;
    const MergeHooks h = studio.hooks();
    deliver(state, h, {makeLightItem(1, lightValue(0, 2.0f), 2)});
    state.queue.push_back(makeLightItem(2, lightValue(1, 2.0f), 2));
    takeOutboxForSending(state);
    deliverOutboxResults(state, h, true, {}, {result(1, "applied")});
    EXPECT_EQ(studio.status, "");  // item 2 still waits
    // Id 2 is reported twice in one call and must still count once.
    deliverOutboxResults(state, h, true, {2, 2}, {result(2, "applied")});
    EXPECT_EQ(studio.status, "3ds Max applied 2 Halcyte edit(s) (undo in 3ds Max: Ctrl+Z).");
}

// An applied light keeps its override until the host echoes it. If no echo comes, the value is
// dropped when the window has passed, checked on the next call of deliverOutboxResults.
TEST(OutboxDelivery, EchoWindowFoldsAppliedLightsAfterFourSeconds) {
    FakeStudio studio;
    MergeState state;
    studio.values = {lightValue(0, 2.0f), lightValue(1, 3.0f, false)};
    const MergeHooks h = studio.hooks();
    deliver(state, h, {makeLightItem(1, studio.values[0], 2), makeLightItem(2, studio.values[1], 3)});
    deliverOutboxResults(state, h, true, {}, {result(1, "applied"), result(2, "applied")});
    // Exactly at the limit the values still stay; one millisecond later they go.
    studio.now += kEchoWindowMs;
    deliverOutboxResults(state, h, true, {}, {});
    EXPECT_EQ(studio.values.size(), 2u);
    studio.now += 1;
    deliverOutboxResults(state, h, true, {}, {});
    EXPECT_TRUE(studio.values.empty());
    EXPECT_TRUE(state.appliedAwaitingEcho.empty());
    EXPECT_EQ(studio.unrecordedDepth, 0);
}

TEST(OutboxDelivery, MaterialLosesSentBitsAtDeliveryAndKeptPutsThemBack) {
    FakeStudio studio;
    MergeState state;
    MergeHooks h = studio.hooks();
    MaterialOverride rough = roughMaterial(7);
    // White is the neutral tint, so roughness is the one override left. Once it is sent nothing
    // remains and the whole row disappears.
    rough.tint = 0xFFFFFF;
    studio.materials = {rough};
    // The conflict of layer 7 leaves with its override and comes back with it, while the one of
    // layer 8 must stay untouched throughout.
    addOrReplaceConflict(state, LiveConflict{1, 7, "Brick", 2, "0.5", 0});
    addOrReplaceConflict(state, LiveConflict{1, 8, "Stone", 2, "0.5", 0});
    deliver(state, h, {makeMaterialItem(5, rough)});
    EXPECT_TRUE(studio.materials.empty());
    ASSERT_EQ(state.conflicts.size(), 1u);
    EXPECT_EQ(state.conflicts[0].id, 8u);
    EXPECT_GT(studio.unrecordedOpened, 0);
    deliverOutboxResults(state, h, true, {}, {result(5, "kept", "locked layer")});
    ASSERT_EQ(studio.materials.size(), 1u);
    EXPECT_EQ(studio.materials[0], rough);
    EXPECT_EQ(state.conflicts.size(), 2u);
}

// A result of the wrong shape counts as missing; it never strands the results after it.
TEST(OutboxDelivery, OddResultsAreReadWithoutRaising) {
    FakeStudio studio;
    MergeState state;
    const MergeHooks h = studio.hooks();
    deliver(state, h, {makeLightItem(1, lightValue(0, 2.0f), 2), makeLightItem(2, lightValue(1, 2.0f), 2),
                       makeLightItem(3, lightValue(2, 2.0f), 2)});
    test_support::LogCapture log;
    // Id "1" is text and matches no item. Item 1 then fails because its status is a number, 2.5 is
    // read as 2 and applies item 2, and item 3 is kept although its message is an object. That is
    // one of each, and three result lines in the log.
    EXPECT_NO_THROW(deliverOutboxResults(
        state, h, true, {},
        {R"({"id":"1","status":"applied"})", R"({"id":1,"status":7,"message":[1]})", "not json", R"({"id":-2})",
         R"({"id":2.5,"status":"applied"})", R"({"id":3,"status":"kept","message":{"a":1}})"}));
    EXPECT_TRUE(state.delivered.empty());
    EXPECT_EQ(studio.status, "3ds Max applied 1 Halcyte edit(s); 1 stay Halcyte overrides; 1 failed (undo in 3ds Max: Ctrl+Z).");
    EXPECT_EQ(log.count("LIVE OUTBOX RESULT"), 3u);
}

// After a disconnect nothing stays in flight; a delivered material comes back.
TEST(OutboxDelivery, EndingTheConnectionEndsEveryItem) {
    FakeStudio studio;
    MergeState state;
    const MergeHooks h = studio.hooks();
    const MaterialOverride rough = roughMaterial(4);
    studio.materials = {rough};
    studio.values = {lightValue(0, 2.0f)};
    studio.groups = {};
    deliver(state, h, {makeMaterialItem(1, rough), makeLightItem(2, studio.values[0], 2)});
    // Still queued when the connection ends. It is discarded but not counted, so the message
    // speaks of 2 failed, the delivered ones.
    state.queue.push_back(makeLightItem(3, lightValue(1, 2.0f), 2));
    EXPECT_TRUE(studio.materials.empty());
    endOutboxItems(state, h);
    EXPECT_FALSE(outboxBusy(state));
    EXPECT_FALSE(isLightInFlight(state, {}, 0));
    ASSERT_EQ(studio.materials.size(), 1u);
    EXPECT_EQ(studio.materials[0], rough);
    EXPECT_EQ(studio.values.size(), 1u);  // the studio keeps its value
    EXPECT_EQ(studio.status,
              "3ds Max applied 0 Halcyte edit(s); 2 failed (the connection ended before 3ds Max answered) (undo in 3ds Max: Ctrl+Z).");
}

// An unrelated new host light settles the front createLight item; the item's own result then
// says it was not applied, and the studio's light comes back.
TEST(OutboxDelivery, UnappliedCreatedLightComesBackAfterAnUnrelatedEcho) {
    // The host gives a created light an id of its own, so the echo can't be matched by id and any
    // new host light settles the oldest created item. The item must stay restorable until its own
    // result arrives.
    FakeStudio studio;
    MergeState state;
    const MergeHooks h = studio.hooks();
    ViewerLight lamp;
    lamp.name = "Lamp";
    studio.viewerLights = {lamp};
    deliver(state, h, {makeCreateLightItem(1, lamp)});
    LiveDelta delta;
    LiveLightEdit other;
    other.id = 40;
    other.record = SceneLight{};
    delta.lights.push_back(other);
    // The lookup knows no light, which makes light 40 look new.
    noteViewerLiveConflicts(state, h, delta, [](std::uint32_t) -> const LiveLightValue* { return nullptr; });
    EXPECT_TRUE(studio.viewerLights.empty());
    deliverOutboxResults(state, h, true, {}, {result(1, "failed", "no such light type")});
    ASSERT_EQ(studio.viewerLights.size(), 1u);
    EXPECT_EQ(studio.viewerLights[0], lamp);
    // With an equal light already there, nothing is added twice.
    deliver(state, h, {makeCreateLightItem(2, lamp)});
    noteViewerLiveConflicts(state, h, delta, [](std::uint32_t) -> const LiveLightValue* { return nullptr; });
    // Puts an equal light back before the failure arrives; the restore has to notice it and add
    // nothing.
    studio.viewerLights = {lamp};
    deliverOutboxResults(state, h, true, {}, {result(2, "failed")});
    EXPECT_EQ(studio.viewerLights.size(), 1u);
}
