#pragma once
// The imaging layer: encodes and decodes the ordinary bitmap formats (PNG, JPEG,
// BMP, TIFF, WebP) between files or memory and plain pixel buffers. PNG, JPEG, TIFF
// and WebP go through libpng, libjpeg-turbo, libtiff and libwebp; BMP is our own.
// Every failure throws imaging::Error, which carries an HRESULT-style code so that
// callers can report the failed step the way the rest of the program prints them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace imaging {

// Result codes, with the numeric values the program prints.
inline constexpr std::uint32_t kFail = 0x80004005u;               // unspecified failure
inline constexpr std::uint32_t kInvalidArgument = 0x80070057u;
inline constexpr std::uint32_t kOutOfMemory = 0x8007000Eu;
inline constexpr std::uint32_t kFileNotFound = 0x80070002u;
inline constexpr std::uint32_t kPathNotFound = 0x80070003u;
inline constexpr std::uint32_t kAccessDenied = 0x80070005u;
inline constexpr std::uint32_t kWriteFault = 0x8007001Du;
inline constexpr std::uint32_t kDiskFull = 0x80070070u;
inline constexpr std::uint32_t kUnknownFormat = 0x88982F50u;      // no decoder for these bytes
inline constexpr std::uint32_t kBadImage = 0x88982F60u;           // damaged or truncated data
inline constexpr std::uint32_t kBadHeader = 0x88982F61u;
inline constexpr std::uint32_t kUnsupportedPixelFormat = 0x88982F80u;
inline constexpr std::uint32_t kImageTooLarge = 0x88982F8Bu;      // image size out of range (empty or over the limit)

class Error : public std::runtime_error {
public:
    Error(std::uint32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
    std::uint32_t code() const { return code_; }

private:
    std::uint32_t code_;
};

// Memory layouts of pixels handed to the encoders. 16-bit samples are native
// (little-endian) unsigned values.
enum class PixelLayout { Gray8, Bgr8, Bgra8, Gray16, Rgb16, Rgba16 };

struct EncodeInput {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelLayout layout = PixelLayout::Bgr8;
    std::size_t stride = 0;            // bytes from one row to the next
    const std::uint8_t* pixels = nullptr;
};

// Complete files in memory. PNG keeps the layout's channels and depth; JPEG, BMP and
// TIFF (deflate) take Bgr8 only. JPEG quality is 1..100.
std::vector<std::uint8_t> encodePng(const EncodeInput& input);
std::vector<std::uint8_t> encodeJpeg(const EncodeInput& input, int quality);
std::vector<std::uint8_t> encodeBmp(const EncodeInput& input);
std::vector<std::uint8_t> encodeTiff(const EncodeInput& input);

// Creates or truncates the file and writes the bytes (codes from the system error).
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// One decoded frame: always four channels R, G, B, A, top row first; 16-bit samples
// for deep sources (16 bits per channel), 32-bit floats for float sources (where the
// caller takes them), 8-bit otherwise.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t sourceChannels = 3;  // 1 grey, 4 with alpha, 3 otherwise
    std::uint32_t sourceBits = 8;      // 32 for float sources, 16 for deep sources, else 8
    std::vector<std::uint8_t> rgba8;   // filled when sourceBits is 8
    std::vector<std::uint16_t> rgba16; // filled when sourceBits is 16
    std::vector<float> rgba32f;        // filled when sourceBits is 32, as stored (not clamped)
};

// Largest image a decoder allocates for; the header is checked against these limits
// before any pixel buffer exists (kImageTooLarge). `floatSamples`: the caller takes
// 32-bit float sources (grey or RGB(A) TIFF in strips) as floats; without it they are
// refused as an unsupported pixel format.
struct DecodeLimits {
    std::uint64_t maxPixels = 1ull << 28;
    std::uint32_t maxSide = 0xFFFFFFFFu;
    bool floatSamples = false;
};

// Decodes the first frame of a PNG, JPEG, BMP, TIFF, WebP or GIF (when built with giflib) held in memory.
DecodedImage decode(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits = {});

// An 8-bit RGBA image resized by area weighting: every target pixel is the mean of the source
// area it covers, partial pixels by their covered fraction (kInvalidArgument for an empty size).
std::vector<std::uint8_t> scaleArea(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t newWidth, std::uint32_t newHeight);

// Error code for a failed system call's errno.
std::uint32_t codeFromErrno(int error);

}  // namespace imaging
