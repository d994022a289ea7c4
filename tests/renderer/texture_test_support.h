/*
 * Gives texture tests their devices and queues and lets them compare texture contents as plain
 * bytes. readSubresources copies a texture through a readback buffer and returns one tightly
 * packed byte array per subresource, and bytesOf turns a vector of expected texels into the same
 * form, so the two sides compare with vector equality. Failed calls show up either as test
 * expectations or as exceptions from throwIfFailed.
 */
#pragma once
// Shared pieces of the texture tests: a renderer over an empty scene, a log capture and the
// read-back of every subresource of a texture on a queue of the test's own.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_copies.h"
#include "support/log_capture.h"
#include "support/sgpu_harness.h"
#include "support/tiny_scene.h"

namespace texture_test {

inline std::unique_ptr<Renderer> emptyRenderer() {
    return std::make_unique<Renderer>(0, *tiny_scene::Builder().take(),
                                      std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 16, 16);
}

// A device of its own adapter (unique LUID), for tests that remove or exhaust it.
inline sgpu::Ref<sgpu::Device> standaloneDevice(std::uint32_t luidLow, std::uint64_t dedicated = 8ull << 30) {
    // The LUID must differ from that of other tests, since removing or exhausting a device would
    // otherwise reach whoever shares the adapter. The default memory, 8ull << 30, is 8 GiB.
    sgpu::FactoryConfig config;
    config.adapters[0].luid = sgpu::Luid{luidLow, 0x7E57};
    config.adapters[0].description = "texture test adapter";
    config.adapters[0].dedicatedVideoMemory = dedicated;
    sgpu::Ref<sgpu::Factory> factory;
    // The function returns a value, so ASSERT_ macros cannot be used here; a failed step is
    // recorded and the next one still runs.
    EXPECT_GE(sgpu::createFactory(&config, factory.put()), 0);
    sgpu::Ref<sgpu::Adapter> adapter;
    EXPECT_GE(factory->enumAdapters(0, adapter.put()), 0);
    sgpu::Ref<sgpu::Device> device;
    EXPECT_GE(sgpu::createDevice(adapter.get(), sgpu::FeatureLevel::Level12_0, device.put()), 0);
    return device;
}

inline sgpu::Ref<sgpu::CommandQueue> directQueue(sgpu::Device* device) {
    sgpu::Ref<sgpu::CommandQueue> queue;
    gpu::throwIfFailed(device->createCommandQueue(sgpu::CommandQueueDesc{}, queue.put()), "test queue");
    return queue;
}

using LogCapture = test_support::LogCapture;

// Every subresource of a texture (mip + mips x slice order), rows packed. The texture is
// expected in the non-pixel-shader-resource state and left there.
inline std::vector<std::vector<std::uint8_t>> readSubresources(sgpu::Device* device, sgpu::Resource* texture) {
    // Subresource i is mip i % mipLevels of slice i / mipLevels: with 3 mips, mip 0 of slice 1 is
    // out[3].
    const sgpu::ResourceDesc desc = texture->getDesc();
    const std::uint32_t count = std::uint32_t(desc.mipLevels) * desc.depthOrArraySize;
    const texture_copies::Footprints prints = texture_copies::footprints(device, desc, 0, count);
    test_support::SgpuHarness harness;
    harness.device = sgpu::Ref<sgpu::Device>::share(device);
    harness.openQueue();
    sgpu::Ref<sgpu::Resource> readback = harness.buffer(prints.totalBytes, sgpu::HeapType::Readback);
    auto barrier = sgpu::ResourceBarrier::transition(texture, sgpu::ResourceStates::NonPixelShaderResource,
                                                     sgpu::ResourceStates::CopySource);
    harness.list->resourceBarrier(1, &barrier);
    for (std::uint32_t i = 0; i < count; ++i) {
        sgpu::TextureCopyLocation dest;
        dest.resource = readback.get();
        dest.type = sgpu::TextureCopyType::PlacedFootprint;
        dest.placedFootprint = prints.layouts[i];
        sgpu::TextureCopyLocation source;
        source.resource = texture;
        source.subresourceIndex = i;
        harness.list->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
    }
    // Swapping the two states turns the same barrier into its reverse, which puts the texture back
    // as the caller left it.
    std::swap(barrier.stateBefore, barrier.stateAfter);
    harness.list->resourceBarrier(1, &barrier);
    harness.submit();
    void* mapped = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &mapped), "test map");
    std::vector<std::vector<std::uint8_t>> out(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto& layout = prints.layouts[i];
        out[i].resize(prints.rows[i] * prints.rowBytes[i]);
        // Rows in the buffer are rowPitch apart and may carry padding, while the result is packed.
        // With rowBytes 16 and rowPitch 256, row 2 is read at layout.offset + 512 and written at
        // byte 32.
        for (std::uint32_t r = 0; r < prints.rows[i]; ++r)
            std::memcpy(out[i].data() + r * prints.rowBytes[i],
                        static_cast<std::uint8_t*>(mapped) + layout.offset + std::uint64_t(r) * layout.footprint.rowPitch,
                        prints.rowBytes[i]);
    }
    readback->unmap(0, nullptr);
    return out;
}

// The software device's descriptor pointer is the address of the SgpuView itself, so the result
// refers into the heap and shows later changes to the slot.
inline const SgpuView& viewAt(const Renderer& r, std::uint32_t slot) {
    return *reinterpret_cast<const SgpuView*>(r.uavDescriptor(slot).ptr);
}

// T must be trivially copyable, because its object representation is copied as it lies in memory.
template <typename T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& v) {
    std::vector<std::uint8_t> out(v.size() * sizeof(T));
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

}  // namespace texture_test
