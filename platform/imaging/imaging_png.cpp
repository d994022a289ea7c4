/*
 * Encodes pixel rows to PNG and decodes PNG data to RGBA through libpng, with a vector and a byte
 * buffer in place of files. Both directions report errors by a long jump to the setjmp branch of
 * the running function, which frees libpng's structs and throws. The decoder sets up
 * transformations that bring each colour type to four samples per pixel, then lets libpng write
 * straight into the result, 16-bit for deep sources and 8-bit otherwise.
 */
#include "platform/imaging/imaging.h"
#include "platform/imaging/imaging_formats.h"

#include <csetjmp>
#include <cstring>
#include <png.h>

namespace imaging {

namespace {

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // A libpng read callback cannot report a short read, so missing bytes must raise an error.
    // Comparing with what is left, not with at + length, avoids an overflow.
    if (length > r->size - r->at) png_error(png, "truncated PNG");
    std::memcpy(out, r->data + r->at, length);
    r->at += length;
}

void writeToVector(png_structp png, png_bytep in, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), in, in + length);
}

void flushNothing(png_structp) {}

void quietWarning(png_structp, png_const_charp) {}

// libpng requires that an error handler does not return.
[[noreturn]] void jumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

}  // namespace

std::vector<std::uint8_t> encodePng(const EncodeInput& in) {
    const bool gray = in.layout == PixelLayout::Gray8 || in.layout == PixelLayout::Gray16;
    const bool alpha = in.layout == PixelLayout::Bgra8 || in.layout == PixelLayout::Rgba16;
    // Bgra8 becomes RGBA at depth 8, Rgb16 becomes RGB at depth 16 and Gray16 becomes grey at
    // depth 16; `bgr` concerns only the order of samples in memory.
    const int colourType = gray ? PNG_COLOR_TYPE_GRAY : alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
    const int depth = in.layout == PixelLayout::Gray16 || in.layout == PixelLayout::Rgb16 ||
                              in.layout == PixelLayout::Rgba16 ? 16 : 8;
    const bool bgr = in.layout == PixelLayout::Bgr8 || in.layout == PixelLayout::Bgra8;
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, quietWarning);
    if (!png) throw Error(kOutOfMemory, "PNG encoder unavailable");
    png_infop info = png_create_info_struct(png);
    // If `info` is null the test stops before setjmp, and the destroy call accepts the null.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw Error(kFail, "PNG encoding failed");
    }
    png_set_write_fn(png, &out, writeToVector, flushNothing);
    png_set_IHDR(png, info, in.width, in.height, depth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // 96 dots per inch, as every image of the program carries.
    png_set_pHYs(png, info, 3780, 3780, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // These two act on the rows that follow. PNG stores red first and 16-bit samples high byte
    // first, while the input has blue first or low byte first.
    if (bgr) png_set_bgr(png);
    if (depth == 16) png_set_swap(png);
    for (std::uint32_t y = 0; y < in.height; ++y)
        png_write_row(png, const_cast<png_bytep>(in.pixels + y * in.stride));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

namespace detail {

DecodedImage decodePng(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits) {
    MemoryReader reader{data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, quietWarning);
    if (!png) throw Error(kOutOfMemory, "PNG decoder unavailable");
    png_infop info = png_create_info_struct(png);
    // Both are declared before setjmp, because a jump back past the construction of a vector would
    // skip its destructor.
    DecodedImage image;
    std::vector<png_bytep> rows;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw Error(kBadImage, "damaged PNG data");
    }
    png_set_read_fn(png, &reader, readFromMemory);
    // libpng has a lower size limit of its own; raising it leaves the decision to `limits`.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info);
    int colourType = png_get_color_type(png, info);
    bool hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    // The header's size is checked before any pixel buffer exists.
    if (!sizeAllowed(width, height, limits)) {
        // Released first, as checkSize leaves this function by throwing.
        png_destroy_read_struct(&png, &info, nullptr);
        checkSize(width, height, limits);
    }
    image.width = width;
    image.height = height;
    image.sourceBits = depth == 16 ? 16 : 8;
    // The layout of the source, not of the output: a palette image counts as 3 even with
    // transparency, 8-bit grey as 1, 8-bit grey with a tRNS chunk as 4 and 4-bit grey as 3.
    if (colourType == PNG_COLOR_TYPE_PALETTE) image.sourceChannels = 3;
    else if (hasAlpha) image.sourceChannels = 4;
    else if (colourType == PNG_COLOR_TYPE_GRAY && depth >= 8) image.sourceChannels = 1;
    else image.sourceChannels = 3;

    // Expanding turns palettes into RGB, low-depth grey into 8 bits and tRNS into alpha; grey is
    // then tripled, and a source without alpha gets an opaque filler.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    if (depth == 16) png_set_swap(png);
    png_set_interlace_handling(png);
    // Fixes the transformations chosen above, so that png_get_rowbytes gives the size of a
    // converted row.
    png_read_update_info(png, info);

    std::size_t rowBytes = static_cast<std::size_t>(width) * 4 * (depth == 16 ? 2 : 1);
    // At width 100 a row is 400 bytes, or 800 at 16 bits. The row pointers below assume exactly
    // this size, so a mismatch goes to the setjmp branch before anything is written.
    if (png_get_rowbytes(png, info) != rowBytes) png_error(png, "unexpected row size");
    std::uint8_t* base;
    if (depth == 16) {
        image.rgba16.resize(static_cast<std::size_t>(width) * height * 4);
        base = reinterpret_cast<std::uint8_t*>(image.rgba16.data());
    } else {
        image.rgba8.resize(static_cast<std::size_t>(width) * height * 4);
        base = image.rgba8.data();
    }
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = base + y * rowBytes;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

}  // namespace detail

}  // namespace imaging
