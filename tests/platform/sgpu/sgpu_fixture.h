#pragma once
// A device on the default software adapter, with helpers to record, submit and
// read back, and the small root signature the test kernels bind against.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sgpu/sgpu.h"

namespace sgpu_test {

using namespace sgpu;

// Root constants b0 (4 values), root UAV u0, root SRV t0, table {u1, t1}, root SRV t2, sampler s0.
inline RootSignatureDesc testRootSignatureDesc() {
    RootSignatureDesc d;
    RootParameter constants;
    constants.parameterType = RootParameterType::Constants32Bit;
    constants.num32BitValues = 4;
    RootParameter uav;
    uav.parameterType = RootParameterType::Uav;
    RootParameter srv;
    srv.parameterType = RootParameterType::Srv;
    RootParameter table;
    table.parameterType = RootParameterType::DescriptorTable;
    table.ranges = {{DescriptorRangeType::Uav, 1, 1, 0, 0}, {DescriptorRangeType::Srv, 1, 1, 0, 1}};
    RootParameter accel;
    accel.parameterType = RootParameterType::Srv;
    accel.shaderRegister = 2;
    d.parameters = {constants, uav, srv, table, accel};
    StaticSamplerDesc s;
    s.filter = Filter::MinMagMipPoint;
    s.addressU = s.addressV = s.addressW = TextureAddressMode::Clamp;
    d.staticSamplers = {s};
    return d;
}

enum TestRoot : std::uint32_t { kConstants = 0, kUav0 = 1, kSrv0 = 2, kTable = 3, kAccel = 4 };

// For the inline sampling kernel: root constants b0, root UAV u0, root SRV t0, a table {t1}
// and a sampler table {s1}.
inline RootSignatureDesc samplingRootSignatureDesc() {
    RootSignatureDesc d;
    RootParameter constants, uav, srv, textures, samplers;
    constants.parameterType = RootParameterType::Constants32Bit;
    constants.num32BitValues = 4;
    uav.parameterType = RootParameterType::Uav;
    srv.parameterType = RootParameterType::Srv;
    textures.parameterType = samplers.parameterType = RootParameterType::DescriptorTable;
    textures.ranges = {{DescriptorRangeType::Srv, 1, 1, 0, 0}};
    samplers.ranges = {{DescriptorRangeType::Sampler, 1, 1, 0, 0}};
    d.parameters = {constants, uav, srv, textures, samplers};
    return d;
}
enum SamplingRoot : std::uint32_t { kSampleConstants = 0, kSampleOut = 1, kSampleQueries = 2, kSampleTexture = 3,
                                    kSampleSampler = 4 };

inline std::vector<std::uint8_t> readKernelFile(const std::string& name) {
    std::ifstream in(std::string(HALCYTE_KERNEL_BUILD_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceSettings settings;
        settings.kernelFolder = HALCYTE_KERNEL_BUILD_DIR;
        setDefaultDeviceSettings(settings);
        setDefaultFactoryConfig(factoryConfig);
        ASSERT_EQ(createFactory(nullptr, factory.put()), hr::Ok);
        ASSERT_EQ(factory->enumAdapters(0, adapter.put()), hr::Ok);
        ASSERT_EQ(createDevice(adapter.get(), FeatureLevel::Level12_0, device.put()), hr::Ok);
        ASSERT_EQ(device->createCommandQueue(CommandQueueDesc{}, queue.put()), hr::Ok);
        ASSERT_EQ(device->createCommandAllocator(CommandListType::Direct, allocator.put()), hr::Ok);
        ASSERT_EQ(device->createCommandList(0, CommandListType::Direct, allocator.get(), nullptr, list.put()), hr::Ok);
        ASSERT_EQ(device->createFence(0, FenceFlags::None, fence.put()), hr::Ok);
    }

    Ref<Resource> buffer(std::uint64_t size, HeapType heap = HeapType::Default,
                         ResourceStates state = ResourceStates::Common, ResourceFlags flags = ResourceFlags::None) {
        HeapProperties props;
        props.type = heap;
        if (heap == HeapType::Upload) state = ResourceStates::GenericRead;
        if (heap == HeapType::Readback) state = ResourceStates::CopyDest;
        Ref<Resource> r;
        EXPECT_EQ(device->createCommittedResource(props, HeapFlags::None, ResourceDesc::buffer(size, flags), state, nullptr,
                                                  r.put()),
                  hr::Ok)
            << lastFailure();
        return r;
    }

    Ref<Resource> upload(const void* data, std::uint64_t size) {
        Ref<Resource> r = buffer(size, HeapType::Upload);
        void* p = nullptr;
        EXPECT_EQ(r->map(0, nullptr, &p), hr::Ok);
        std::memcpy(p, data, size);
        r->unmap(0, nullptr);
        return r;
    }
    template <typename T>
    Ref<Resource> upload(const std::vector<T>& v) { return upload(v.data(), v.size() * sizeof(T)); }

    // Closes the list, runs it, waits for it and reopens the list.
    void submit() {
        ASSERT_EQ(list->close(), hr::Ok) << lastFailure();
        CommandList* lists[] = {list.get()};
        queue->executeCommandLists(1, lists);
        ASSERT_EQ(queue->signal(fence.get(), ++fenceValue), hr::Ok);
        ASSERT_EQ(fence->setEventOnCompletion(fenceValue, nullptr), hr::Ok);
        ASSERT_EQ(allocator->reset(), hr::Ok) << lastFailure();
        ASSERT_EQ(list->reset(allocator.get(), nullptr), hr::Ok);
    }

    // Copies a buffer to a readback buffer through the queue and returns its bytes.
    template <typename T>
    std::vector<T> readBack(Resource* source, std::size_t count) {
        Ref<Resource> rb = buffer(count * sizeof(T), HeapType::Readback);
        list->copyBufferRegion(rb.get(), 0, source, 0, count * sizeof(T));
        submit();
        void* p = nullptr;
        EXPECT_EQ(rb->map(0, nullptr, &p), hr::Ok);
        std::vector<T> out(count);
        std::memcpy(out.data(), p, count * sizeof(T));
        return out;
    }

    Ref<RootSignature> rootSignature(const RootSignatureDesc& desc) {
        Ref<Blob> blob;
        EXPECT_EQ(serializeRootSignature(desc, RootSignatureVersion::V1_0, blob.put(), nullptr), hr::Ok) << lastFailure();
        Ref<RootSignature> rs;
        EXPECT_EQ(device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(), rs.put()), hr::Ok);
        return rs;
    }
    Ref<RootSignature> testRootSignature() { return rootSignature(testRootSignatureDesc()); }

    Ref<Resource> texture(const ResourceDesc& desc, ResourceStates state = ResourceStates::CopyDest) {
        Ref<Resource> t;
        EXPECT_EQ(device->createCommittedResource(HeapProperties{}, HeapFlags::None, desc, state, nullptr, t.put()), hr::Ok)
            << lastFailure();
        return t;
    }

    // Copies tightly packed rows (of blocks) into one subresource through an upload footprint.
    void fill(Resource* tex, std::uint32_t sub, const std::vector<std::uint8_t>& rows, std::uint32_t rowBytes) {
        PlacedSubresourceFootprint f;
        std::uint32_t n = 0;
        std::uint64_t total = 0;
        device->getCopyableFootprints(tex->getDesc(), sub, 1, 0, &f, &n, nullptr, &total);
        std::vector<std::uint8_t> staging(total);
        for (std::uint32_t r = 0; r < n; ++r) std::memcpy(&staging[r * f.footprint.rowPitch], &rows[r * rowBytes], rowBytes);
        Ref<Resource> up = upload(staging);
        TextureCopyLocation dst{tex, TextureCopyType::SubresourceIndex, sub, {}}, src{up.get(), TextureCopyType::PlacedFootprint, 0, f};
        list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
        submit();
    }

    Ref<PipelineState> kernel(RootSignature* rs, const std::string& file) {
        std::vector<std::uint8_t> bytes = readKernelFile(file);
        ComputePipelineStateDesc desc;
        desc.rootSignature = rs;
        desc.cs = {bytes.data(), bytes.size()};
        Ref<PipelineState> p;
        EXPECT_EQ(device->createComputePipelineState(desc, p.put()), hr::Ok) << lastFailure();
        return p;
    }

    FactoryConfig factoryConfig;  // the adapters SetUp offers (the default ones unless a test changes it first)
    Ref<Factory> factory;
    Ref<Adapter> adapter;
    Ref<Device> device;
    Ref<CommandQueue> queue;
    Ref<CommandAllocator> allocator;
    Ref<CommandList> list;
    Ref<Fence> fence;
    std::uint64_t fenceValue = 0;
};

// A query of the inline sampling kernel: texel (u, v) at mip `lod` for loads.
struct SampleQuery {
    float u, v, lod, slice, dudx, dvdx, dudy, dvdy;
};

// Loads and samples through the inline sampling kernel, with a view heap and a sampler heap.
class SamplingTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        rs = rootSignature(samplingRootSignatureDesc());
        pipeline = kernel(rs.get(), "test-sample-inline.dxil");
        ASSERT_EQ(device->createDescriptorHeap({DescriptorHeapType::CbvSrvUav, 16, DescriptorHeapFlags::ShaderVisible, 0},
                                               views.put()),
                  hr::Ok);
        ASSERT_EQ(device->createDescriptorHeap({DescriptorHeapType::Sampler, 64, DescriptorHeapFlags::ShaderVisible, 0},
                                               samplers.put()),
                  hr::Ok);
    }

    CpuDescriptorHandle cpu(DescriptorHeap* heap, std::uint32_t i) {
        return {heap->getCPUDescriptorHandleForHeapStart().ptr + i * device->getDescriptorHandleIncrementSize(heap->getDesc().type)};
    }
    GpuDescriptorHandle gpu(DescriptorHeap* heap, std::uint32_t i) {
        return {heap->getGPUDescriptorHandleForHeapStart().ptr + i * device->getDescriptorHandleIncrementSize(heap->getDesc().type)};
    }

    using Query = SampleQuery;
    struct Job {
        std::uint32_t view, sampler, mode; // mode: 0 sampleLevel, 1 sampleGrad, 2 loadTexel, 3 general sampleLevel,
                                           // 4 sampleCmpLevel, 5 sampleCmpGrad (the result in channel 0),
                                           // 6 sampleUniform (minus ones where it declines)
        float reference = 0.0f;            // of the comparing samples
    };

    // Runs every job over all queries in one list; results job by job, query by query.
    std::vector<std::array<float, 4>> run(const std::vector<Job>& jobs, const std::vector<Query>& queries) {
        Ref<Resource> q = upload(queries.data(), queries.size() * sizeof(Query));
        std::uint64_t bytes = jobs.size() * queries.size() * 16;
        Ref<Resource> out = buffer(bytes, HeapType::Default, ResourceStates::UnorderedAccess, ResourceFlags::AllowUnorderedAccess);
        DescriptorHeap* heaps[] = {views.get(), samplers.get()};
        list->setDescriptorHeaps(2, heaps);
        list->setComputeRootSignature(rs.get());
        list->setPipelineState(pipeline.get());
        list->setComputeRootShaderResourceView(kSampleQueries, q->getGPUVirtualAddress());
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            std::uint32_t c[4] = {jobs[j].mode, static_cast<std::uint32_t>(queries.size()), 0, 0};
            std::memcpy(&c[2], &jobs[j].reference, 4);
            list->setComputeRoot32BitConstants(kSampleConstants, 4, c, 0);
            list->setComputeRootUnorderedAccessView(kSampleOut, out->getGPUVirtualAddress() + j * queries.size() * 16);
            list->setComputeRootDescriptorTable(kSampleTexture, gpu(views.get(), jobs[j].view));
            list->setComputeRootDescriptorTable(kSampleSampler, gpu(samplers.get(), jobs[j].sampler));
            list->dispatch(static_cast<std::uint32_t>((queries.size() + 63) / 64), 1, 1);
        }
        ResourceBarrier b = ResourceBarrier::transition(out.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
        list->resourceBarrier(1, &b);
        submit();
        auto flat = readBack<float>(out.get(), bytes / 4);
        std::vector<std::array<float, 4>> result(flat.size() / 4);
        std::memcpy(result.data(), flat.data(), flat.size() * 4);
        return result;
    }

    Ref<RootSignature> rs;
    Ref<PipelineState> pipeline;
    Ref<DescriptorHeap> views, samplers;
};

} // namespace sgpu_test
