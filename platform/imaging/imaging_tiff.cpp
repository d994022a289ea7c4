/*
 * Decodes an in-memory TIFF through libtiff, whose file access is routed to callbacks over a
 * MemoryFile cursor. After the tags are read and the size is checked, the decoder picks one of two
 * paths. Deep grey or RGB(A) strips are read line by line and keep their 16-bit or float samples,
 * while the remaining kinds go through libtiff's own RGBA conversion to 8 bits. The result fills
 * just one of rgba16, rgba32f and rgba8, and sourceBits is set to match on the deep path.
 */
#include "platform/imaging/imaging.h"
#include "platform/imaging/imaging_formats.h"

#include <cstring>
#include <mutex>
#include <vector>
#include <tiffio.h>

namespace imaging::detail {

namespace {

struct MemoryFile {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

tsize_t readMemory(thandle_t h, tdata_t out, tsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    // The cursor may stand past the end, since seekMemory takes any offset; nothing is left to
    // read then.
    std::size_t left = f->at < f->size ? f->size - f->at : 0;
    std::size_t take = static_cast<std::size_t>(n) < left ? static_cast<std::size_t>(n) : left;
    std::memcpy(out, f->data + f->at, take);
    f->at += take;
    return static_cast<tsize_t>(take);
}
tsize_t writeNothing(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t seekMemory(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    std::uint64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->size : 0;
    // toff_t is unsigned, so a negative offset arrives wrapped and the addition wraps it back:
    // from the end of 100 bytes, an offset of -10 gives 90.
    f->at = static_cast<std::size_t>(base + off);
    return f->at;
}
// The bytes belong to the caller, so closing releases nothing.
int closeNothing(thandle_t) { return 0; }
toff_t sizeOf(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
// Returning 0 says that mapping is not available, so libtiff uses the read callback.
int mapNothing(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapNothing(thandle_t, tdata_t, toff_t) {}

// libtiff reports through process-wide handlers; the decoder reports through its
// result instead, so they are silenced once.
void silenceLibtiff() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
    });
}

// Closes the file on each return and throw of decodeTiff, including throws from readInterleaved.
// It is built only after the null test.
struct TiffCloser {
    TIFF* tif;
    ~TiffCloser() { TIFFClose(tif); }
};

// Grey (with or without alpha) or RGB(A) samples of one type, interleaved, read line by line
// into R, G, B, A; `opaque` is the alpha of a source without one.
template <typename Sample>
void readInterleaved(TIFF* tif, std::uint32_t width, std::uint32_t height, std::uint16_t samples, Sample opaque,
                     std::vector<Sample>& out) {
    out.resize(static_cast<std::size_t>(width) * height * 4);
    // The extra element covers a line size that is not a multiple of the sample size. For 100 RGB
    // pixels of 16 bits, libtiff reports 600 bytes, which gives 301 elements where 300 are needed.
    std::vector<Sample> line(static_cast<std::size_t>(TIFFScanlineSize(tif)) / sizeof(Sample) + 1);
    // Without this test, tags that disagree about the line size would let the loop below read past
    // `line`.
    if (line.size() < static_cast<std::size_t>(width) * samples) throw Error(kBadImage, "damaged TIFF data");
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) throw Error(kBadImage, "damaged TIFF data");
        Sample* dst = out.data() + static_cast<std::size_t>(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
            const Sample* s = line.data() + static_cast<std::size_t>(x) * samples;
            // Callers pass 1 to 4 samples: one or two mean grey, copied to all three colours, and
            // three or four mean RGB.
            if (samples <= 2) {
                dst[0] = dst[1] = dst[2] = s[0];
                dst[3] = samples == 2 ? s[1] : opaque;
            } else {
                dst[0] = s[0];
                dst[1] = s[1];
                dst[2] = s[2];
                dst[3] = samples == 4 ? s[3] : opaque;
            }
        }
    }
}

}  // namespace

DecodedImage decodeTiff(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits) {
    silenceLibtiff();
    MemoryFile file{data, size, 0};
    TIFF* tif = TIFFClientOpen("memory", "rm", &file, readMemory, writeNothing, seekMemory, closeNothing, sizeOf,
                               mapNothing, unmapNothing);
    if (!tif) throw Error(kBadHeader, "damaged TIFF header");
    TiffCloser closer{tif};
    // A missing size tag leaves its zero in place, and checkSize then throws.
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG,
                  format = SAMPLEFORMAT_UINT, extraCount = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    // `extra` points into memory that libtiff owns; only the count is used.
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    // Without the tag, three or more samples are taken as RGB and fewer as grey with 0 as black.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    checkSize(width, height, limits);

    DecodedImage image;
    image.width = width;
    image.height = height;
    bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    // Any extra sample counts as 4 channels, so grey with alpha gives 4; plain 8-bit grey gives 1
    // and 1-bit grey gives 3.
    image.sourceChannels = extraCount > 0 ? 4 : (grey && bits >= 8 ? 1 : 3);
    std::size_t texels = static_cast<std::size_t>(width) * height;

    // Deep unsigned and float grey or RGB(A) in interleaved strips keep their samples; float
    // only where the caller takes floats.
    const bool interleavedStrips = planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tif);
    // White-is-zero grey is left out because readInterleaved copies samples unchanged; libtiff's
    // conversion below inverts it.
    const bool greyOrRgb = (photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2)) ||
                           (photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4));
    if (interleavedStrips && greyOrRgb && bits == 16 && format == SAMPLEFORMAT_UINT) {
        image.sourceBits = 16;
        readInterleaved<std::uint16_t>(tif, width, height, samples, 0xFFFF, image.rgba16);
        return image;
    }
    // With floatSamples off, such a file falls through to libtiff's conversion, which refuses
    // 32-bit samples, and so ends as kUnsupportedPixelFormat.
    if (interleavedStrips && greyOrRgb && bits == 32 && format == SAMPLEFORMAT_IEEEFP && limits.floatSamples) {
        image.sourceBits = 32;
        readInterleaved<float>(tif, width, height, samples, 1.0f, image.rgba32f);
        return image;
    }

    std::vector<std::uint32_t> packed(texels);
    // The final 0 asks libtiff to carry on after a read error instead of stopping at it.
    if (!TIFFReadRGBAImageOriented(tif, width, height, packed.data(), ORIENTATION_TOPLEFT, 0))
        throw Error(kUnsupportedPixelFormat, "unsupported TIFF pixel format");
    image.rgba8.resize(texels * 4);
    for (std::size_t i = 0; i < texels; ++i) {
        std::uint32_t p = packed[i];
        // The macros take red from the lowest byte whatever the host's byte order: 0x80402010
        // gives R 0x10, G 0x20, B 0x40 and A 0x80.
        image.rgba8[4 * i] = static_cast<std::uint8_t>(TIFFGetR(p));
        image.rgba8[4 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
        image.rgba8[4 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(p));
        image.rgba8[4 * i + 3] = static_cast<std::uint8_t>(TIFFGetA(p));
    }
    return image;
}

}  // namespace imaging::detail
