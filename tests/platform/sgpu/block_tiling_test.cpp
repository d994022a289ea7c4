// Sampled colour textures keep their texels in 4x4 blocks inside the device; every copy in
// and out, between tiled and linear textures and at odd offsets, still speaks the linear
// layout, and a view's texel addresses find each texel where the copies put it.

#include <random>

#include "platform/sgpu/kernel_support.h"
#include "sgpu_fixture.h"

using namespace sgpu_test;

namespace {

class BlockTilingTest : public DeviceTest {
protected:
    // The texels of one subresource, tightly packed rows, through a readback footprint.
    std::vector<std::uint8_t> readSubresource(Resource* tex, std::uint32_t sub) {
        PlacedSubresourceFootprint f;
        std::uint32_t rows = 0;
        std::uint64_t rowBytes = 0, total = 0;
        device->getCopyableFootprints(tex->getDesc(), sub, 1, 0, &f, &rows, &rowBytes, &total);
        f.offset = 0;
        Ref<Resource> rb = buffer(total, HeapType::Readback);
        TextureCopyLocation dst{rb.get(), TextureCopyType::PlacedFootprint, 0, f}, src{tex, TextureCopyType::SubresourceIndex, sub, {}};
        list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
        submit();
        void* p = nullptr;
        EXPECT_EQ(rb->map(0, nullptr, &p), hr::Ok);
        std::vector<std::uint8_t> out(rows * rowBytes);
        for (std::uint32_t r = 0; r < rows; ++r)
            std::memcpy(&out[r * rowBytes], static_cast<std::uint8_t*>(p) + r * f.footprint.rowPitch, rowBytes);
        return out;
    }
};

struct Sub {
    std::uint32_t width, height;
    std::vector<std::uint8_t> texels;
};

} // namespace

TEST_F(BlockTilingTest, CopiesAndViewsSeeTheLinearTexelsOfATiledTexture) {
    // 13 x 7 texels, 3 mips, 2 slices: sides that are no multiple of 4.
    const ResourceDesc desc = ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, 13, 7, 2, 3);
    Ref<Resource> tex = texture(desc), copy = texture(desc);
    Ref<Resource> linear = texture(ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, 13, 7, 2, 3, ResourceFlags::AllowUnorderedAccess));
    ASSERT_TRUE(tex->blockTiled());
    ASSERT_FALSE(linear->blockTiled());
    std::mt19937 rng(7);
    std::vector<Sub> subs;
    for (std::uint32_t s = 0; s < 6; ++s) {
        Sub sub{std::max(1u, 13u >> (s % 3)), std::max(1u, 7u >> (s % 3)), {}};
        sub.texels.resize(sub.width * sub.height * 4);
        for (auto& b : sub.texels) b = static_cast<std::uint8_t>(rng());
        fill(tex.get(), s, sub.texels, sub.width * 4);
        subs.push_back(std::move(sub));
    }
    // Whole copies to a tiled and to a linear texture; every subresource reads back as written.
    list->copyResource(copy.get(), tex.get());
    list->copyResource(linear.get(), tex.get());
    submit();
    for (std::uint32_t s = 0; s < 6; ++s) {
        EXPECT_EQ(readSubresource(tex.get(), s), subs[s].texels) << "subresource " << s;
        EXPECT_EQ(readSubresource(copy.get(), s), subs[s].texels) << "subresource " << s;
        EXPECT_EQ(readSubresource(linear.get(), s), subs[s].texels) << "subresource " << s;
    }

    // Regions at odd offsets: tiled to tiled (slice 1 of the copy) and linear to tiled.
    const Box box{3, 1, 0, 12, 6, 1};
    TextureCopyLocation from{tex.get(), TextureCopyType::SubresourceIndex, 0, {}};
    TextureCopyLocation toCopy{copy.get(), TextureCopyType::SubresourceIndex, 3, {}};
    list->copyTextureRegion(&toCopy, 2, 1, 0, &from, &box);
    TextureCopyLocation fromLinear{linear.get(), TextureCopyType::SubresourceIndex, 3, {}};
    TextureCopyLocation toTex{tex.get(), TextureCopyType::SubresourceIndex, 0, {}};
    list->copyTextureRegion(&toTex, 1, 2, 0, &fromLinear, &box);
    submit();
    std::vector<std::uint8_t> slice1 = subs[3].texels, slice0 = subs[0].texels;
    for (std::uint32_t y = box.top; y < box.bottom; ++y)
        for (std::uint32_t x = box.left; x < box.right; ++x) {
            std::memcpy(&slice1[((y - 1 + 1) * 13 + x - 3 + 2) * 4], &subs[0].texels[(y * 13 + x) * 4], 4);
            std::memcpy(&slice0[((y - 1 + 2) * 13 + x - 3 + 1) * 4], &subs[3].texels[(y * 13 + x) * 4], 4);
        }
    EXPECT_EQ(readSubresource(copy.get(), 3), slice1);
    EXPECT_EQ(readSubresource(tex.get(), 0), slice0);
    subs[0].texels = slice0;

    // A view of the tiled texture says so, and its texel addresses hold each texel.
    CpuDescriptorHandle slot;
    Ref<DescriptorHeap> heap;
    ASSERT_EQ(device->createDescriptorHeap({DescriptorHeapType::CbvSrvUav, 1, DescriptorHeapFlags::None, 0}, heap.put()), hr::Ok);
    slot = heap->getCPUDescriptorHandleForHeapStart();
    ShaderResourceViewDesc sd;
    sd.viewDimension = SrvDimension::Texture2DArray;
    sd.arraySize = 2;
    device->createShaderResourceView(tex.get(), &sd, slot);
    const auto* view = reinterpret_cast<const SgpuView*>(slot.ptr);
    EXPECT_TRUE(view->flags & SGPU_VIEW_FLAG_BLOCKS);
    for (std::uint32_t s = 0; s < 6; ++s)
        for (std::uint32_t y = 0; y < subs[s].height; ++y)
            for (std::uint32_t x = 0; x < subs[s].width; ++x) {
                const std::uint8_t* p = sgpu_kernel::texelPointer(view, x, y, s / 3, s % 3);
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(std::memcmp(p, &subs[s].texels[(y * subs[s].width + x) * 4], 4), 0)
                    << "subresource " << s << " texel " << x << "," << y;
            }
    EXPECT_EQ(sgpu_kernel::texelPointer(view, 13, 0), nullptr);
}
