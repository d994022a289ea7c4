/*
 * Encodes 24-bit BGR pixels to JPEG and decodes JPEG data to 8-bit RGBA with libjpeg, both in
 * memory. Each function installs an ErrorJump before it creates the codec object, so that a fatal
 * library error comes back to its setjmp branch, which releases the codec and throws. The codec
 * objects have no destructor, so each way out destroys them by hand.
 */
#include "platform/imaging/imaging.h"
#include "platform/imaging/imaging_formats.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace imaging {

namespace {

// `manager` has to stay the first member: libjpeg hands back a pointer to it through info->err,
// and jumpOnError casts that pointer to the whole struct.
struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg's own error_exit ends the process, and a replacement must not return to the library.
[[noreturn]] void jumpOnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

// Warnings end here unseen. They do not jump, so data that libjpeg can patch up, such as a file
// cut short, still decodes.
void noMessage(j_common_ptr) {}

}  // namespace

std::vector<std::uint8_t> encodeJpeg(const EncodeInput& in, int quality) {
    if (in.layout != PixelLayout::Bgr8) throw Error(kUnsupportedPixelFormat, "JPEG takes 24-bit colour only");
    jpeg_compress_struct cinfo{};
    ErrorJump errors{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jumpOnError;
    errors.manager.output_message = noMessage;
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // The zeroed cinfo and the null buffer make this clean-up valid even when the error comes
    // before either was set up.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw Error(kFail, "JPEG encoding failed");
    }
    jpeg_create_compress(&cinfo);
    // libjpeg allocates the buffer with malloc and enlarges it as needed; the final pointer and
    // length are there only after jpeg_finish_compress, and std::free releases it.
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = in.width;
    cinfo.image_height = in.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    // The defaults depend on in_color_space, so that is set first; the density follows because
    // this call resets it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.density_unit = 1;
    cinfo.X_density = 96;
    cinfo.Y_density = 96;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(in.pixels + cinfo.next_scanline * in.stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<std::uint8_t> out(buffer, buffer + length);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

namespace detail {

DecodedImage decodeJpeg(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits) {
    jpeg_decompress_struct cinfo{};
    ErrorJump errors{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jumpOnError;
    errors.manager.output_message = noMessage;
    DecodedImage image;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        throw Error(kBadImage, "damaged JPEG data");
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    std::uint64_t width = cinfo.image_width, height = cinfo.image_height;
    const bool sizeOk = sizeAllowed(width, height, limits);
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // cinfo is destroyed before either throw. The size was copied out earlier, and checkSize
    // throws here whenever sizeOk is false.
    if (!sizeOk || cmyk) {
        jpeg_destroy_decompress(&cinfo);
        if (cmyk) throw Error(kUnsupportedPixelFormat, "CMYK JPEG is not supported");
        checkSize(width, height, limits);
    }
    image.sourceChannels = cinfo.jpeg_color_space == JCS_GRAYSCALE ? 1 : 3;
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    image.width = cinfo.output_width;
    image.height = cinfo.output_height;
    image.rgba8.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.rgba8.data() + static_cast<std::size_t>(cinfo.output_scanline) * image.width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

}  // namespace detail

}  // namespace imaging
