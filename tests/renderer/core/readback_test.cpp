// Readbacks of the display and linear images, the display as PNG bytes, the white-balance
// picker's window mean, and the snapshot image encoding read back by Pillow.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "platform/imaging/imaging.h"
#include "renderer/frame_test_support.h"
#include "renderer/gpu_buffer_io.h"
#include "renderer/post/snapshot_encoding.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

using namespace frame_test;

// Fills the display image with a pattern through the device's own list: byte k of pixel
// (x, y) is (x * 7 + y * 13 + k * 50) mod 256.
std::vector<std::uint8_t> paintDisplay(Renderer& r) {
    // Paints through an upload buffer and a one-off command list rather than through a shader, so
    // the expected bytes are known exactly. The returned vector is the tightly packed copy that
    // the readbacks are compared with.
    const std::uint32_t w = static_cast<std::uint32_t>(r.width()), h = static_cast<std::uint32_t>(r.height());
    sgpu::PlacedSubresourceFootprint f;
    std::uint64_t total = 0;
    // The footprint gives the row pitch the copy requires, which can be larger than the width
    // times 4, and the total gives the size of the staging data including that padding.
    r.device()->getCopyableFootprints(r.rayOutput()->getDesc(), 0, 1, 0, &f, nullptr, nullptr, &total);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4), padded(total, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t k = 0; k < 4; ++k) {
                // The three terms can exceed a byte, so the sum is masked: pixel (30, 5) with k =
                // 3 gives 210 + 65 + 150 = 425, stored as 169.
                const auto v = static_cast<std::uint8_t>((x * 7 + y * 13 + k * 50) & 255);
                rgba[(y * w + x) * 4 + k] = v;
                // The same byte goes to two layouts. For a width of 100, row 1 starts at byte 400
                // in the packed copy but at the offset plus 512 in the padded one.
                padded[f.offset + y * f.footprint.rowPitch + x * 4 + k] = v;
            }
    auto upload = gpu_buffer_io::hostBuffer(r, total, sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead);
    void* mapped = nullptr;
    gpu::throwIfFailed(upload->map(0, nullptr, &mapped), "map");
    std::memcpy(mapped, padded.data(), total);
    upload->unmap(0, nullptr);
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    sgpu::Ref<sgpu::CommandList> list;
    sgpu::Ref<sgpu::Fence> fence;
    r.device()->createCommandAllocator(sgpu::CommandListType::Direct, allocator.put());
    r.device()->createCommandList(0, sgpu::CommandListType::Direct, allocator.get(), nullptr, list.put());
    r.device()->createFence(0, sgpu::FenceFlags::None, fence.put());
    // The image has to be a copy destination while the list writes it and go back to unordered
    // access afterwards, because later users of the image expect to find it in that state.
    const auto in = sgpu::ResourceBarrier::transition(r.rayOutput(), sgpu::ResourceStates::UnorderedAccess,
                                                      sgpu::ResourceStates::CopyDest);
    const auto out = sgpu::ResourceBarrier::transition(r.rayOutput(), sgpu::ResourceStates::CopyDest,
                                                       sgpu::ResourceStates::UnorderedAccess);
    list->resourceBarrier(1, &in);
    sgpu::TextureCopyLocation dst{r.rayOutput(), sgpu::TextureCopyType::SubresourceIndex, 0, {}};
    sgpu::TextureCopyLocation src{upload.get(), sgpu::TextureCopyType::PlacedFootprint, 0, f};
    list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    list->resourceBarrier(1, &out);
    list->close();
    sgpu::CommandList* lists[] = {list.get()};
    r.renderQueue()->executeCommandLists(1, lists);
    r.renderQueue()->signal(fence.get(), 1);
    // The upload buffer, allocator and list are locals, so the copy has to be finished before the
    // return releases them. The signal was queued behind the list, so a fence value of 1 means the
    // copy is done.
    fence->setEventOnCompletion(1, nullptr);
    return rgba;
}

}  // namespace

TEST(Readback, DisplayPixelsComeBackTightlyPackedInBlueGreenRedOrderWhateverTheRowPitch) {
    // 100 pixels make rows of 400 bytes, padded to 512 in the footprint.
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 100, 20);
    const std::vector<std::uint8_t> rgba = paintDisplay(r);
    const std::vector<std::uint8_t> bgra = r.readImagePixels();
    ASSERT_EQ(bgra.size(), rgba.size());
    // The comparison gathers into one flag, so a wrong layout gives a single failure instead of
    // one for each of the 2000 pixels. Alpha is checked against 255 and not against the pattern,
    // whose fourth byte varies from pixel to pixel.
    bool same = true;
    for (std::size_t i = 0; i < bgra.size(); i += 4)
        same = same && bgra[i] == rgba[i + 2] && bgra[i + 1] == rgba[i + 1] && bgra[i + 2] == rgba[i] && bgra[i + 3] == 255;
    EXPECT_TRUE(same);
    // The PNG bytes decode to the same picture.
    const std::vector<std::uint8_t> png = r.readSnapshotPng();
    const imaging::DecodedImage decoded = imaging::decode(png.data(), png.size());
    ASSERT_EQ(decoded.width, 100u);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // The decoded picture is in red, green, blue, alpha order, so red is compared at the same
        // index here, without the swap needed for the raw readback.
        ASSERT_EQ(decoded.rgba8[i], rgba[i]);
        ASSERT_EQ(decoded.rgba8[i + 3], 255);
    }
}

