// Adapters, devices, resources, queues, fences and events of the software GPU device.

#include "sgpu_fixture.h"

using namespace sgpu_test;

// Passing null to createFactory picks the default configuration, which is set first so that the
// result does not depend on an earlier setting. That configuration describes a single adapter, and
// the device made from it reports its features through checkFeatureSupport.
TEST(SgpuFactory, DefaultAdapterNamesItselfSoftwareAndSupportsRayTracing) {
    setDefaultFactoryConfig(FactoryConfig{});
    Ref<Factory> f;
    ASSERT_EQ(createFactory(nullptr, f.put()), hr::Ok);
    Ref<Adapter> a;
    ASSERT_EQ(f->enumAdapters(0, a.put()), hr::Ok);
    AdapterDesc desc;
    ASSERT_EQ(a->getDesc(&desc), hr::Ok);
    EXPECT_EQ(desc.flags, AdapterFlags::None); // the platform's GPU, not a fallback rasteriser
    EXPECT_NE(desc.description.find("software GPU (CPU)"), std::string::npos);
    EXPECT_GT(desc.dedicatedVideoMemory, 0u);
    Ref<Adapter> none;
    // Index 1 is one past the only adapter. NotFound is how an enumeration ends, so callers can
    // loop until they see it.
    EXPECT_EQ(f->enumAdapters(1, none.put()), hr::NotFound);

    Ref<Device> d;
    ASSERT_EQ(createDevice(a.get(), FeatureLevel::Level12_0, d.put()), hr::Ok);
    FeatureDataOptions5 o5;
    ASSERT_EQ(d->checkFeatureSupport(Feature::Options5, &o5, sizeof o5), hr::Ok);
    EXPECT_EQ(o5.raytracingTier, RaytracingTier::Tier1_1);
    FeatureDataOptions o;
    ASSERT_EQ(d->checkFeatureSupport(Feature::Options, &o, sizeof o), hr::Ok);
    EXPECT_EQ(o.tiledResourcesTier, TiledResourcesTier::Tier2);
    // The size passed in must match the structure asked about; 3 bytes cannot hold the answer, so
    // the query is refused.
    EXPECT_EQ(d->checkFeatureSupport(Feature::Options5, &o5, 3), hr::InvalidArg);
}

