#include <gtest/gtest.h>

#include "live/host_link/light_mix_apply.h"
#include "support/log_capture.h"
#include "support/merge_studio.h"

using namespace host_link;

namespace {

std::vector<LightOverride> sentRows(const std::vector<OutboxItem>& items) {
    std::vector<LightOverride> out;
    for (const OutboxItem& i : items)
        if (i.light) out.push_back(*i.light);
    return out;
}

}  // namespace

TEST(LightMixApply, GroupRepresentative) {
    struct Case {
        std::vector<float> members;  // multiplier per member 10, 11, 12 (1 = no entry)
        std::uint32_t expected;
    };
    const std::vector<Case> cases = {
        {{3.0f, 0.5f, 0.5f}, 11},  // the most common value, its first member
        {{3.0f, 0.5f, 1.0f}, 10},  // a tie keeps the first seen
        {{1.0f, 1.0f, 0.5f}, 10},  // members without an entry count as neutral
    };
    for (const Case& c : cases) {
        std::vector<LightOverride> values;
        for (std::size_t m = 0; m < c.members.size(); ++m)
            if (c.members[m] != 1.0f) values.push_back(lightValue(static_cast<std::int32_t>(10 + m), c.members[m]));
        EXPECT_EQ(instanceGroupRepresentative({10, 11, 12}, values), c.expected);
    }
    EXPECT_EQ(instanceGroupRepresentative({}, {}), 0u);
}

TEST(LightMixApply, TintProducts) {
    struct Case {
        std::uint32_t a, b, expected;
    };
    const std::vector<Case> cases = {
        {0x0000FF, 0xFF0000, 0x000000},  // red over blue: black
        {0x0000FF, 0xFFFFFF, 0x0000FF},  // over white: unchanged
        {0xFFFFFFFF, 0x00FF00, 0x00FF00},
        {0x8080FF, 0x8080FF, 0x3D3DFF},  // the brightest channel is always 255
    };
    for (const Case& c : cases) EXPECT_EQ(combineLightTints(c.a, c.b), c.expected) << std::hex << c.a << " " << c.b;
}

TEST(LightMixApply, BatchOfOneApply) {
    FakeStudio studio;
    MergeState state;
    state.hostOutboxAvailable = true;
    studio.hostStates = {1, 0};  // the host switched light 1 off
    studio.values = {lightValue(0, 2.0f, false, 0xFFFFFF, "Key"), lightValue(1, 1.0f, true, 0xFFFFFF, "Fill"),
                     lightValue(10, 0.5f), lightValue(11, 0.5f), lightValue(12, 0.5f),
                     lightValue(0x20000, 0.5f), lightValue(0x20001, 4.0f), lightValue(0x20003, 3.0f)};
    studio.groups = {{10, 11, 12}};
    studio.materialRows = {{0x20001, "Glow"}, {0x20002, "Panel"}, {0x20003, "Strip"}};
    const MergeHooks h = studio.hooks();
    test_support::LogCapture log;
    const std::uint64_t first = nextOutboxItemId();
    applyLightMixToHost(state, h);
    EXPECT_EQ(log.last("LIGHTMIX APPLY"), "LIGHTMIX APPLY queued lights=6 new_lights=0 group_members=3");
    const std::vector<LightOverride> sent = sentRows(state.queue);
    ASSERT_EQ(sent.size(), 6u);
    // The section folds into every light-material row, one batch keyed by its first item.
    EXPECT_EQ(sent[0].id, 0x20001);
    EXPECT_FLOAT_EQ(sent[0].multiplier, 2.0f);
    EXPECT_EQ(sent[1].id, 0x20002);
    EXPECT_FLOAT_EQ(sent[1].multiplier, 0.5f);
    EXPECT_FLOAT_EQ(sent[2].multiplier, 1.5f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(state.queue[static_cast<std::size_t>(i)].batchKey, first);
    EXPECT_EQ(state.foldBatches.count(first), 1u);
    // Then the off light, the host-off light sent on, and the group once.
    EXPECT_EQ(sent[3].id, 0);
    EXPECT_EQ(state.queue[4].json, R"({"enabled":true,"id":)" + std::to_string(first + 4) + R"(,"kind":"light","light":1,"source":"Fill"})");
    EXPECT_EQ(sent[5].id, 10);
    EXPECT_EQ(state.queue[5].batchKey, 0u);
    // A second apply while the first is in flight sends nothing of the same rows.
    EXPECT_EQ(pendingLightMixChangeCount(state, h), 0u);
    applyLightMixToHost(state, h);
    EXPECT_EQ(studio.status, "Nothing to apply: the lights here match 3ds Max.");
}

TEST(LightMixApply, ClampsAndRefusals) {
    FakeStudio studio;
    MergeState state;
    studio.values = {lightValue(0x20000, 50.0f), lightValue(0x20001, 3.0f)};
    studio.materialRows = {{0x20001, "Glow"}};
    const MergeHooks h = studio.hooks();
    applyLightMixToHost(state, h);  // the host does not poll the outbox
    EXPECT_EQ(studio.status, "Apply needs a Live Link connection to 3ds Max or Blender.");
    EXPECT_TRUE(state.queue.empty());
    state.hostOutboxAvailable = true;
    std::uint64_t counter = 1;
    const auto items = buildLightMixItems(state, h, counter, nullptr);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FLOAT_EQ(items[0].light->multiplier, 100.0f);
    studio.link = 2;
    EXPECT_FALSE(canApplyLightMix(state, h));
}

TEST(LightMixApply, ViewerLightQueuedOnce) {
    FakeStudio studio;
    MergeState state;
    state.hostOutboxAvailable = true;
    studio.viewerLights = {ViewerLight{}};
    const MergeHooks h = studio.hooks();
    applyLightMixToHost(state, h);
    EXPECT_EQ(state.queue.size(), 1u);
    EXPECT_EQ(state.queue[0].kind, OutboxItemKind::CreateLight);
    applyLightMixToHost(state, h);
    EXPECT_EQ(state.queue.size(), 1u);
}
