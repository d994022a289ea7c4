/*
 * Turns float images into BMP, JPEG and PNG files and image files back into float images. A writer
 * validates the image, converts its samples to packed integers in memory, and passes an encoding
 * step to encodeToFile, which runs it and then writes the result. The reader goes the other way:
 * file bytes, decoded integer samples, then floats. Errors of the imaging layer are rethrown as
 * standard exceptions that name the failed step.
 */
#include "image/imaging_codecs.h"

#include "platform/imaging/imaging.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

// The code is padded to eight hex digits, so 5 prints as 0x00000005; snprintf cuts an overlong
// label instead of overrunning the buffer.
[[noreturn]] void failStep(const char* label, std::uint32_t code) {
    char text[200];
    std::snprintf(text, sizeof text, "%s failed (HRESULT 0x%08lX)", label, static_cast<unsigned long>(code));
    throw std::runtime_error(text);
}

// Encodes in memory, then writes the file; the labels name the step that failed.
template <typename Encode>
void encodeToFile(const std::filesystem::path& path, Encode&& encode) {
    std::vector<std::uint8_t> bytes;
    try {
        // Encoding finishes before the path is touched, so a codec failure leaves an existing file
        // there as it was.
        bytes = encode();
    } catch (const imaging::Error& e) {
        failStep("Image pixels", e.code());
    }
    try {
        imaging::writeFile(path, bytes);
    } catch (const imaging::Error& e) {
        // A full volume is a file error the user can act on, not a codec failure.
        if (e.code() == imaging::kDiskFull)
            throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "Image output");
        failStep("Image output", e.code());
    }
}

}  // namespace

std::vector<std::uint8_t> toBgr8(const FloatImage& image) {
    std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    std::vector<std::uint8_t> out(count * 3);
    const float* src = image.pixels.data();
    // Stepping by the channel count skips a fourth sample. Nothing is checked here: pixels must
    // already hold width × height × channels samples, which the writers ensure through validate.
    for (std::size_t i = 0; i < count; ++i, src += image.channels) {
        if (image.channels >= 3) {
            out[3 * i] = conv8(src[2]);
            out[3 * i + 1] = conv8(src[1]);
            out[3 * i + 2] = conv8(src[0]);
        } else {
            out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = conv8(src[0]);
        }
    }
    return out;
}

void writeBmp(const std::filesystem::path& path, const FloatImage& image) {
    image.validate({1, 3, 4});
    std::vector<std::uint8_t> bgr = toBgr8(image);
    encodeToFile(path, [&] {
        // The stride is exactly three bytes per pixel, with no row padding. Capturing by reference
        // works because encodeToFile runs the lambda before it returns.
        return imaging::encodeBmp({image.width, image.height, imaging::PixelLayout::Bgr8,
                                   static_cast<std::size_t>(image.width) * 3, bgr.data()});
    });
}

void writeJpeg(const std::filesystem::path& path, const FloatImage& image, std::uint32_t quality) {
    image.validate({1, 3, 4});
    if (quality < 1 || quality > 100) throw std::runtime_error("JPEG quality must be 1..100");
    std::vector<std::uint8_t> bgr = toBgr8(image);
    encodeToFile(path, [&] {
        return imaging::encodeJpeg({image.width, image.height, imaging::PixelLayout::Bgr8,
                                    static_cast<std::size_t>(image.width) * 3, bgr.data()},
                                   static_cast<int>(quality));
    });
}

void writePng(const std::filesystem::path& path, const FloatImage& image, std::uint32_t bitsPerChannel) {
    image.validate({1, 3, 4});
    if (bitsPerChannel != 8 && bitsPerChannel != 16) throw std::runtime_error("PNG supports 8 or 16 bits per channel");
    const std::uint32_t c = image.channels;
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    const float* src = image.pixels.data();
    std::vector<std::uint8_t> bytes(count * c * (bitsPerChannel / 8));
    imaging::PixelLayout layout;
    if (bitsPerChannel == 16) {
        // validate has limited c to 1, 3 or 4, so the last arm means four channels.
        layout = c == 1 ? imaging::PixelLayout::Gray16 : c == 3 ? imaging::PixelLayout::Rgb16 : imaging::PixelLayout::Rgba16;
        for (std::size_t i = 0; i < count * c; ++i) {
            std::uint16_t v = conv16(src[i]);
            // Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
            bytes[2 * i] = static_cast<std::uint8_t>(v);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    } else {
        // The 8-bit colour layouts put blue first, so the loop swaps samples 0 and 2; the 16-bit
        // layouts keep the image's own order.
        layout = c == 1 ? imaging::PixelLayout::Gray8 : c == 3 ? imaging::PixelLayout::Bgr8 : imaging::PixelLayout::Bgra8;
        for (std::size_t i = 0; i < count; ++i) {
            const float* p = src + i * c;
            std::uint8_t* d = bytes.data() + i * c;
            if (c == 1) {
                d[0] = conv8(p[0]);
            } else {
                d[0] = conv8(p[2]);
                d[1] = conv8(p[1]);
                d[2] = conv8(p[0]);
                if (c == 4) d[3] = conv8(p[3]);
            }
        }
    }
    encodeToFile(path, [&] {
        // Stride in bytes: 100 pixels of four 16-bit channels give 100 × 4 × 2 = 800.
        return imaging::encodePng({image.width, image.height, layout,
                                   static_cast<std::size_t>(image.width) * c * (bitsPerChannel / 8), bytes.data()});
    });
}

FloatImage readImageWic(const std::filesystem::path& path, std::uint32_t* sourceBits, std::uint32_t* sourceChannels) {
    std::vector<std::uint8_t> file;
    try {
        file = readFileBytes(path);
    } catch (const std::runtime_error&) {
        // Whatever stopped the read, the caller sees the file-not-found code.
        failStep("Open image", imaging::kFileNotFound);
    }
    imaging::DecodedImage decoded;
    try {
        decoded = imaging::decode(file.data(), file.size());
    } catch (const imaging::Error& e) {
        // An unrecognised format is reported as a failure to open, other codec errors as a failure
        // to decode.
        failStep(e.code() == imaging::kUnknownFormat ? "Open image" : "Decode image", e.code());
    }
    // Set only once decoding has succeeded; after a throw above, the caller's variables are
    // unchanged.
    if (sourceBits) *sourceBits = decoded.sourceBits;
    if (sourceChannels) *sourceChannels = decoded.sourceChannels;
    FloatImage image;
    image.width = decoded.width;
    image.height = decoded.height;
    image.channels = 4;
    std::size_t n = static_cast<std::size_t>(decoded.width) * decoded.height * 4;
    image.pixels.resize(n);
    // The source depth decides which sample array is read. The full code maps to exactly 1.0, and
    // conv8 or conv16 takes each sample back to its code.
    if (decoded.sourceBits == 16) {
        for (std::size_t i = 0; i < n; ++i) image.pixels[i] = decoded.rgba16[i] / 65535.0f;
    } else {
        for (std::size_t i = 0; i < n; ++i) image.pixels[i] = decoded.rgba8[i] / 255.0f;
    }
    return image;
}