// Adapters come from the given configuration, and devices belong to adapters. The test ranks three
// adapters, finds one by LUID, then follows the life of a shared device through two factories and
// ends with an adapter whose feature level is too low.
TEST(SgpuFactory, ConfiguredAdaptersDriveChoiceAndOneDevicePerAdapter) {
    FactoryConfig config;
    AdapterConfig small, big, soft;
    small.description = "Small GPU";
    small.vendorId = 0x10DE;
    small.luid = {11, 0};
    small.dedicatedVideoMemory = 2ull << 30;
    small.raytracingTier = RaytracingTier::NotSupported;
    // Copying small keeps the vendor and ray tracing tier equal, so memory is what should put big
    // first: 12 GiB against 2 GiB.
    big = small;
    big.description = "Big GPU";
    big.luid = {12, 1};
    big.dedicatedVideoMemory = 12ull << 30;
    soft.luid = {13, 0};
    soft.software = true;
    // This is the exact reverse of the ranking expected below, so an enumeration that merely kept
    // the configured order would fail.
    config.adapters = {soft, small, big};
    Ref<Factory> f;
    ASSERT_EQ(createFactory(&config, f.put()), hr::Ok);

    // High performance: hardware first, most memory first; software last.
    std::vector<std::string> order;
    Ref<Adapter> a;
    // Each pass puts the next adapter into the same reference, and the first result other than Ok,
    // past the third adapter, ends the loop.
    for (std::uint32_t i = 0; f->enumAdapterByGpuPreference(i, GpuPreference::HighPerformance, a.put()) == hr::Ok; ++i) {
        AdapterDesc d;
        a->getDesc(&d);
        order.push_back(d.description);
    }
    // soft was never given a description, so the last name is the one an AdapterConfig starts
    // with.
    EXPECT_EQ(order, (std::vector<std::string>{"Big GPU", "Small GPU", "sgpu software GPU (CPU)"}));

    Ref<Adapter> byLuid;
    ASSERT_EQ(f->enumAdapterByLuid(Luid{12, 1}, byLuid.put()), hr::Ok);
    EXPECT_EQ(byLuid->config().description, "Big GPU");
    // An unknown LUID is an invalid argument, unlike an index past the end, which gives NotFound.
    EXPECT_EQ(f->enumAdapterByLuid(Luid{99, 0}, byLuid.put()), hr::InvalidArg);

    // Another factory over the same configuration hands out the same adapter object,
    // and the adapter's device is shared while referenced.
    Ref<Factory> f2;
    ASSERT_EQ(createFactory(&config, f2.put()), hr::Ok);
    Ref<Adapter> s1, s2;
    // Index 1 is the small GPU in the configured order and in the ranked order alike.
    f->enumAdapters(1, s1.put());
    f2->enumAdapters(1, s2.put());
    EXPECT_EQ(s1.get(), s2.get());
    Ref<Device> d1, d2;
    ASSERT_EQ(createDevice(s1.get(), FeatureLevel::Level12_0, d1.put()), hr::Ok);
    ASSERT_EQ(createDevice(s2.get(), FeatureLevel::Level12_0, d2.put()), hr::Ok);
    EXPECT_EQ(d1.get(), d2.get());
    FeatureDataOptions5 o5;
    d1->checkFeatureSupport(Feature::Options5, &o5, sizeof o5);
    // The tier comes from the adapter's configuration; the default adapter in the test above
    // reports Tier1_1 instead.
    EXPECT_EQ(o5.raytracingTier, RaytracingTier::NotSupported);
    Device* old = d1.get();
    // Both references have to go before the shared device can end. The adapter must then still be
    // able to give out a working device, not one marked as removed.
    d1.reset();
    d2.reset();
    Ref<Device> d3;
    ASSERT_EQ(createDevice(s1.get(), FeatureLevel::Level12_0, d3.put()), hr::Ok);
    EXPECT_EQ(d3->getDeviceRemovedReason(), hr::Ok);
    (void)old;

    AdapterConfig old11 = small;
    // Another LUID and a lower ceiling are all that set this adapter apart from small. It can
    // still be enumerated; only creating a device at 12_0, above its 11_0, is refused.
    old11.luid = {14, 0};
    old11.maxFeatureLevel = FeatureLevel::Level11_0;
    FactoryConfig c2{{old11}};
    Ref<Factory> f3;
    createFactory(&c2, f3.put());
    Ref<Adapter> a11;
    f3->enumAdapters(0, a11.put());
    Ref<Device> none;
    EXPECT_EQ(createDevice(a11.get(), FeatureLevel::Level12_0, none.put()), hr::Unsupported);
}

