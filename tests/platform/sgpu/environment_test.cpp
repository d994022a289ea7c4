// Adapter configuration from the environment of a process (read once, at first use).

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/process_driver.h"
#include "sgpu_fixture.h"

using namespace sgpu_test;

// Checks adapter and fault settings in two ways: the adapter list parser is called directly, and
// what a process takes from its environment is seen by starting this test binary again as a child.
// Each parent test sets variables for the child, selects one disabled test by filter and searches
// the child's output. The disabled tests judge no setting themselves; they print one line per
// adapter, or the removal reason. Because settings are taken once per process, each configuration
// needs a new child. The printed formats and the parents' search strings have to change together.
TEST(SgpuEnvironment, AdapterListTextParsesOrSaysWhy) {
    std::vector<AdapterConfig> list;
    std::string reason;
    ASSERT_TRUE(parseAdapterList("Big GPU,vendor=0x10DE,device=0x2204,luid=0:D1A2,vram_mb=24576,rt=1;Old GPU,rt=0,tiled=1,indirect=1",
                                 &list, &reason))
        << reason;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].description, "Big GPU");
    EXPECT_EQ(list[0].vendorId, 0x10DEu);
    // The text gives the luid in hexadecimal as HIGH:LOW, while the initializer here takes the low
    // part first, so 0:D1A2 becomes {0xD1A2, 0}.
    EXPECT_EQ(list[0].luid, (Luid{0xD1A2, 0}));
    // vram_mb counts MiB and the field counts bytes: 24576 << 20 is 25,769,803,776.
    EXPECT_EQ(list[0].dedicatedVideoMemory, 24576ull << 20);
    EXPECT_FALSE(list[0].software);
    EXPECT_EQ(list[1].raytracingTier, RaytracingTier::NotSupported);
    EXPECT_EQ(list[1].tiledResourcesTier, TiledResourcesTier::Tier1);
    EXPECT_TRUE(list[1].indirectDisplay);
    EXPECT_FALSE(list[0].indirectDisplay);
    // The second entry gives no luid, and its adapter must still differ from the first.
    EXPECT_FALSE(list[0].luid == list[1].luid);
    const std::pair<const char*, const char*> bad[] = {
        {"", "no adapters"},
        {",vendor=1", "no description"},
        {"A,vram_mb=lots", "not a number"},
        {"A,colour=red", "unknown adapter field"},
        {"A,luid=12", "HIGH:LOW"},
        {"A,tiled=3", "out of range"},
    };
    // The reason is not cleared between cases. The fragments differ, so a reason left over from
    // the case before would fail the search.
    for (auto [text, why] : bad) {
        EXPECT_FALSE(parseAdapterList(text, &list, &reason)) << text;
        EXPECT_NE(reason.find(why), std::string::npos) << text << " -> " << reason;
    }
}

// Runs only as the child of the test below: prints what the default factory lists.
TEST(SgpuEnvironment, DISABLED_ChildListsAdapters) {
    Ref<Factory> f;
    ASSERT_EQ(createFactory(nullptr, f.put()), hr::Ok);
    Ref<Adapter> a;
    // The first index that does not return Ok ends the listing.
    for (std::uint32_t i = 0; f->enumAdapters(i, a.put()) == hr::Ok; ++i) {
        AdapterDesc d;
        a->getDesc(&d);
        // The shift by 20 turns bytes back into the MiB given in vram_mb, so 4096 goes in and 4096
        // is printed.
        std::printf("ADAPTER %s tier=%u vram_mb=%llu\n", d.description.c_str(),
                    static_cast<unsigned>(a->config().tiledResourcesTier),
                    static_cast<unsigned long long>(d.dedicatedVideoMemory >> 20));
    }
}

TEST(SgpuEnvironment, ProcessTakesAdaptersFromItsEnvironment) {
    // On Linux this link leads to the running binary, so the child is the same build wherever the
    // test was started from.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    test_support::ProcessOptions options;
    options.setEnv = {{"HALCYTE_SGPU_ADAPTERS", "Test GPU A,vram_mb=4096;Test GPU B,vram_mb=8192"},
                      {"HALCYTE_SGPU_TILED_TIER", "1"}};
    // gtest skips DISABLED_ tests without the first flag. The filter keeps the child from running
    // this parent test too, which would start further children.
    auto r = test_support::runProcess(self, {"--gtest_also_run_disabled_tests", "--gtest_filter=SgpuEnvironment.DISABLED_ChildListsAdapters"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("ADAPTER Test GPU A tier=1 vram_mb=4096"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ADAPTER Test GPU B tier=1 vram_mb=8192"), std::string::npos) << r.out;

    // A list that does not parse is dropped whole: the child still exits with 0, says why on
    // standard error and lists the software adapter.
    options.setEnv["HALCYTE_SGPU_ADAPTERS"] = "A,colour=red";
    options.setEnv["HALCYTE_SGPU_TILED_TIER"] = "0";
    r = test_support::runProcess(self, {"--gtest_also_run_disabled_tests", "--gtest_filter=SgpuEnvironment.DISABLED_ChildListsAdapters"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("HALCYTE_SGPU_ADAPTERS ignored: unknown adapter field 'colour'"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("ADAPTER sgpu software GPU (CPU) tier=0"), std::string::npos) << r.out;
}

// Runs only as the child of the test below: one list on a device with injected faults.
TEST(SgpuEnvironment, DISABLED_ChildRunsOneList) {
    Ref<Device> d;
    ASSERT_EQ(createDevice(nullptr, FeatureLevel::Level12_0, d.put()), hr::Ok);
    Ref<CommandQueue> q;
    Ref<CommandAllocator> a;
    Ref<CommandList> l;
    Ref<Fence> f;
    d->createCommandQueue({}, q.put());
    d->createCommandAllocator(CommandListType::Direct, a.put());
    d->createCommandList(0, CommandListType::Direct, a.get(), nullptr, l.put());
    d->createFence(0, FenceFlags::None, f.put());
    // The list stays empty, since hang_at counts lists and not the commands in them.
    l->close();
    CommandList* lists[] = {l.get()};
    q->executeCommandLists(1, lists);
    q->signal(f.get(), 1);
    // With a null event the call blocks until the fence reaches 1. A removed device completes its
    // fences, so this returns after a hang as well.
    f->setEventOnCompletion(1, nullptr);
    std::printf("REMOVED reason=0x%08x\n", static_cast<unsigned>(d->getDeviceRemovedReason()));
}

TEST(SgpuEnvironment, ProcessTakesFaultsFromItsEnvironment) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    test_support::ProcessOptions options;
    options.setEnv = {{"HALCYTE_SGPU_FAULTS", "hang_at=1,hang_ms=10"}};
    std::vector<std::string> args = {"--gtest_also_run_disabled_tests", "--gtest_filter=SgpuEnvironment.DISABLED_ChildRunsOneList"};
    auto r = test_support::runProcess(self, args, options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("REMOVED reason=0x887a0006"), std::string::npos) << r.out;
    // A fault text that does not parse injects nothing, so the child's list completes and the
    // reason prints as zero.
    options.setEnv["HALCYTE_SGPU_FAULTS"] = "hang_at=soon";
    r = test_support::runProcess(self, args, options);
    EXPECT_NE(r.err.find("HALCYTE_SGPU_FAULTS ignored: 'hang_at=soon' needs a number"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("REMOVED reason=0x00000000"), std::string::npos) << r.out;
}
