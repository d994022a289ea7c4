#pragma once
// The CPU half of rewriting one layer's diffuse slice in the material texture arrays:
// loading a colour map at the slice size, building the slice's mip levels (from a map or
// a solid colour) and encoding them as RGBA8 rows, BC1 blocks or BC3 blocks whose alpha
// half is fully opaque. No GPU code here; the renderer copies the result into the slice.
//
// Pixels are 32-bit: R in bits 0-7, G 8-15, B 16-23, A 24-31.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "image/mip_chain.h"

namespace live_slice {

enum class SliceFormat { Rgba8, Bc1, Bc3, OtherBlocks };

// The format group of a texture array's DXGI format: 27/28 RGBA8, 70/72 BC1, 76/78 BC3,
// anything else 16-byte blocks without an alpha block.
SliceFormat sliceFormatOf(std::uint32_t dxgiFormat);
// Bytes per 4x4 block (8 for BC1, 16 otherwise); 4 bytes per pixel for RGBA8.
std::uint32_t blockBytesOf(SliceFormat format);

// One 8-byte BC1 colour block of 16 pixels in row-major order: the corners of the
// bounding box of the colours, quantised to RGB565 with rounding, color0 >= color1, each
// pixel on its nearest entry of the four-colour palette (all indices 0 when the corners
// meet).
void encodeBc1Block(const std::uint32_t pixels[16], std::uint8_t destination[8]);

// The 8-byte alpha block that opens every BC3 block: both endpoints 255, indices 0.
void writeOpaqueAlphaBlock(std::uint8_t destination[8]);

// Encodes block rows first, first + stride, ... of one square level of `size` pixels into
// `destination` (block (c, r) at c x blockBytes + r x rowPitch). Pixels past the edge
// repeat the last row or column. With `bc3`, each colour block follows the opaque alpha block.
void encodeBlockRows(std::uint8_t* destination, std::uint32_t size, const std::uint32_t* pixels,
                     std::size_t rowPitch, std::uint32_t blockBytes, bool bc3, std::uint32_t firstRow,
                     std::uint32_t stride);

// Blocks per side of a level: (size + 3) / 4, at least 1.
std::uint32_t blocksPerSide(std::uint32_t size);

// Encodes a whole level. From 32 block rows up, the rows are spread over T = hardware
// threads clamped to 1..8 (task t takes first row t, stride T; the caller takes row 0 and
// waits for all, a task's exception raised here); below that one thread does all rows.
void encodeLevelBlocks(std::uint8_t* destination, std::uint32_t size, const std::uint32_t* pixels,
                       std::size_t rowPitch, std::uint32_t blockBytes, bool bc3);

// A solid colour's block, encoded once and then copied to every block position of a level.
void fillSolidLevelBlocks(std::uint8_t* destination, std::uint32_t size, std::uint32_t colour,
                          std::size_t rowPitch, std::uint32_t blockBytes, bool bc3);

// The colour map at `path` decoded, scaled to size x size by area averaging (maps that are
// not square are stretched) and made opaque. Throws "Material map not found: <path>" when
// the path is not a regular file, a std::filesystem::filesystem_error ("status") for other
// file-system errors, and "Material map format is not readable (use PNG, JPEG, TIFF or BMP):
// <path>" when no decoder takes the bytes.
std::vector<std::uint32_t> loadMaterialMapPixels(const std::filesystem::path& path, std::uint32_t size);

// A slice's image: a map of sliceSize^2 pixels, or one solid pixel.
struct SliceImage {
    bool solid = false;
    std::vector<std::uint32_t> pixels;
};

// The first mipCount levels of a slice of side sliceSize: a map through the colour mip
// chain, a solid colour as levels S, S/2, ... (never below 1) filled with it. Throws
// "Material map mip chain is incomplete" when fewer than mipCount levels exist.
std::vector<RgbaMipLevel> sliceLevels(const SliceImage& image, std::uint32_t sliceSize, std::uint32_t mipCount);

// The one-pixel image of a linear colour: each channel as its sRGB code, alpha 255.
std::uint32_t solidSlicePixel(float red, float green, float blue);

}  // namespace live_slice