// Memory use is compared as a difference from a first reading, since the fixture may already hold
// memory. The buffers live in an inner block, so that leaving it releases them and the count must
// return to where it began.
TEST_F(DeviceTest, ResourcesCostTheirSizeRoundedTo64KiBAndAddressesFindThem) {
    QueryVideoMemoryInfo before, after, nonLocal;
    ASSERT_EQ(adapter->queryVideoMemoryInfo(0, MemorySegmentGroup::Local, &before), hr::Ok);
    {
        Ref<Resource> b = buffer(100000);
        ASSERT_EQ(adapter->queryVideoMemoryInfo(0, MemorySegmentGroup::Local, &after), hr::Ok);
        // 100000 bytes need two units of 65536, hence 131072.
        EXPECT_EQ(after.currentUsage - before.currentUsage, 131072u);
        GpuVirtualAddress va = b->getGPUVirtualAddress();
        ASSERT_NE(va, 0u);
        EXPECT_EQ(device->resourceAt(va).get(), b.get());
        // Offset 99999 is the last byte asked for, so an address anywhere in the buffer finds it,
        // not just its start.
        EXPECT_EQ(device->resourceAt(va + 99999).get(), b.get());
        // A block of lookups answers as the single ones do.
        const GpuVirtualAddress block[4] = {va + 99999, 0, va - 1, va};
        Ref<Resource> found[4];
        device->resourcesAt(block, 4, found);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(found[k].get(), device->resourceAt(block[k]).get()) << k;
        EXPECT_EQ(found[0].get(), b.get());
        EXPECT_EQ(found[1].get(), nullptr);
        EXPECT_EQ(device->hostRange(va + 100, 16), b->data() + 100);
        // 131000 + 1000 is 132000, beyond even the rounded size of 131072. A range that only
        // partly fits gives null, not a shortened range.
        EXPECT_EQ(device->hostRange(va + 131000, 1000), nullptr); // crosses the end

        // Default-heap memory is not CPU visible; upload memory is, and stays mapped.
        void* p = nullptr;
        EXPECT_EQ(b->map(0, nullptr, &p), hr::InvalidArg);
        EXPECT_FALSE(lastFailure().empty());
        Ref<Resource> up = buffer(256, HeapType::Upload);
        ASSERT_EQ(up->map(0, nullptr, &p), hr::Ok);
        up->unmap(0, nullptr);
        static_cast<std::uint8_t*>(p)[0] = 7; // still valid after unmap
        EXPECT_EQ(up->data()[0], 7);
        ASSERT_EQ(adapter->queryVideoMemoryInfo(0, MemorySegmentGroup::NonLocal, &nonLocal), hr::Ok);
        // Even 256 bytes cost a whole 64 KiB unit. The check is a lower bound because other
        // non-local memory may be in use too.
        EXPECT_GE(nonLocal.currentUsage, 65536u);
    }
    ASSERT_EQ(adapter->queryVideoMemoryInfo(0, MemorySegmentGroup::Local, &after), hr::Ok);
    EXPECT_EQ(after.currentUsage, before.currentUsage);

    // Creation errors come back with a reason.
    HeapProperties props;
    Ref<Resource> bad;
    EXPECT_EQ(device->createCommittedResource(props, HeapFlags::None, ResourceDesc::buffer(0), ResourceStates::Common,
                                              nullptr, bad.put()),
              hr::InvalidArg);
    EXPECT_NE(lastFailure().find("0 bytes"), std::string::npos);
    props.type = HeapType::Upload;
    // The size is valid this time; what is refused is an upload buffer that starts in the CopyDest
    // state.
    EXPECT_EQ(device->createCommittedResource(props, HeapFlags::None, ResourceDesc::buffer(64), ResourceStates::CopyDest,
                                              nullptr, bad.put()),
              hr::InvalidArg);
}

// Private data is kept per object under a key: plain bytes are copied out into the caller's
// storage, while an attached object is held by reference until its holder is destroyed.
TEST_F(DeviceTest, PrivateDataAndInterfacesLiveWithTheirObject) {
    Ref<Resource> r = buffer(256);
    std::uint64_t value = 42, back = 0;
    std::uint32_t size = sizeof back;
    ASSERT_EQ(r->setPrivateData(1, sizeof value, &value), hr::Ok);
    ASSERT_EQ(r->getPrivateData(1, &size, &back), hr::Ok);
    EXPECT_EQ(back, 42u);
    EXPECT_EQ(r->getPrivateData(2, &size, &back), hr::NotFound);

    // An attached object (an accounting sentinel, say) goes when its holder goes.
    Ref<Event> sentinel = Event::create();
    ASSERT_EQ(r->setPrivateDataInterface(3, sentinel.get()), hr::Ok);
    // One reference is the local one, the other belongs to the resource.
    EXPECT_EQ(sentinel->refCount(), 2u);
    Ref<Object> got;
    ASSERT_EQ(r->getPrivateDataInterface(3, got.put()), hr::Ok);
    EXPECT_EQ(got.get(), sentinel.get());
    // got holds a reference of its own, so it must be dropped too before the count can show that
    // destroying the resource released the attached object.
    got.reset();
    r.reset();
    EXPECT_EQ(sentinel->refCount(), 1u);

    ResourceAllocationInfo info = device->getResourceAllocationInfo(0, ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, 100, 50));
    // 100 x 50 texels of 4 bytes are 20000 bytes, which still take one full 64 KiB unit.
    EXPECT_EQ(info.sizeInBytes, 65536u);
    EXPECT_EQ(info.alignment, 65536u);
}

