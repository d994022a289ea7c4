// The debug layer's checks: states of table-bound views per subresource, split barriers,
// UAV accesses after another dispatch's UAV writes without a UAV barrier, the 64-DWORD
// root signature limit and descriptor heap types. Each rule fires once; correct use of
// the same features stays silent.

#include <functional>

#include "sgpu_fixture.h"

using namespace sgpu_test;

namespace {

// Fixture with the debug layer on. Its helpers record dispatches whose bindings are known in
// advance, so a test can compare whole messages, including resource names and registers.
class ValidationTest : public DeviceTest {
protected:
    void SetUp() override {
        // The layer is switched on before the base SetUp, which leaves a device ready for use, so
        // that this device is created with the layer active.
        debug::enableDebugLayer(true);
        DeviceTest::SetUp();
        rs = testRootSignature();
        store = kernel(rs.get(), "test-store.dxil");
        sample = kernel(rs.get(), "test-sample.dxil");
        fillKernel = kernel(rs.get(), "test-fill.dxil");
        ASSERT_EQ(device->createDescriptorHeap({DescriptorHeapType::CbvSrvUav, 2, DescriptorHeapFlags::ShaderVisible, 0}, heap.put()),
                  hr::Ok);
        ASSERT_EQ(device->createDescriptorHeap({DescriptorHeapType::Sampler, 1, DescriptorHeapFlags::ShaderVisible, 0},
                                               samplerHeap.put()),
                  hr::Ok);
        image = texture(ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, 8, 8, 1, 1, ResourceFlags::AllowUnorderedAccess),
                        ResourceStates::UnorderedAccess);
        // The names matter: the expected messages quote them.
        image->setName("image");
        // Two mips, so that a barrier on one subresource can leave the other behind in CopyDest,
        // the state the tests take as its starting point.
        mipped = texture(ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, 16, 16, 1, 2));
        mipped->setName("mipped");
        target = buffer(256, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
        target->setName("target");
        // Four floats make exactly one query, matching the count of 1 that sampleMipped() passes.
        queries = upload(std::vector<float>(4, 0.5f));
        // The two table slots appear in messages as registers: slot 0, the image, is u1 and slot
        // 1, the mipped texture, is t1. The null descriptions make the views cover the resource as
        // a whole, so t1 includes both mips.
        device->createUnorderedAccessView(image.get(), nullptr, nullptr, slot(0));
        device->createShaderResourceView(mipped.get(), nullptr, slot(1));
        // Anything reported during setup is dropped, so that the tests count just their own
        // messages.
        device->infoQueue()->clearStoredMessages();
    }
    // The switch belongs to no device, so it has to be turned off again here or later tests could
    // run with the layer on.
    void TearDown() override { debug::enableDebugLayer(false); }

    CpuDescriptorHandle slot(std::uint32_t i) {
        return {heap->getCPUDescriptorHandleForHeapStart().ptr + i * device->getDescriptorHandleIncrementSize(DescriptorHeapType::CbvSrvUav)};
    }
    // Binds the full table for every kernel, even one that does not use both views. The tests
    // count on the layer judging just the views a kernel uses: storeImage() brings no message
    // about the mipped texture, though that is still in CopyDest.
    void bind(PipelineState* p, std::uint32_t count) {
        DescriptorHeap* heaps[] = {heap.get()};
        list->setDescriptorHeaps(1, heaps);
        list->setComputeRootSignature(rs.get());
        list->setPipelineState(p);
        std::uint32_t c[4] = {7, count, 8, 8};
        list->setComputeRoot32BitConstants(kConstants, 4, c, 0);
        list->setComputeRootDescriptorTable(kTable, heap->getGPUDescriptorHandleForHeapStart());
    }
    void storeImage() {
        bind(store.get(), 0);
        list->dispatch(1, 1, 1);
    }
    void sampleMipped(Resource* out) {
        bind(sample.get(), 1);
        list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
        list->setComputeRootShaderResourceView(kSrv0, queries->getGPUVirtualAddress());
        list->dispatch(1, 1, 1);
    }
    // The kernel both reads and writes its buffer through u0, so two calls on one buffer depend on
    // each other and need a UAV barrier in between.
    void fill(Resource* out) {
        bind(fillKernel.get(), 64);
        list->setComputeRootUnorderedAccessView(kUav0, out->getGPUVirtualAddress());
        list->dispatch(1, 1, 1);
    }
    // The same before and after states must be given to both halves of a split barrier; flags
    // tells them apart. By default the transition covers all subresources.
    void barrier(Resource* r, ResourceStates before, ResourceStates after, ResourceBarrierFlags flags = ResourceBarrierFlags::None,
                 std::uint32_t sub = kAllSubresources) {
        ResourceBarrier b = ResourceBarrier::transition(r, before, after, sub);
        b.flags = flags;
        list->resourceBarrier(1, &b);
    }
    // Returns the stored messages and empties the queue, so each case sees just what it caused
    // itself.
    std::vector<InfoQueue::Stored> messages() {
        auto m = device->infoQueue()->storedMessages();
        device->infoQueue()->clearStoredMessages();
        return m;
    }

