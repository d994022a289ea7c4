#pragma once
// Post images (background plates, lens dirt, logos, glare obstacles): read from the image
// file list into linear RGBA floats, with the mip chain that halves them down to 1 x 1.
// Radiance HDR and PFM have readers of their own; OpenEXR plates are converted once per
// file version to a PFM in the cache by the product's Python script; the other formats
// go through the imaging layer.

#include <cstdint>
#include <filesystem>
#include <vector>

struct PlateImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<float> pixels;  // R, G, B, A per pixel, rows top first, linear
};

inline constexpr std::uint32_t kPlateSideCap = 16384;

// Throws one English sentence ("Background plate not found: ..." and the readers' own).
PlateImage openPlateImage(const std::filesystem::path& path);
std::vector<PlateImage> buildPlateMipChain(const PlateImage& image);
// The first level of the chain of the image-list entry whose longer side fits the limit.
PlateImage loadPostImage(float index, std::uint32_t longestSide);

PlateImage readPlateHdr(const std::filesystem::path& path);
PlateImage readPlatePfm(const std::filesystem::path& path);
PlateImage readPlateWic(const std::filesystem::path& path);
// The PFM that convertExrPlate makes of the file.
PlateImage readPlateExr(const std::filesystem::path& path);