TEST_F(DeviceTest, CopyableFootprintsUse256ByteRowsAnd512ByteOffsets) {
    struct Case {
        ResourceDesc desc;
        std::uint32_t sub;
        std::uint64_t offset;
        std::uint32_t rowPitch, rows, width, height;
        std::uint64_t rowSize, total;
    };
    // Row pitch is the row size rounded up to 256, and the last row counts without its padding:
    // 100 texels of 4 bytes make 400, pitch 512, total 512 * 49 + 400. Block formats round up to
    // whole blocks, so 6 x 6 in BC1 becomes 8 x 8: two rows of two 8-byte blocks. Mip 12 of a 4096
    // texture is 1 x 1, yet takes one 16-byte BC3 block.
    const Case cases[] = {
        {ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, 100, 50), 0, 0, 512, 50, 100, 50, 400, 512 * 49 + 400},
        {ResourceDesc::texture2D(Format::BC1_UNORM, 6, 6), 0, 0, 256, 2, 8, 8, 16, 256 + 16},
        {ResourceDesc::texture2D(Format::R16G16B16A16_FLOAT, 64, 64, 1, 3), 1, 32768, 256, 32, 32, 32, 256, 256 * 32},
        {ResourceDesc::texture2D(Format::BC3_UNORM, 4096, 4096, 1, 13), 12, 0, 256, 1, 4, 4, 16, 16},
    };
    for (const Case& c : cases) {
        PlacedSubresourceFootprint f;
        std::uint32_t rows = 0;
        std::uint64_t rowSize = 0, total = 0;
        // Asked for alone, a subresource is laid out from the base offset of 0, whatever its
        // index.
        device->getCopyableFootprints(c.desc, c.sub, 1, 0, &f, &rows, &rowSize, &total);
        EXPECT_EQ(f.offset, 0u);
        EXPECT_EQ(f.footprint.rowPitch, c.rowPitch);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(f.footprint.width, c.width);
        EXPECT_EQ(f.footprint.height, c.height);
        EXPECT_EQ(rowSize, c.rowSize);
        EXPECT_EQ(total, c.total);
        // Whole-resource layouts place this subresource at its aligned offset.
        std::vector<PlacedSubresourceFootprint> all(c.sub + 1);
        // One footprint is written for each subresource from 0 up to c.sub, so the array needs
        // c.sub + 1 entries. The outputs not needed are passed as null.
        device->getCopyableFootprints(c.desc, 0, c.sub + 1, 0, all.data(), nullptr, nullptr, nullptr);
        EXPECT_EQ(all[c.sub].offset % 512, 0u);
        // Mip 0 of the 64 x 64 texture has 64 rows of 512 bytes, so mip 1 starts at 32768, already
        // a multiple of 512. The other cases give no offset of their own to compare.
        if (c.sub == 1) {
            EXPECT_EQ(all[1].offset, c.offset);
        }
    }
    std::uint64_t total = 0;
    // The texture has a single mip, so asking for two subresources runs past its end; a total with
    // all bits set reports that.
    device->getCopyableFootprints(ResourceDesc::texture2D(Format::R8_UNORM, 4, 4), 0, 2, 0, nullptr, nullptr, nullptr, &total);
    EXPECT_EQ(total, ~0ull); // subresource 1 does not exist
}

