#pragma once
// Texture source decoding: the bytes of a bitmap file become 8-bit or float RGBA
// texels for the texture encoder. TGA by our own decoder, OpenEXR and Radiance HDR
// refused, everything else through the imaging layer.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace texsvc {

struct SourceImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba8;  // R, G, B, A per texel, rows top first (isFloat false)
    std::vector<float> rgbaFloat;     // the same as floats (isFloat true)
    bool isFloat = false;
};

// Picks the decoder by the path's extension (letter case ignored); false with a short
// message in `error` when the bytes cannot be decoded.
bool decodeImageFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, SourceImage& out,
                     std::string& error, bool wantFloat);

// Types 2, 3, 10 and 11 (true-colour and grey, plain or run-length), any row order.
bool decodeTga(const std::vector<std::uint8_t>& bytes, SourceImage& out, std::string& error);

// First frame of any format the imaging layer reads, sides 1..16384. As floats, colour
// samples are linear (the sRGB curve undone), alpha as stored.
bool decodeWic(const std::vector<std::uint8_t>& bytes, bool wantFloat, SourceImage& out, std::string& error);

}  // namespace texsvc
