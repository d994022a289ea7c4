// A dispatch limited to a box of groups runs those groups with their ids in the whole grid
// and nothing else.

#include "sgpu_fixture.h"

using namespace sgpu_test;

TEST_F(DeviceTest, DispatchGroupsRunsOnlyTheBoxWithWholeGridIds) {
    Ref<RootSignature> rs = testRootSignature();
    Ref<PipelineState> fill = kernel(rs.get(), "test-fill.dxil");
    const std::uint32_t words = 8 * 64;  // eight groups of 64 threads
    Ref<Resource> out = buffer(words * 4, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
    device->setDispatchLogging(true);
    list->setComputeRootSignature(rs.get());
    list->setPipelineState(fill.get());
    list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
    struct Case {
        std::uint32_t value, begin, end, ran;
    };
    // Groups 2..4; from 6 to past the grid's edge (cut at 8); an empty box.
    const Case cases[] = {{7, 2, 5, 3}, {9, 6, 99, 2}, {5, 4, 4, 0}};
    for (const Case& c : cases) {
        const std::uint32_t constants[4] = {c.value, words, 0, 0};
        list->setComputeRoot32BitConstants(kConstants, 4, constants, 0);
        GroupBox box;
        box.begin[0] = c.begin;
        box.end[0] = c.end;
        box.end[1] = box.end[2] = 1;
        list->dispatchGroups(8, 1, 1, box);
    }
    ResourceBarrier toCopy = ResourceBarrier::transition(out.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list->resourceBarrier(1, &toCopy);
    submit();
    const std::vector<std::uint32_t> got = readBack<std::uint32_t>(out.get(), words);
    for (std::uint32_t i = 0; i < words; ++i) {
        const std::uint32_t group = i / 64;
        const std::uint32_t expected = group >= 2 && group < 5 ? 7 : group >= 6 ? 9 : 0;
        ASSERT_EQ(got[i], expected) << "word " << i;
    }
    const std::vector<DispatchLogEntry> log = device->takeDispatchLog();
    ASSERT_EQ(log.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(log[k].groups[0], cases[k].ran) << k;
    device->setDispatchLogging(false);
}