// The same footprint describes both the upload and the readback buffer, so a texel lies at the
// same byte offset in each and the two can be compared directly.
TEST_F(DeviceTest, TextureUploadThroughFootprintRoundTrips) {
    ResourceDesc desc = ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, 37, 9);
    HeapProperties props;
    Ref<Resource> tex;
    ASSERT_EQ(device->createCommittedResource(props, HeapFlags::None, desc, ResourceStates::CopyDest, nullptr, tex.put()), hr::Ok);
    PlacedSubresourceFootprint f;
    std::uint64_t total = 0;
    // A row is 37 * 4 = 148 bytes with a pitch of 256, so the total is 256 * 8 + 148 = 2196. The
    // last row has no padding, and the fill below must therefore stop at 148 bytes in each row.
    device->getCopyableFootprints(desc, 0, 1, 0, &f, nullptr, nullptr, &total);
    std::vector<std::uint8_t> staging(total);
    for (std::uint32_t y = 0; y < 9; ++y)
        for (std::uint32_t x = 0; x < 37 * 4; ++x) staging[y * f.footprint.rowPitch + x] = static_cast<std::uint8_t>(x * 7 + y);
    Ref<Resource> up = upload(staging);
    TextureCopyLocation dst{tex.get(), TextureCopyType::SubresourceIndex, 0, {}};
    TextureCopyLocation src{up.get(), TextureCopyType::PlacedFootprint, 0, f};
    list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    // The texture is written by the first copy and read by the second, so it has to change state
    // between them.
    ResourceBarrier b = ResourceBarrier::transition(tex.get(), ResourceStates::CopyDest, ResourceStates::CopySource);
    list->resourceBarrier(1, &b);
    Ref<Resource> rb = buffer(total, HeapType::Readback);
    TextureCopyLocation back{rb.get(), TextureCopyType::PlacedFootprint, 0, f};
    TextureCopyLocation from{tex.get(), TextureCopyType::SubresourceIndex, 0, {}};
    // Columns 3 to 9 and rows 2 to 4, the upper bounds being exclusive. Copying to (3, 2) keeps
    // the texels where they were, so in bytes each row spans 3 * 4 = 12 up to 10 * 4 = 40.
    Box box{3, 2, 0, 10, 5, 1};
    list->copyTextureRegion(&back, 3, 2, 0, &from, &box);
    submit();
    for (std::uint32_t y = 2; y < 5; ++y)
        for (std::uint32_t x = 12; x < 40; ++x) ASSERT_EQ(rb->data()[y * f.footprint.rowPitch + x], staging[y * f.footprint.rowPitch + x]);
    EXPECT_EQ(rb->data()[0], 0); // outside the box nothing was copied
}

// Signals from the CPU and from the queue act on the same value, which only rises. A lower signal
// succeeds but changes nothing.
TEST_F(DeviceTest, FenceNeverMovesBackwardsAndEventsTimeOut) {
    ASSERT_EQ(fence->signal(5), hr::Ok);
    ASSERT_EQ(fence->signal(3), hr::Ok);
    EXPECT_EQ(fence->getCompletedValue(), 5u);
    ASSERT_EQ(queue->signal(fence.get(), 2), hr::Ok);
    ASSERT_EQ(queue->signal(fence.get(), 6), hr::Ok);
    // With a null event the call itself blocks until the value is reached, so the queue's signals
    // have taken effect before the next read.
    ASSERT_EQ(fence->setEventOnCompletion(6, nullptr), hr::Ok);
    EXPECT_EQ(fence->getCompletedValue(), 6u);

    Ref<Event> e = Event::create();
    ASSERT_EQ(fence->setEventOnCompletion(7, e.get()), hr::Ok);
    // A wait of 0 only polls: the value is still 6, so the event is not set yet.
    EXPECT_EQ(e->wait(0), kWaitTimeout);
    ASSERT_EQ(fence->signal(7), hr::Ok);
    EXPECT_EQ(e->wait(kInfinite), kWaitObject0);
    EXPECT_EQ(e->wait(0), kWaitTimeout); // auto-reset
    ASSERT_EQ(fence->setEventOnCompletion(1, e.get()), hr::Ok); // already reached: set at once
    EXPECT_EQ(e->wait(0), kWaitObject0);
}

