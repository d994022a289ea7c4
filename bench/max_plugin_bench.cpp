// max_plugin_bench: the renderer plug-in reading a finished 3840 × 2160 PNG into a float frame
// buffer (decode, convert, table, rows) against the decode alone, best of five each.
//   K4PENTRAX IMAGE size=3840x2160 copy_ms=… decode_ms=… ratio=…

#include "bench_timing.h"
#include "host/max_host/host_calls.h"
#include "host/max_plugin/rendered_image.h"
#include "platform/imaging/imaging.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Generates one synthetic picture, writes it as a PNG to the temporary folder, and in each of five
// rounds times a plain decode and then k4pentrax::readRenderedImage on the same file. The extern
// "C" functions stand in for the host's bitmap calls, and their rows land in the global
// frameBuffer that main passes as the opaque bitmap pointer. The PNG has to be written before the
// first round, and both timings include reading it from disk.
constexpr int kWidth = 3840, kHeight = 2160;

struct FrameBuffer {
    // 33,177,600 floats, zeroed at program start, so the buffer's memory is already written once
    // before a timed copy reaches it.
    std::vector<float> rgba = std::vector<float>(static_cast<size_t>(kWidth) * kHeight * 4);
} frameBuffer;

// A picture with smooth gradients and fine detail, as a render has, with alpha like halcyte's.
std::vector<std::uint8_t> picture() {
    std::vector<std::uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The sequence starts from a fixed value and wraps modulo 2^32, so each run encodes
            // the same picture; the shift below keeps the top three bits, a grain of 0 to 7.
            noise = noise * 1664525u + 1013904223u;
            std::uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / kWidth);
            p[1] = static_cast<std::uint8_t>(y * 255 / kHeight);
            // The gradient reaches 374 at the far corner, so the cast wraps it modulo 256.
            p[2] = static_cast<std::uint8_t>((x + y) / 16 + (noise >> 29));
            p[3] = 255;
        }
    return pixels;
}

}  // namespace

extern "C" {
int32_t host_bitmap_width(void*) {
    return kWidth;
}
int32_t host_bitmap_height(void*) {
    return kHeight;
}
int32_t host_bitmap_has_storage(void*) {
    return 1;
}
// The cast needs bitmap to be a FrameBuffer, and the row must fit the picture, since nothing is
// clipped. Row 2 from x = 10 starts at float (2 * 3840 + 10) * 4 = 30760.
void host_bitmap_put_row(void* bitmap, int32_t y, int32_t x, int32_t count, const float* rgba) {
    auto* fb = static_cast<FrameBuffer*>(bitmap);
    std::copy_n(rgba, static_cast<size_t>(count) * 4, fb->rgba.begin() + (static_cast<size_t>(y) * kWidth + x) * 4);
}
void host_bitmap_refresh(void*) {}
}

int main() {
    using bench_timing::Clock;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("k4pentrax-bench-" + std::to_string(getpid()) + ".png")).string();
    const std::vector<std::uint8_t> pixels = picture();
    imaging::writeFile(path,
                       imaging::encodePng({kWidth, kHeight, imaging::PixelLayout::Bgra8, kWidth * 4, pixels.data()}));

    double decodeMs = 1e30, copyMs = 1e30;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const imaging::DecodedImage image = imaging::decode(bytes.data(), bytes.size());
        decodeMs = std::min(decodeMs, bench_timing::ms(start, Clock::now()));
        if (image.width != kWidth) return 1;

        start = Clock::now();
        std::string error;
        if (!k4pentrax::readRenderedImage(path, &frameBuffer, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        copyMs = std::min(copyMs, bench_timing::ms(start, Clock::now()));
    }
    std::filesystem::remove(path);
    // With copy_ms 30 and decode_ms 20 the ratio is 1.50.
    std::printf("K4PENTRAX IMAGE size=%dx%d copy_ms=%s decode_ms=%s ratio=%s\n", kWidth, kHeight,
                bench_timing::two(copyMs).c_str(), bench_timing::two(decodeMs).c_str(),
                bench_timing::two(copyMs / decodeMs).c_str());
    return 0;
}
