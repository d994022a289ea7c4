/*
 * Loads a frame file and converts it to 4:2:0 planes in a buffer the caller can reuse from frame
 * to frame. PNG files that qualify are decoded two rows at a time, so the full BGRA image never
 * has to be in memory. Other files, and PNGs that fail on the way, go through the whole-image
 * reader instead. Either path throws when the picture's size differs from the frame's.
 */
#include "animation/video/video_frame_reader.h"

#include <csetjmp>
#include <cstdio>
#include <stdexcept>

#include <png.h>

#include "animation/video/video_settings.h"

namespace video {

// Luma takes width times height bytes and chroma half as much again: 1920 by 1080 needs 2073600 +
// 1036800. When interleaved, both chroma channels share the plane at u and v is not set here. The
// divisions assume even dimensions.
YuvFrame::YuvFrame(std::uint32_t width, std::uint32_t height, bool interleaved)
    : width_(width), height_(height), interleaved_(interleaved),
      bytes_(static_cast<std::size_t>(width) * height * 3 / 2) {
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * height;
    planes_.y = bytes_.data();
    planes_.yPitch = width;
    planes_.u = bytes_.data() + lumaBytes;
    if (interleaved) {
        planes_.uPitch = width;
    } else {
        planes_.uPitch = width / 2;
        planes_.v = planes_.u + lumaBytes / 4;
        planes_.vPitch = width / 2;
    }
}

namespace {

// Lives in the caller of readPngRows, so a jump inside that function cannot skip the close.
struct FileCloser {
    std::FILE* file;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

enum class RowRead { done, other, wrongSize };

void quietWarning(png_structp, png_const_charp) {}
// libpng requires that an error handler does not return, hence the jump to the setjmp below.
[[noreturn]] void jumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Decodes an 8-bit, non-interlaced PNG as BGRA row pairs converted into the frame. Anything
// else, a damaged file included, answers `other`: the whole-image decoder then takes the file
// and reports what it finds. Nothing here owns memory past a jump but libpng's own structs.
RowRead readPngRows(std::FILE* file, YuvFrame& frame, std::uint8_t* rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, quietWarning);
    if (!png) return RowRead::other;
    png_infop info = png_create_info_struct(png);
    // A decoding error resumes here with a non-zero result. Both pointers were set before setjmp
    // and do not change until a jump, so their values are still defined for the cleanup.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return RowRead::other;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info), colourType = png_get_color_type(png, info);
    RowRead result = RowRead::done;
    if (depth > 8 || png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        result = RowRead::other;
    } else if (width != frame.width() || height != frame.height()) {
        result = RowRead::wrongSize;
    } else {
        // Palette, grey and low-depth images are widened to 8-bit RGB, and transparency entries
        // become alpha. Images without alpha get an opaque filler byte, so a pixel takes four
        // bytes in each case.
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_set_bgr(png);
        png_read_update_info(png, info);
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        // The row buffer holds exactly two rows of this size, so a longer row must not be read.
        // The error jumps to the cleanup above and answers `other`.
        if (png_get_rowbytes(png, info) != rowBytes) png_error(png, "unexpected row size");
        // Two luma rows share one chroma row, so 1080 rows make 540 steps.
        for (png_uint_32 pair = 0; pair < height / 2; ++pair) {
            png_read_row(png, rows, nullptr);
            png_read_row(png, rows + rowBytes, nullptr);
            convertBgraRowPair(rows, rows + rowBytes, width, pair, frame.planes(), frame.interleaved());
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

bool isPng(std::FILE* file) {
    png_byte signature[8] = {};
    const bool png = std::fread(signature, 1, 8, file) == 8 && png_sig_cmp(signature, 0, 8) == 0;
    // The decoder expects to read the signature itself, so the file goes back to its start.
    std::rewind(file);
    return png;
}

}  // namespace

void readFrameYuv(const std::filesystem::path& path, YuvFrame& frame) {
    RowRead read = RowRead::other;
    if (FileCloser f{std::fopen(path.c_str(), "rb")}; f.file && isPng(f.file)) {
        // Two rows of four bytes per pixel.
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(frame.width()) * 8);
        read = readPngRows(f.file, frame, rows.data());
    }
    if (read == RowRead::wrongSize) throw std::runtime_error("Video frames differ in size");
    if (read == RowRead::done) return;
    // The file is already closed at this point, and the reader opens it again by path.
    const FrameImage image = readFrameImage(path);
    if (image.width != frame.width() || image.height != frame.height())
        throw std::runtime_error("Video frames differ in size");
    convertBgraToYuv420(image.bgra.data(), static_cast<std::size_t>(image.width) * 4, image.width, image.height,
                        frame.planes(), frame.interleaved());
}

}  // namespace video