// The queue is stalled so that the list is certain to be unfinished while the test drops its own
// references. From then on only the submitted work keeps the buffers alive.
TEST_F(DeviceTest, ListsHoldTheirResourcesUntilTheyRetire) {
    QueryVideoMemoryInfo start;
    adapter->queryVideoMemoryInfo(0, MemorySegmentGroup::Local, &start);
    Ref<Resource> src = buffer(1 << 20), dst = buffer(1 << 20);
    // The serial is a plain number, so it can tell later whether the buffer still lives without
    // keeping it alive.
    std::uint64_t serial = dst->serial();
    list->copyBufferRegion(dst.get(), 0, src.get(), 0, 1 << 20);
    ASSERT_EQ(list->close(), hr::Ok);
    // The stall has to be in place before the list is submitted, or the copy might finish before
    // the checks.
    device->faults().stall = true; // the queue holds the work without running it
    CommandList* lists[] = {list.get()};
    queue->executeCommandLists(1, lists);
    queue->signal(fence.get(), 1);
    Ref<Event> e = Event::create();
    fence->setEventOnCompletion(1, e.get());
    EXPECT_EQ(e->wait(0), kWaitTimeout);
    // The caller gives up and lets go: the memory must stay until the list retires.
    EXPECT_EQ(allocator->reset(), hr::Fail);
    EXPECT_NE(lastFailure().find("executing"), std::string::npos);
    src.reset();
    dst.reset();
    EXPECT_TRUE(device->isLiveSerial(serial));
    device->releaseStall();
    // Reaching the fence value does not yet mean that the queue has let go of the list, so the
    // loop below also waits for its pending work to reach zero before the buffers are expected to
    // be gone.
    EXPECT_EQ(e->wait(kInfinite), kWaitObject0);
    while (queue->pendingWork() != 0) std::this_thread::yield();
    EXPECT_FALSE(device->isLiveSerial(serial));
    QueryVideoMemoryInfo end;
    adapter->queryVideoMemoryInfo(0, MemorySegmentGroup::Local, &end);
    EXPECT_EQ(end.currentUsage, start.currentUsage);
    // The call refused above succeeds now that no list recorded from the allocator is executing.
    EXPECT_EQ(allocator->reset(), hr::Ok);
}

TEST_F(DeviceTest, InvalidRecordingFailsCloseAndNeverRuns) {
    Ref<Resource> a = buffer(256), b = buffer(1024);
    Ref<Resource> rb = buffer(256, HeapType::Readback);
    // The source range, 512 to 1024, fits b exactly, but a has only 256 bytes for the 512. The
    // recording call reports nothing itself; the error is kept and returned by close.
    list->copyBufferRegion(a.get(), 0, b.get(), 512, 512);
    EXPECT_EQ(list->close(), hr::InvalidArg);
    EXPECT_NE(lastFailure().find("reach past"), std::string::npos);
    CommandList* lists[] = {list.get()};
    queue->executeCommandLists(1, lists);

    // An open list is refused by the queue.
    ASSERT_EQ(list->reset(allocator.get(), nullptr), hr::Ok);
    // The marker differs from the zeros in a, so a copy that did run would show.
    rb->data()[0] = 9;
    list->copyBufferRegion(rb.get(), 0, a.get(), 0, 256);
    queue->executeCommandLists(1, lists);
    // Waiting for a signal queued after the refused list makes sure the queue has passed it before
    // rb is checked.
    queue->signal(fence.get(), ++fenceValue);
    fence->setEventOnCompletion(fenceValue, nullptr);
    EXPECT_EQ(rb->data()[0], 9);
    // The same recording, now submitted properly, does run and overwrites the marker with zero.
    submit();
    EXPECT_EQ(rb->data()[0], 0);
}

TEST_F(DeviceTest, TimestampsResolveInNanoseconds) {
    std::uint64_t frequency = 0;
    ASSERT_EQ(queue->getTimestampFrequency(&frequency), hr::Ok);
    // At a billion ticks per second, one tick is one nanosecond.
    EXPECT_EQ(frequency, 1000000000u);
    QueryHeapDesc qd;
    qd.count = 2;
    Ref<QueryHeap> qh;
    ASSERT_EQ(device->createQueryHeap(qd, qh.put()), hr::Ok);
    Ref<Resource> rb = buffer(16, HeapType::Readback);
    list->endQuery(qh.get(), QueryType::Timestamp, 0);
    list->endQuery(qh.get(), QueryType::Timestamp, 1);
    // Two 8-byte timestamps fill the 16-byte buffer from offset 0.
    list->resolveQueryData(qh.get(), QueryType::Timestamp, 0, 2, rb.get(), 0);
    submit();
    std::uint64_t t[2];
    std::memcpy(t, rb->data(), 16);
    EXPECT_GT(t[0], 0u);
    // Equal values are allowed, as both queries may fall within the same nanosecond.
    EXPECT_GE(t[1], t[0]);
}

