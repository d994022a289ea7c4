/*
 * Encodes 24-bit BGR pixels as a deflate-compressed RGB TIFF in memory. libtiff writes through
 * callbacks that treat a GrowingFile as a seekable file, and the finished bytes are moved out as
 * the result. Failures along the way are gathered in one flag, so the handle is closed at a single
 * place before an error is thrown.
 */
#include "platform/imaging/imaging.h"

#include <algorithm>
#include <cstring>
#include <tiffio.h>

namespace imaging {

namespace {

// libtiff writes through these callbacks into a growing buffer (it seeks back to patch
// the directory offsets).
struct GrowingFile {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
};

tsize_t readNothing(thandle_t, tdata_t, tsize_t) { return 0; }
tsize_t writeMemory(thandle_t h, tdata_t data, tsize_t n) {
    auto* f = static_cast<GrowingFile*>(h);
    const std::size_t count = static_cast<std::size_t>(n);
    // Grows only when the write passes the end: with 100 bytes held, 4 bytes at position 8
    // overwrite in place, while 4 bytes at position 98 extend the buffer to 102. A gap left by a
    // seek past the end is filled with zeros.
    if (f->bytes.size() < f->at + count) f->bytes.resize(f->at + count);
    std::memcpy(f->bytes.data() + f->at, data, count);
    f->at += count;
    return n;
}
toff_t seekMemory(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<GrowingFile*>(h);
    const std::uint64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->bytes.size() : 0;
    f->at = static_cast<std::size_t>(base + off);
    return f->at;
}
int closeNothing(thandle_t) { return 0; }
toff_t sizeOf(thandle_t h) { return static_cast<GrowingFile*>(h)->bytes.size(); }
int mapNothing(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapNothing(thandle_t, tdata_t, toff_t) {}

}  // namespace

std::vector<std::uint8_t> encodeTiff(const EncodeInput& in) {
    if (in.layout != PixelLayout::Bgr8) throw Error(kUnsupportedPixelFormat, "TIFF takes 24-bit colour only");
    if (in.width == 0 || in.height == 0) throw Error(kImageTooLarge, "TIFF of no pixels");
    GrowingFile file;
    TIFF* tif = TIFFClientOpen("memory", "w", &file, readNothing, writeMemory, seekMemory, closeNothing, sizeOf,
                               mapNothing, unmapNothing);
    if (!tif) throw Error(kFail, "libtiff could not start a file");
    // The strip size has to come last, because TIFFDefaultStripSize works from the width, sample
    // count and depth already set; && keeps that order and stops at the first failure.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, in.width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, in.height) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(in.width) * 3);
    for (std::uint32_t y = 0; ok && y < in.height; ++y) {
        const std::uint8_t* source = in.pixels + static_cast<std::size_t>(y) * in.stride;
        for (std::size_t x = 0; x < in.width; ++x) {
            // TIFF wants red first, so bytes 0 and 2 of each pixel change places on the way into
            // `row`.
            row[x * 3] = source[x * 3 + 2];
            row[x * 3 + 1] = source[x * 3 + 1];
            row[x * 3 + 2] = source[x * 3];
        }
        ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif);
    // Closing may still write through the callbacks, so `file.bytes` is taken only afterwards.
    TIFFClose(tif);
    if (!ok) throw Error(kFail, "libtiff could not write the image");
    // A member is not moved by a plain return, so std::move saves copying the whole file.
    return std::move(file.bytes);
}

}  // namespace imaging
