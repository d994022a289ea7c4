#pragma once
// OpenEXR: a writer of single-part scanline files (half or float channels, no
// compression, ZIPS or ZIP, free string attributes) and a reader of the same subset
// (with UINT channels read as bit patterns).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::uint32_t kExrCompressionNone = 0;
inline constexpr std::uint32_t kExrCompressionZips = 2;
inline constexpr std::uint32_t kExrCompressionZip = 3;

inline constexpr std::int32_t kExrPixelUint = 0;
inline constexpr std::int32_t kExrPixelHalf = 1;
inline constexpr std::int32_t kExrPixelFloat = 2;

struct ExrImage {
    std::uint32_t width = 0;           // data window width
    std::uint32_t height = 0;          // data window height
    std::uint32_t compression = 0;     // 0 none, 2 ZIPS, 3 ZIP
    std::vector<std::string> channelNames;    // in the file's channel-list order
    std::vector<std::int32_t> pixelTypes;     // 0 UINT, 1 HALF, 2 FLOAT per channel
    std::vector<std::vector<float>> planes;   // width × height per channel, first row = yMin

    // The plane of the first channel with exactly this name, or none.
    const std::vector<float>* channel(const std::string& name) const;
};

// One channel to write: a view into the caller's samples. The sample of pixel (x, y)
// is data[(y × width + x) × stride].
struct ExrChannel {
    std::string name;             // 1..255 bytes
    const float* data = nullptr;
    std::uint32_t stride = 1;
    bool rawFloat = false;        // 32-bit float with the bits unchanged
};

struct ExrAttribute {
    std::string name;             // 1..255 bytes
    std::string value;            // written with the type "string"
};

// Reads the file; throws std::runtime_error ("Cannot open image", "Truncated image
// file", "Not an OpenEXR file", "Tiled / multi-part EXR not supported by this
// reader", "EXR compression not supported by this reader", inflate sentences).
ExrImage readExr(const std::filesystem::path& path);
// The same for a file already in memory.
ExrImage readExrBytes(const std::vector<std::uint8_t>& bytes);

// Writes the file, channels sorted by name; non-finite samples of half channels and
// of non-raw float channels become 0, halves are clamped to ±65504. Throws
// std::runtime_error ("EXR size out of range", "EXR needs 1..1024 channels",
// "Invalid EXR channel", "Duplicate EXR channel <name>", "Invalid EXR attribute
// name", "Cannot open EXR output"), or a system error "EXR write failed" with the
// system's code when a write fails.
void writeExr(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
              std::vector<ExrChannel> channels, bool halfFloat, std::uint32_t compression,
              const std::vector<ExrAttribute>& attributes);

namespace exr_detail {

// The ZIP and ZIPS pre-pass: even bytes first, then odd; then byte deltas + 128.
void reorderAndPredict(const std::uint8_t* raw, std::size_t n, std::uint8_t* out);
void unpredictAndRestore(std::uint8_t* t, std::size_t n, std::uint8_t* raw);

}  // namespace exr_detail