TEST_F(DeviceTest, SwapChainPresentsBackBuffersInQueueOrder) {
    std::vector<PresentedImage> seen;
    std::mutex m;
    // The sink copies each image for the checks at the end. It captures locals by reference, so it
    // must be removed before they go out of scope.
    setPresentSink([&](const PresentedImage& image) {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(image);
    });
    SwapChainDesc desc;
    desc.width = 4;
    desc.height = 2;
    desc.flags = SwapChainFlags::FrameLatencyWaitableObject;
    Ref<SwapChain> sc;
    ASSERT_EQ(createSwapChainForWindow(factory.get(), queue.get(), 77, desc, sc.put()), hr::Ok);
    // With a latency of one, the wait after each present returns only once that frame is done.
    // This is what lets the loop reset the allocator without a fence of its own.
    ASSERT_EQ(sc->setMaximumFrameLatency(1), hr::Ok);
    Event* latency = sc->getFrameLatencyWaitableObject();
    ASSERT_NE(latency, nullptr);
    // This wait also uses up the initial signal, so the waits in the loop depend on the presents.
    EXPECT_EQ(latency->wait(0), kWaitObject0); // a new swap chain can take a frame
    for (std::uint8_t frame = 1; frame <= 2; ++frame) {
        Ref<Resource> back;
        ASSERT_EQ(sc->getBuffer(sc->getCurrentBackBufferIndex(), back.put()), hr::Ok);
        // A row of 4 texels is 16 bytes, padded to a pitch of 256, and there are two rows. Every
        // byte holds the frame number, so each presented image tells which frame it came from.
        std::vector<std::uint8_t> px(256 * 2, frame);
        Ref<Resource> up = upload(px);
        PlacedSubresourceFootprint f;
        device->getCopyableFootprints(back->getDesc(), 0, 1, 0, &f, nullptr, nullptr, nullptr);
        TextureCopyLocation dst{back.get(), TextureCopyType::SubresourceIndex, 0, {}}, src{up.get(), TextureCopyType::PlacedFootprint, 0, f};
        // A back buffer is taken out of the Present state for the copy and must be put back before
        // present.
        ResourceBarrier toCopy = ResourceBarrier::transition(back.get(), ResourceStates::Present, ResourceStates::CopyDest);
        ResourceBarrier toPresent = ResourceBarrier::transition(back.get(), ResourceStates::CopyDest, ResourceStates::Present);
        list->resourceBarrier(1, &toCopy);
        list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
        list->resourceBarrier(1, &toPresent);
        ASSERT_EQ(list->close(), hr::Ok);
        CommandList* lists[] = {list.get()};
        queue->executeCommandLists(1, lists);
        ASSERT_EQ(sc->present(1, 0), hr::Ok);
        EXPECT_EQ(latency->wait(kInfinite), kWaitObject0);
        ASSERT_EQ(allocator->reset(), hr::Ok);
        ASSERT_EQ(list->reset(allocator.get(), nullptr), hr::Ok);
    }
    setPresentSink(nullptr);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].window, 77u);
    // 4 x 2 texels of 4 bytes make 32: the image arrives without row padding.
    EXPECT_EQ(seen[0].pixels, std::vector<std::uint8_t>(32, 1));
    EXPECT_EQ(seen[1].pixels, std::vector<std::uint8_t>(32, 2));
    EXPECT_EQ(sc->lastPresented().presentCount, 2u);
    // Tearing was not among the flags the swap chain was created with, so asking for it is
    // refused.
    EXPECT_EQ(sc->present(0, kPresentAllowTearing), hr::InvalidCall);

    Ref<Resource> held;
    sc->getBuffer(0, held.put());
    // A caller still holding a back buffer blocks the resize, since the buffers are about to be
    // replaced.
    EXPECT_EQ(sc->resizeBuffers(2, 8, 8, Format::UNKNOWN, desc.flags), hr::InvalidCall);
    held.reset();
    // The queue is drained first, so that no work in flight still holds a back buffer when the
    // resize is tried again.
    queue->signal(fence.get(), ++fenceValue);
    fence->setEventOnCompletion(fenceValue, nullptr);
    // An UNKNOWN format keeps the current one.
    ASSERT_EQ(sc->resizeBuffers(2, 8, 8, Format::UNKNOWN, desc.flags), hr::Ok);
    sc->getBuffer(1, held.put());
    EXPECT_EQ(held->getDesc().width, 8u);
}
