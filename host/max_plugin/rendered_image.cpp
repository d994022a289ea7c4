/*
 * Reads the whole image file into memory, decodes it, brings it to 8 bits per channel, fits it to
 * the bitmap and hands the pixels over. Imaging errors from reading, decoding and scaling become
 * the error text and a false result; other exceptions, such as a failed allocation, pass through
 * to renderFrame. The bitmap is not written until all those steps have succeeded.
 */
#include "rendered_image.h"

#include "final_script.h"
#include "frame_buffer.h"
#include "host/max_host/host_calls.h"
#include "platform/imaging/imaging.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace k4pentrax {

namespace {

// The tail is joined outside the fixed buffer, so a long path is not cut. The format has to take
// exactly one unsigned long.
std::string codeText(const char* format, unsigned long code, const std::string& tail) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, code);
    return buffer + tail;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that fails to open need not set errno; a 0 there is reported as a file not found.
    if (!in) throw imaging::Error(imaging::codeFromErrno(errno ? errno : ENOENT), "cannot open the image");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> eightBit(imaging::DecodedImage& image) {
    // Moves the pixels out, so image.rgba8 must not be read afterwards; width and height stay
    // usable.
    if (image.sourceBits == 8) return std::move(image.rgba8);
    std::vector<std::uint8_t> out(image.rgba16.size());
    // Rounds to the nearest level: 65535 gives 255 and 32768 gives 128. The largest sum, 16744192,
    // fits in 32 bits.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>((image.rgba16[i] * 255u + 32767u) / 65535u);
    return out;
}

}  // namespace

bool readRenderedImage(const std::string& path, void* bitmap, std::string& error) {
    const double gamma = outputGamma();
    const int width = host_bitmap_width ? host_bitmap_width(bitmap) : 0;
    const int height = host_bitmap_height ? host_bitmap_height(bitmap) : 0;
    imaging::DecodedImage image;
    try {
        const std::vector<std::uint8_t> bytes = readFile(path);
        image = imaging::decode(bytes.data(), bytes.size());
    } catch (const imaging::Error& e) {
        error = codeText("Cannot read the Halcyte image (0x%08lx): ", e.code(), path);
        return false;
    }
    std::vector<std::uint8_t> pixels = eightBit(image);
    // An image of the right size skips the scaling and keeps its pixels untouched.
    if (static_cast<int>(image.width) != width || static_cast<int>(image.height) != height) {
        try {
            pixels = imaging::scaleArea(pixels.data(), image.width, image.height, static_cast<std::uint32_t>(width),
                                        static_cast<std::uint32_t>(height));
        } catch (const imaging::Error& e) {
            char buffer[160];
            std::snprintf(buffer, sizeof buffer,
                          "Halcyte image is %ux%u, the frame buffer is %dx%d (scaling failed 0x%08lx)", image.width,
                          image.height, width, height, static_cast<unsigned long>(e.code()));
            error = buffer;
            return false;
        }
    }
    // After either branch the pixels have the bitmap's width and height, which is why those are
    // passed and not the image's.
    putImage(bitmap, pixels.data(), width, height, 0, 1, 2, levelTable(gamma));
    return true;
}

}  // namespace k4pentrax
