#include "renderer/live/texture_slice.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "gpu/gpu_result.h"
#include "image/area_scale.h"
#include "platform/imaging/imaging.h"
#include "renderer/scene_build/live_material_helpers.h"

namespace live_slice {

SliceFormat sliceFormatOf(std::uint32_t dxgiFormat) {
    switch (dxgiFormat) {
        case 27:
        case 28: return SliceFormat::Rgba8;
        case 70:
        case 72: return SliceFormat::Bc1;
        case 76:
        case 78: return SliceFormat::Bc3;
        default: return SliceFormat::OtherBlocks;
    }
}

std::uint32_t blockBytesOf(SliceFormat format) {
    switch (format) {
        case SliceFormat::Rgba8: return 4;
        case SliceFormat::Bc1: return 8;
        default: return 16;
    }
}

namespace {

std::uint16_t to565(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    const std::uint32_t r5 = (r * 31 + 127) / 255, g6 = (g * 63 + 127) / 255, b5 = (b * 31 + 127) / 255;
    return static_cast<std::uint16_t>(r5 << 11 | g6 << 5 | b5);
}

void expand565(std::uint16_t c, int out[3]) {
    const int r5 = c >> 11, g6 = (c >> 5) & 63, b5 = c & 31;
    out[0] = r5 << 3 | r5 >> 2;
    out[1] = g6 << 2 | g6 >> 4;
    out[2] = b5 << 3 | b5 >> 2;
}

void put16(std::uint8_t* d, std::uint16_t v) {
    d[0] = static_cast<std::uint8_t>(v);
    d[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

void encodeBc1Block(const std::uint32_t pixels[16], std::uint8_t destination[8]) {
    std::uint32_t hi[3] = {0, 0, 0}, lo[3] = {255, 255, 255};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = (pixels[i] >> (8 * c)) & 0xFF;
            hi[c] = std::max(hi[c], v);
            lo[c] = std::min(lo[c], v);
        }
    const std::uint16_t a = to565(hi[0], hi[1], hi[2]), b = to565(lo[0], lo[1], lo[2]);
    const std::uint16_t color0 = std::max(a, b), color1 = std::min(a, b);
    put16(destination, color0);
    put16(destination + 2, color1);
    std::uint32_t indices = 0;
    if (color0 != color1) {
        int palette[4][3];
        expand565(color0, palette[0]);
        expand565(color1, palette[1]);
        for (int c = 0; c < 3; ++c) {
            palette[2][c] = (2 * palette[0][c] + palette[1][c] + 1) / 3;
            palette[3][c] = (palette[0][c] + 2 * palette[1][c] + 1) / 3;
        }
        for (int i = 0; i < 16; ++i) {
            int d[4];
            for (int p = 0; p < 4; ++p) {
                d[p] = 0;
                for (int c = 0; c < 3; ++c) {
                    const int diff = static_cast<int>((pixels[i] >> (8 * c)) & 0xFF) - palette[p][c];
                    d[p] += diff * diff;
                }
            }
            std::uint32_t index = 0;
            if (d[3] < d[2] && d[3] < d[1] && d[3] < d[0]) index = 3;
            else if (d[2] < d[1] && d[2] < d[0]) index = 2;
            else if (d[1] < d[0]) index = 1;
            indices |= index << (2 * i);
        }
    }
    for (int k = 0; k < 4; ++k) destination[4 + k] = static_cast<std::uint8_t>(indices >> (8 * k));
}

void writeOpaqueAlphaBlock(std::uint8_t destination[8]) {
    static constexpr std::uint8_t kOpaque[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    std::memcpy(destination, kOpaque, 8);
}

std::uint32_t blocksPerSide(std::uint32_t size) { return std::max<std::uint32_t>(1, (size + 3) / 4); }

void encodeBlockRows(std::uint8_t* destination, std::uint32_t size, const std::uint32_t* pixels,
                     std::size_t rowPitch, std::uint32_t blockBytes, bool bc3, std::uint32_t firstRow,
                     std::uint32_t stride) {
    const std::uint32_t blocks = blocksPerSide(size);
    const std::uint32_t last = size == 0 ? 0 : size - 1;
    std::uint32_t block[16];
    for (std::uint32_t r = firstRow; r < blocks; r += std::max<std::uint32_t>(1, stride)) {
        for (std::uint32_t c = 0; c < blocks; ++c) {
            for (std::uint32_t y = 0; y < 4; ++y)
                for (std::uint32_t x = 0; x < 4; ++x) {
                    const std::uint32_t py = std::min(last, 4 * r + y), px = std::min(last, 4 * c + x);
                    block[4 * y + x] = pixels[static_cast<std::size_t>(py) * size + px];
                }
            std::uint8_t* out = destination + static_cast<std::size_t>(c) * blockBytes + r * rowPitch;
            if (bc3) {
                writeOpaqueAlphaBlock(out);
                out += 8;
            }
            encodeBc1Block(block, out);
        }
    }
}

void encodeLevelBlocks(std::uint8_t* destination, std::uint32_t size, const std::uint32_t* pixels,
                       std::size_t rowPitch, std::uint32_t blockBytes, bool bc3) {
    const std::uint32_t blocks = blocksPerSide(size);
    if (blocks < 32) {
        encodeBlockRows(destination, size, pixels, rowPitch, blockBytes, bc3, 0, 1);
        return;
    }
    const std::uint32_t threads = std::clamp<std::uint32_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::future<void>> tasks;
    for (std::uint32_t t = 1; t < threads; ++t)
        tasks.push_back(std::async(std::launch::async, [=] {
            encodeBlockRows(destination, size, pixels, rowPitch, blockBytes, bc3, t, threads);
        }));
    std::exception_ptr failure;
    try {
        encodeBlockRows(destination, size, pixels, rowPitch, blockBytes, bc3, 0, threads);
    } catch (...) {
        failure = std::current_exception();
    }
    for (std::future<void>& task : tasks) {
        try {
            task.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void fillSolidLevelBlocks(std::uint8_t* destination, std::uint32_t size, std::uint32_t colour,
                          std::size_t rowPitch, std::uint32_t blockBytes, bool bc3) {
    std::uint8_t encoded[16] = {};
    std::uint32_t block[16];
    std::fill(block, block + 16, colour);
    if (bc3) writeOpaqueAlphaBlock(encoded);
    encodeBc1Block(block, encoded + (bc3 ? 8 : 0));
    const std::uint32_t blocks = blocksPerSide(size);
    const std::uint32_t written = std::min<std::uint32_t>(blockBytes, 16);
    for (std::uint32_t r = 0; r < blocks; ++r)
        for (std::uint32_t c = 0; c < blocks; ++c)
            std::memcpy(destination + r * rowPitch + static_cast<std::size_t>(c) * blockBytes, encoded, written);
}

std::vector<std::uint32_t> loadMaterialMapPixels(const std::filesystem::path& path, std::uint32_t size) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        throw std::filesystem::filesystem_error("status", path, ec);
    if (!std::filesystem::is_regular_file(status)) throw std::runtime_error("Material map not found: " + path.string());

    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open()) throw std::runtime_error("Material map not found: " + path.string());
    const std::streamoff fileBytes = in.tellg();
    std::vector<std::uint8_t> bytes(fileBytes > 0 ? static_cast<std::size_t>(fileBytes) : 0);
    in.seekg(0);
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), fileBytes))
        throw std::runtime_error("Material map not found: " + path.string());

    imaging::DecodedImage image;
    try {
        image = imaging::decode(bytes.data(), bytes.size());
    } catch (const imaging::Error& error) {
        if (error.code() == imaging::kUnknownFormat)
            throw std::runtime_error("Material map format is not readable (use PNG, JPEG, TIFF or BMP): " +
                                     path.string());
        gpu::throwIfFailed(static_cast<gpu::HRESULT>(error.code()), "Material map frame");
        throw;
    }
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    std::vector<std::uint32_t> source(count);
    if (image.sourceBits != 16) {
        // Bytes R, G, B, A are the packed pixel's little-endian layout.
        static_assert(std::endian::native == std::endian::little);
        std::memcpy(source.data(), image.rgba8.data(), count * 4);
        image.rgba8 = {};
    }
    for (std::size_t i = 0; i < count && image.sourceBits == 16; ++i) {
        std::uint32_t p = 0;
        for (int c = 0; c < 4; ++c) {
            const std::uint32_t v = (image.rgba16[i * 4 + c] + 128u) / 257u;
            p |= v << (8 * c);
        }
        source[i] = p;
    }
    std::vector<std::uint32_t> scaled = scaleAreaRgba8(source, image.width, image.height, size, size);
    for (std::uint32_t& p : scaled) p |= 0xFF000000u;
    return scaled;
}

std::vector<RgbaMipLevel> sliceLevels(const SliceImage& image, std::uint32_t sliceSize, std::uint32_t mipCount) {
    std::vector<RgbaMipLevel> levels;
    if (image.solid) {
        const std::uint32_t colour = image.pixels.empty() ? 0xFF000000u : image.pixels.front();
        std::uint32_t side = std::max<std::uint32_t>(1, sliceSize);
        for (std::uint32_t m = 0; m < mipCount; ++m) {
            levels.push_back({side, std::vector<std::uint32_t>(static_cast<std::size_t>(side) * side, colour)});
            side = std::max<std::uint32_t>(1, side / 2);
        }
    } else {
        levels = buildMipChain(image.pixels, sliceSize, true, true);
    }
    if (levels.size() < mipCount) throw std::runtime_error("Material map mip chain is incomplete");
    levels.resize(mipCount);
    return levels;
}

std::uint32_t solidSlicePixel(float red, float green, float blue) {
    return static_cast<std::uint32_t>(encodeSrgbByte(red)) | static_cast<std::uint32_t>(encodeSrgbByte(green)) << 8 |
           static_cast<std::uint32_t>(encodeSrgbByte(blue)) << 16 | 0xFF000000u;
}

}  // namespace live_slice
