#pragma once
// The payloads of reflection-bitmaps.bin, read after the scene load. The loader skips them
// when it expects the texture service to serve the bitmaps; when the service then cannot
// start, the renderer reads them here, fitted into the bitmap budget as the loader fits
// them without a service.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "scene/asset.h"

// One entry per bitmap of the folder's reflection-bitmaps.bin, with the levels the budget
// keeps. Throws one sentence when the file is missing, does not hold `expectedBitmaps`
// bitmaps, or its entries do not add up.
std::vector<ReflectionBitmap> readReflectionBitmapPayloads(const std::filesystem::path& folder,
                                                           std::size_t expectedBitmaps);
