// Copy last render: the kept pixels as an opaque RGB PNG on the clipboard, a 32-bit float TIFF
// output read again with its samples clamped to 8 bits, and the memory sentence when the kept
// pixels cannot be copied.

#include "ui/queue/copy_last_render.h"

#include "image/tiff_writer.h"
#include "platform/imaging/imaging.h"
#include "platform/wl/backend.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>

namespace {

using namespace render_queue;
namespace fs = std::filesystem;

TEST(CopyLastRender, KeptPixelsGoToTheClipboardAsAnOpaqueRgbPng) {
    wl::useHeadlessBackend();
    // Blue, green, red, alpha: the alpha the render kept is not the copy's.
    const std::vector<std::uint8_t> bgra = {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255,
                                            1, 2, 3, 4, 250, 251, 252, 253, 0, 0, 0, 0};
    setLastRenderImage(3, 2, bgra, {});
    EXPECT_EQ(copyLastRenderToClipboard(), "Last render copied to the clipboard (3 \u00D7 2).");
    const std::vector<std::uint8_t>& png = wl::clipboardPng();
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png[25], 2) << "the PNG's colour type is not RGB";
    const imaging::DecodedImage image = imaging::decode(png.data(), png.size());
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 2u);
    EXPECT_EQ(image.sourceChannels, 3u);
    for (std::size_t p = 0; p < 6; ++p) {
        EXPECT_EQ(image.rgba8[p * 4], bgra[p * 4 + 2]) << p;
        EXPECT_EQ(image.rgba8[p * 4 + 1], bgra[p * 4 + 1]) << p;
        EXPECT_EQ(image.rgba8[p * 4 + 2], bgra[p * 4]) << p;
        EXPECT_EQ(image.rgba8[p * 4 + 3], 255) << p;
    }
    setLastRenderImage(0, 0, {}, {});
}

TEST(CopyLastRender, AFloatTiffOutputIsReadAgainClampedToEightBits) {
    wl::useHeadlessBackend();
    const fs::path dir = test_support::freshFolder("copy-float-tiff");
    // Each sample and the byte it becomes: v × 255 + 0.5 clamped to 0..255, NaN 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, std::uint8_t> samples[] = {{-0.25f, 0}, {0.0f, 0},    {0.2f, 51},  {0.5f, 128},
                                                      {0.999f, 255}, {1.0f, 255}, {7.5f, 255}, {nan, 0}};
    constexpr std::uint32_t kCount = 8;
    for (const std::uint32_t channels : {1u, 3u, 4u}) {
        SCOPED_TRACE(channels);
        // Pixel p's channel c holds sample (p + c) % 8; alpha, where there is one, the last.
        FloatImage written;
        written.width = 4;
        written.height = 2;
        written.channels = channels;
        for (std::uint32_t p = 0; p < kCount; ++p)
            for (std::uint32_t c = 0; c < channels; ++c) written.pixels.push_back(samples[(p + c) % kCount].first);
        const fs::path path = dir / ("render-" + std::to_string(channels) + ".tif");
        writeTiff(path, written, 32, false);
        setLastRenderImage(0, 0, {}, path);
        const ClipboardPixels pixels = lastRenderPixels(lastRenderImage());
        ASSERT_EQ(pixels.width, 4u);
        ASSERT_EQ(pixels.height, 2u);
        ASSERT_EQ(pixels.bgr.size(), kCount * 3);
        for (std::uint32_t p = 0; p < kCount; ++p)
            for (std::uint32_t c = 0; c < 3; ++c)
                EXPECT_EQ(pixels.bgr[p * 3 + 2 - c], samples[(p + (channels == 1 ? 0 : c)) % kCount].second) << "pixel " << p << " channel " << c;
        EXPECT_EQ(copyLastRenderToClipboard(), "Last render copied to the clipboard (4 \u00D7 2).");
    }
    setLastRenderImage(0, 0, {}, {});
}

// Keeps the pixels of a large render, leaves too little address space to copy them and
// copies: writes the status sentence and ends (0: nothing reached the clipboard).
[[noreturn]] void copyWithTooLittleMemory() {
    wl::useHeadlessBackend();
    constexpr std::uint32_t kSide = 4096;  // 64 MB kept, 48 MB to copy
    setLastRenderImage(kSide, kSide, std::vector<std::uint8_t>(std::size_t{kSide} * kSide * 4, 77), {});
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (24u << 20);
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    std::cerr << copyLastRenderToClipboard() << std::endl;
    std::_Exit(wl::clipboardPng().empty() ? 0 : 3);
}

// The copy says so instead of giving up on the clipboard.
TEST(CopyLastRender, KeptPixelsThatCannotBeCopiedAreNotEnoughMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(copyWithTooLittleMemory(), ::testing::ExitedWithCode(0), "Copy last render: not enough memory\\.");
}

}  // namespace
