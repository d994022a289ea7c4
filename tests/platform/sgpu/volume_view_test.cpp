// Views of 3D textures: kernels reach a volume's depth slices like array slices of one mip.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/sgpu/kernel_abi.h"
#include "sgpu_fixture.h"

using namespace sgpu_test;

// Writes one float through an unordered access view of a volume's upper depth slices, then reads
// it back by two other routes: a shader resource view of the whole volume, and a copy into a
// readback buffer. The three routes agree only if views and copies place depth slices alike. The
// views are inspected as raw SgpuView records in descriptor memory, so no shader runs. The end
// checks that an unsuitable view description leaves a null view in its slot.
TEST_F(DeviceTest, VolumeViewsAddressDepthSlicesAsTheCopiesLayThemOut) {
    ResourceDesc desc = ResourceDesc::texture2D(Format::R32_FLOAT, 8, 4, 1, 1, ResourceFlags::AllowUnorderedAccess);
    desc.dimension = ResourceDimension::Texture3D;
    desc.depthOrArraySize = 3;
    HeapProperties heap;
    Ref<Resource> volume;
    ASSERT_EQ(device->createCommittedResource(heap, HeapFlags::None, desc, ResourceStates::UnorderedAccess, nullptr, volume.put()),
              hr::Ok);
    DescriptorHeapDesc heapDesc;
    heapDesc.numDescriptors = 3;
    Ref<DescriptorHeap> descriptors;
    ASSERT_EQ(device->createDescriptorHeap(heapDesc, descriptors.put()), hr::Ok);
    auto slot = [&](std::uint32_t i) {
        CpuDescriptorHandle h = descriptors->getCPUDescriptorHandleForHeapStart();
        h.ptr += i * device->getDescriptorHandleIncrementSize(DescriptorHeapType::CbvSrvUav);
        return h;
    };
    UnorderedAccessViewDesc window;
    window.format = Format::R32_FLOAT;
    window.viewDimension = UavDimension::Texture3D;
    // Slices 1 and 2 of the three: a nonzero start makes the view's data pointer differ from the
    // volume's start.
    window.firstArraySlice = 1;
    window.arraySize = 2;
    device->createUnorderedAccessView(volume.get(), nullptr, &window, slot(0));
    ShaderResourceViewDesc whole;
    whole.format = Format::R32_FLOAT;
    whole.viewDimension = SrvDimension::Texture3D;
    whole.mipLevels = 1;
    device->createShaderResourceView(volume.get(), &whole, slot(1));
    const SgpuView& uav = *reinterpret_cast<const SgpuView*>(slot(0).ptr);
    const SgpuView& srv = *reinterpret_cast<const SgpuView*>(slot(1).ptr);
    ASSERT_EQ(uav.kind, static_cast<std::uint32_t>(SGPU_VIEW_TEXTURE_UAV));
    EXPECT_EQ(uav.arraySize, 2u);
    EXPECT_EQ(srv.arraySize, 3u);
    // The volume is 4 texels high, so one depth slice spans four rows.
    EXPECT_EQ(uav.slicePitch, std::uint64_t(uav.rowPitch) * 4);
    EXPECT_EQ(uav.data, srv.data + srv.slicePitch);

    // Texel (2, 3) of the window's second slice is depth 2 of the whole volume.
    const float value = 42.5f;
    // Window slice 1 plus the first slice 1 gives depth 2; texel x = 2 lies 2 * 4 = 8 bytes into
    // its row.
    std::memcpy(uav.data + 1 * uav.slicePitch + 3 * uav.rowPitch + 2 * 4, &value, 4);
    float seen = 0;
    std::memcpy(&seen, srv.data + 2 * srv.slicePitch + 3 * srv.rowPitch + 2 * 4, 4);
    EXPECT_EQ(seen, value);
    // The copy engine agrees on where depth 2 lies.
    PlacedSubresourceFootprint footprint;
    std::uint64_t total = 0;
    device->getCopyableFootprints(desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
    Ref<Resource> readback = buffer(total, HeapType::Readback);
    const ResourceBarrier toCopy = ResourceBarrier::transition(volume.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list->resourceBarrier(1, &toCopy);
    TextureCopyLocation dest, source;
    dest.resource = readback.get();
    dest.type = TextureCopyType::PlacedFootprint;
    dest.placedFootprint = footprint;
    source.resource = volume.get();
    // The null box takes the whole subresource, which for a volume is all of its depths.
    list->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
    submit();
    void* p = nullptr;
    ASSERT_EQ(readback->map(0, nullptr, &p), hr::Ok);
    // The buffer has a row pitch of its own, so the offset is built from the footprint and not
    // from the views.
    std::memcpy(&seen, static_cast<std::uint8_t*>(p) + footprint.offset + 2 * footprint.footprint.rowPitch * 4 +
                           3 * footprint.footprint.rowPitch + 2 * 4, 4);
    EXPECT_EQ(seen, value);

    // Views of another kind, or past the depth, are refused.
    UnorderedAccessViewDesc flat;
    flat.format = Format::R32_FLOAT;
    flat.viewDimension = UavDimension::Texture2D;
    device->createUnorderedAccessView(volume.get(), nullptr, &flat, slot(2));
    EXPECT_EQ(reinterpret_cast<const SgpuView*>(slot(2).ptr)->kind, static_cast<std::uint32_t>(SGPU_VIEW_NULL));
    // Starting at slice 1, three slices would end at 1 + 3 = 4, past the depth of 3.
    window.arraySize = 3;
    device->createUnorderedAccessView(volume.get(), nullptr, &window, slot(2));
    EXPECT_EQ(reinterpret_cast<const SgpuView*>(slot(2).ptr)->kind, static_cast<std::uint32_t>(SGPU_VIEW_NULL));
}
