/*
 * Checks the choice logic on hand-made adapter lists, without a factory or device: parsing a text
 * that names a GPU, writing such a text for an index, resolving pin, preference and automatic
 * choice in that order, and the menu labels. An index is a position in the list, and -1 means that
 * no adapter was singled out.
 */
#include "gpu/gpu_choice.h"

#include <gtest/gtest.h>

namespace {

// The upper 32 bits of luid are its high part: 0x0000ABCD00001234 is written as 0000ABCD-00001234.
gpu::AdapterInfo adapter(std::string name, std::uint64_t luid, bool dxr, std::uint32_t order,
                         std::uint64_t memory = 8ull << 30) {
    gpu::AdapterInfo a;
    a.name = std::move(name);
    a.luid = luid;
    a.dxr11 = dxr;
    a.order = order;
    a.dedicatedVideoMemory = memory;
    return a;
}

}  // namespace

TEST(GpuChoice, TextsNameAdaptersByIndexLuidOrdinalAndName) {
    const std::vector<gpu::AdapterInfo> list = {adapter("Vendor RTX 2080", 0x0000ABCD00001234ull, true, 0),
                                                adapter("  Twin Card ", 0x11, true, 1), adapter("Twin Card", 0x22, true, 2)};
    struct Case { const char* text; int index; };
    // A number is an index if the list has one: 2 gives entry 2, while 2080 is too large and
    // matches as part of a name. A shared name gives its first holder, and #2 the second. Case and
    // leading zeros in a LUID do not matter.
    const Case cases[] = {{"auto", -1}, {" AUTO ", -1}, {"", -1}, {"1", 1}, {"2", 2}, {"4090", -1},
                          {"luid:0000ABCD-00001234", 0}, {"LUID:abcd-1234", 0}, {"0x0000abcd00001234", 0},
                          {"luid:1-2-3", -1}, {"twin card#2", 2}, {"Twin Card#3", -1}, {"twin card", 1},
                          {"2080", 0}, {"luid:ffffffff-1", -1}};
    for (const Case& c : cases) EXPECT_EQ(gpu::parseGpuSpec(list, c.text), c.index) << c.text;
    // Round trip of the stored preference for every listed adapter.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(gpu::parseGpuSpec(list, gpu::gpuSpecForIndex(list, k)), k);
    // Both twins have the same name once blanks are trimmed, so the ordinal is needed: the name
    // alone would parse back to index 1.
    EXPECT_EQ(gpu::gpuSpecForIndex(list, 2), "Twin Card#2");
    EXPECT_EQ(gpu::gpuSpecForIndex(list, 5), "auto");
}

TEST(GpuChoice, ResolutionSkipsTextsWithoutRayTracingAndExplainsWhy) {
    const std::vector<gpu::AdapterInfo> list = {adapter("Old Card", 1, false, 0), adapter("New Card", 2, true, 3)};
    // The pin finds Old Card by part of its name, but that card cannot trace rays, so the choice
    // moves on and the reason keeps both steps.
    gpu::GpuChoice c = gpu::resolveAdapterChoice(list, "old", "");
    EXPECT_EQ(c.index, 1);
    EXPECT_EQ(c.source, "auto");
    EXPECT_EQ(c.reason, "HALCYTE_GPU 'old' is Old Card without DXR 1.1; auto: first DXR 1.1 GPU in Windows "
                        "high-performance order");
    c = gpu::resolveAdapterChoice(list, "nothing", "new card");
    EXPECT_EQ(c.source, "preference");
    EXPECT_EQ(c.reason, "HALCYTE_GPU 'nothing' matches no GPU; saved preference 'new card'");
    // A usable pin ends the search, so the preference is neither tried nor mentioned.
    c = gpu::resolveAdapterChoice(list, "luid:00000000-00000002", "old");
    EXPECT_EQ(c.source, "env");
    EXPECT_EQ(c.reason, "HALCYTE_GPU 'luid:00000000-00000002'");
    c = gpu::resolveAdapterChoice({adapter("Old Card", 1, false, 0)}, "", "");
    EXPECT_EQ(c.index, -1);
    EXPECT_EQ(c.source, "none");
    EXPECT_EQ(c.reason, "no hardware GPU with DXR 1.1");
}

TEST(GpuChoice, MenuLabelsRoundTheMemory) {
    EXPECT_EQ(gpu::gpuMenuLabel(adapter(" Card ", 1, true, 0, 8ull << 30)), "Card (8 GB)");
    EXPECT_EQ(gpu::gpuMenuLabel(adapter("Card", 1, true, 0, 512ull << 20)), "Card (512 MB)");
    // From 1 GB up the label rounds to whole gigabytes, so 1536 MB, or 1.5 GB, shows as 2 GB.
    // Smaller sizes stay in MB.
    EXPECT_EQ(gpu::gpuMenuLabel(adapter("Card", 1, true, 0, 1536ull << 20)), "Card (2 GB)");
    EXPECT_EQ(gpu::luidText(0x0000ABCD00001234ull), "luid:0000ABCD-00001234");
}