    Ref<RootSignature> rs;
    Ref<PipelineState> store, sample, fillKernel;
    Ref<DescriptorHeap> heap, samplerHeap;
    Ref<Resource> image, mipped, target, queries;
};

} // namespace

TEST_F(ValidationTest, EachRuleFiresOnceAtExecution) {
    constexpr auto Uav = ResourceStates::UnorderedAccess, Read = ResourceStates::NonPixelShaderResource,
                   CopyDest = ResourceStates::CopyDest, CopySource = ResourceStates::CopySource;
    constexpr auto Begin = ResourceBarrierFlags::BeginOnly, End = ResourceBarrierFlags::EndOnly;
    struct Case {
        const char* name;
        // Run later from the loop, not while the table is built. The lambda records into the
        // fixture's list.
        std::function<void()> record;
        std::uint32_t id;
        std::string text;
    };
    // The cases share the fixture's resources, so each one that changes a state puts it back: the
    // image to unordered access, the mipped texture to CopyDest. Otherwise the next case would
    // report extra messages.
    const Case cases[] = {
        {"a shader-resource view with one mip left behind",
         [&] {
             // Moves subresource 0 alone. Subresource 1 stays in CopyDest (0x400 in the message),
             // and the view at t1 covers both.
             barrier(mipped.get(), CopyDest, Read, ResourceBarrierFlags::None, 0);
             sampleMipped(target.get());
             barrier(mipped.get(), Read, CopyDest, ResourceBarrierFlags::None, 0);
         },
         message_id::kResourceState,
         "dispatch of test_sample: 'mipped' (subresource 1) is in state 0x400 but t1 reads it as a shader resource"},
        {"a UAV in a read state",
         [&] {
             barrier(image.get(), Uav, Read);
             storeImage();
             barrier(image.get(), Read, Uav);
         },
         message_id::kResourceState, "dispatch of test_store: 'image' is in state 0x40 but u1 needs it in the unordered-access state"},
        {"a split barrier still in flight",
         [&] {
             barrier(image.get(), Uav, CopySource, Begin);
             // Between the two halves the image is in neither state for certain, so using it is an
             // error even though it was writable before the begin.
             storeImage();
             barrier(image.get(), Uav, CopySource, End);
             barrier(image.get(), CopySource, Uav);
         },
         message_id::kResourceState, "dispatch of test_store: 'image' is bound at u1 while a split barrier on it has not ended"},
        {"the end of a split barrier that never began",
         [&] {
             // One message is expected in total, so the stray end must be reported while the
             // barrier after it, which starts from CopySource, must pass.
             barrier(image.get(), Uav, CopySource, End);
             barrier(image.get(), CopySource, Uav);
         },
         message_id::kResourceState, "split barrier on 'image' ends a transition to state 0x800 that never began"},
        {"a UAV read after another dispatch wrote it",
         [&] {
             // The first call writes the buffer and the second reads it. The message counts
             // dispatches within the list from 1.
             fill(target.get());
             fill(target.get());
         },
         message_id::kUavHazard,
         "dispatch of test_fill: 'target' is read through u0 after dispatch 1 of the list wrote it through a UAV, with no UAV "
         "barrier between"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.record();
        // The checks take place when the list is executed, so the messages are fetched after
        // submit(), not after recording.
        submit();
        auto m = messages();
        // Exactly one message is required: none means the rule did not fire, more mean it was
        // repeated or another one fired. The last text is printed to help tell which.
        ASSERT_EQ(m.size(), 1u) << (m.empty() ? "" : m.back().description);
        EXPECT_EQ(m[0].id, c.id);
        EXPECT_EQ(m[0].description, c.text);
    }
}

TEST_F(ValidationTest, CorrectUseOfTheSameFeaturesStaysSilent) {
    constexpr auto Uav = ResourceStates::UnorderedAccess, Read = ResourceStates::NonPixelShaderResource,
                   CopyDest = ResourceStates::CopyDest, CopySource = ResourceStates::CopySource;
    // A separate output buffer, so that writing the sample result does not count as an earlier UAV
    // write to target.
    Ref<Resource> samples = buffer(256, HeapType::Default, Uav, ResourceFlags::AllowUnorderedAccess);
    barrier(mipped.get(), CopyDest, Read);
    sampleMipped(samples.get());
    storeImage();
    // A split transition begun early and ended before the texture is read.
    barrier(image.get(), Uav, CopySource, ResourceBarrierFlags::BeginOnly);
    // The image is in the middle of its split transition and still sits in table slot 0, but this
    // kernel works on u0 alone, so nothing may be reported.
    fill(target.get());
    barrier(image.get(), Uav, CopySource, ResourceBarrierFlags::EndOnly);
    barrier(image.get(), CopySource, Uav);
    // Dependent dispatches on one buffer, ordered by UAV barriers (one for it, one for all).
    ResourceBarrier one = ResourceBarrier::uav(target.get()), all = ResourceBarrier::uav(nullptr);
    list->resourceBarrier(1, &one);
    fill(target.get());
    list->resourceBarrier(1, &all);
    fill(target.get());
    submit();
    // A new list starts with no UAV writes behind it.
    fill(target.get());
    submit();
    for (const auto& m : messages()) ADD_FAILURE() << m.description;
}

TEST_F(ValidationTest, DescriptorsGoOnlyIntoHeapsOfTheirType) {
    CpuDescriptorHandle samplerSlot = samplerHeap->getCPUDescriptorHandleForHeapStart();
    device->createShaderResourceView(mipped.get(), nullptr, samplerSlot);
    SamplerDesc sd;
    // Slot 0 already holds the image's UAV. The refused call must not overwrite it, which is
    // checked below through the kind of the view.
    device->createSampler(&sd, slot(0));
    // The destination is in the right kind of heap, but the source, slot 1, is in the view heap.
    // One wrong range is enough for the whole copy to be refused.
    device->copyDescriptorsSimple(1, samplerSlot, slot(1), DescriptorHeapType::Sampler);
    auto m = messages();
    // One message per call, in call order, so the indexes below match the three calls above.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].description, "createShaderResourceView: the handle is in a sampler heap, not a CBV/SRV/UAV heap");
    EXPECT_EQ(m[1].description, "createSampler: the handle is in a CBV/SRV/UAV heap, not a sampler heap");
    EXPECT_EQ(m[2].description, "copyDescriptorsSimple: a range is in a CBV/SRV/UAV heap, not a sampler heap");
    for (const auto& e : m) EXPECT_EQ(e.id, message_id::kDescriptorHeapType);
    EXPECT_EQ(heap->views()[0].kind, static_cast<std::uint32_t>(SGPU_VIEW_TEXTURE_UAV)); // left as it was

    // On a list: one heap of each type, and tables into heaps of their own type.
    struct Case {
        const char* name;
        std::function<void()> record;
        std::string reason;
    };
    Ref<DescriptorHeap> second;
    ASSERT_EQ(device->createDescriptorHeap({DescriptorHeapType::CbvSrvUav, 1, DescriptorHeapFlags::ShaderVisible, 0}, second.put()),
              hr::Ok);
    const Case cases[] = {
        {"two view heaps",
         [&] {
             DescriptorHeap* heaps[] = {heap.get(), second.get()};
             list->setDescriptorHeaps(2, heaps);
         },
         "setDescriptorHeaps: two heaps of the same type"},
        {"a view table in the sampler heap",
         [&] {
             list->setComputeRootSignature(rs.get());
             list->setComputeRootDescriptorTable(kTable, samplerHeap->getGPUDescriptorHandleForHeapStart());
         },
         "setComputeRootDescriptorTable: parameter 3 is a CBV/SRV/UAV table, but the handle is in a heap of another type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.record();
        // The recording calls return nothing to check here. The list remembers the error and
        // close() reports it, with the reason in the failure text.
        EXPECT_EQ(list->close(), hr::InvalidArg);
        EXPECT_NE(lastFailure().find(c.reason), std::string::npos) << lastFailure();
        // Makes the list recordable again for the next case after the failed close().
        ASSERT_EQ(list->reset(allocator.get(), nullptr), hr::Ok);
    }
}

// Costs in DWORDs: a root view takes 2, a table 1 and each 32-bit constant 1. The cases sit at the
// limit of 64 and one above it.
TEST(SgpuRootSignatureLimits, RootArgumentsFitSixtyFourDwords) {
    // Gives each view its own register, so the description cannot fail for overlapping bindings
    // and size is the one thing tested.
    auto views = [](int n) {
        RootSignatureDesc d;
        for (int i = 0; i < n; ++i) {
            RootParameter p;
            p.parameterType = RootParameterType::Cbv;
            p.shaderRegister = static_cast<std::uint32_t>(i);
            d.parameters.push_back(p);
        }
        return d;
    };
    RootParameter table;
    table.parameterType = RootParameterType::DescriptorTable;
    table.ranges = {{DescriptorRangeType::Srv, 4, 0, 1, 0}};
    RootParameter constants;
    constants.parameterType = RootParameterType::Constants32Bit;
    // oneMore starts at 32 * 2 = 64, and the table added below brings it to 65.
    RootSignatureDesc fullOfViews = views(32), oneMore = views(32), manyConstants, mixed;
    oneMore.parameters.push_back(table);
    // Set before the next line, which stores a copy of the parameter; a later change would not
    // reach manyConstants.
    constants.num32BitValues = 65;
    manyConstants.parameters = {constants};
    RootParameter both = table;
    // A sampler after the four SRVs, at offset 4. The table costs just 1 DWORD, so it is refused
    // for its mix of types and not for its size.
    both.ranges.push_back({DescriptorRangeType::Sampler, 1, 0, 0, 4});
    mixed.parameters = {both};
    struct Case {
        const char* name;
        RootSignatureDesc desc;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        {"32 root views take exactly 64", fullOfViews, ""},
        {"and a table more takes 65", oneMore, "the root parameters take 65 DWORDs, more than 64"},
        {"65 root constants", manyConstants, "the root parameters take 65 DWORDs, more than 64"},
        {"samplers beside views in one table", mixed, "descriptor table 0 mixes samplers with other descriptors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<Blob> blob, error;
        HRESULT r = serializeRootSignature(c.desc, RootSignatureVersion::V1_0, blob.put(), error.put());
        if (c.error.empty()) {
            EXPECT_EQ(r, hr::Ok);
            continue;
        }
        ASSERT_EQ(r, hr::InvalidArg);
        // Stops the test here if no error blob was returned, since the next line reads through it.
        ASSERT_TRUE(error);
        // The string is built from pointer and size, so the blob must hold exactly the text: a
        // terminating zero counted in its size would make the comparison fail.
        EXPECT_EQ(std::string(static_cast<const char*>(error->getBufferPointer()), error->getBufferSize()), c.error);
    }
}