TEST(Readback, LinearPixelsAndTheWindowMeanNeedARenderedImage) {
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 32, 24);
    try {
        r.readLinearPixels();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No rendered linear image available");
    }
    float rgb[3] = {-1, -1, -1};
    // With no rendered image the picker reports false, while the two readbacks around it throw.
    EXPECT_FALSE(r.sampleLinearColor(1, 1, 32, 24, 3, rgb));
    try {
        r.readUpscaledOutput();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No upscaled output available");
    }

    // Known linear values: pixel (x, y) holds (x, y, -1) with NaN in the top-left 8 x 8 block.
    traceFrame(r);
    std::vector<float> linear(32 * 24 * 4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            float* p = &linear[(y * 32 + x) * 4];
            p[0] = (x < 8 && y < 8) ? nan : static_cast<float>(x);
            p[1] = static_cast<float>(y);
            p[2] = -1;
            p[3] = 1;
        }
    // The write comes after the traced frame, since the readback refuses to run before one, and it
    // replaces the traced values with known ones.
    gpu_buffer_io::write(r, r.linearImage(), sgpu::ResourceStates::UnorderedAccess, linear.data(), linear.size() * 4);
    const std::vector<float> back = r.readLinearPixels();
    ASSERT_EQ(back.size(), linear.size());
    // The bytes are compared because NaN is unequal to itself, so a float comparison would fail on
    // the top-left block even when the copy is exact.
    EXPECT_EQ(std::memcmp(back.data(), linear.data(), linear.size() * 4), 0);
    // A click outside a 64 x 48 view clamps to the bottom-right pixel: a 7 x 7 window with
    // 4 x 4 samples inside; blue is clamped at 0.
    ASSERT_TRUE(r.sampleLinearColor(500, 500, 64, 48, 3, rgb));
    // The view is twice the image size, and the clamped click lands on pixel (31, 23). Radius 3
    // covers x 28 to 34 and y 20 to 26, of which 28 to 31 and 20 to 23 exist, so the means are
    // 29.5 and 21.5. Dividing by all 49 window positions would give far smaller values.
    EXPECT_FLOAT_EQ(rgb[0], (28 + 29 + 30 + 31) / 4.0f);
    EXPECT_FLOAT_EQ(rgb[1], (20 + 21 + 22 + 23) / 4.0f);
    EXPECT_FLOAT_EQ(rgb[2], 0.0f);
    // A window wholly inside the NaN block counts nothing.
    EXPECT_FALSE(r.sampleLinearColor(6, 6, 64, 48, 1, rgb));
}

TEST(Readback, SnapshotEncodingWritesJpegAndPngThatPillowReadsAt96Dpi) {
    const std::string folder = test_support::freshFolder("snapshot-encoding");
    const std::uint32_t w = 40, h = 20;
    std::vector<std::uint8_t> bgr(w * h * 3), bgra(w * h * 4);
    // Blue follows the pixel index while green and red stay fixed, so a swapped channel order or a
    // shifted pixel shows up in the value read back.
    for (std::uint32_t i = 0; i < w * h; ++i) {
        const std::uint8_t b = static_cast<std::uint8_t>(i % 200), g = 90, rr = 200;
        bgr[i * 3] = b, bgr[i * 3 + 1] = g, bgr[i * 3 + 2] = rr;
        bgra[i * 4] = b, bgra[i * 4 + 1] = g, bgra[i * 4 + 2] = rr, bgra[i * 4 + 3] = 255;
    }
    // The JPEG is given three bytes per pixel and the PNG four, both with blue first.
    encodeSnapshotImage(folder + "/a.jpg", SnapshotContainer::Jpeg, w, h, bgr.data());
    encodeSnapshotImage(folder + "/a.png", SnapshotContainer::Png, w, h, bgra.data());
    const std::string out = peers::python(R"(
import sys
from PIL import Image
for name in ("a.jpg", "a.png"):
    im = Image.open(sys.argv[1] + "/" + name)
    px = im.convert("RGB").getpixel((5, 0))
    print(name, im.format, im.size[0], im.size[1], round(im.info["dpi"][0]), px[0], px[1], px[2])
)",
                                          {folder});
    // Pixel (5, 0) has index 5 and therefore blue 5, printed last because Pillow reports red
    // first. PNG is lossless, so its colour is matched exactly; JPEG is lossy, so only its format,
    // size and resolution are matched below.
    EXPECT_NE(out.find("a.png PNG 40 20 96 200 90 5"), std::string::npos) << out;
    EXPECT_NE(out.find("a.jpg JPEG 40 20 96"), std::string::npos) << out;
    // A folder that does not exist fails at the output step.
    try {
        encodeSnapshotImage(folder + "/missing/b.png", SnapshotContainer::Png, w, h, bgra.data());
        FAIL();
    } catch (const std::runtime_error& e) {
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(std::string(e.what()).rfind("Snapshot output", 0), 0u) << e.what();
    }
}
