#pragma once
// Which bitmaps of a scene's material records a package needs, and their cache keys.

#include "scene/material_records.h"

#include <cstdint>
#include <string>
#include <vector>

// Indices, ascending, of the bitmaps reached from the layers' slots and programs, and the
// container's leading bitmaps.
std::vector<std::uint32_t> referencedBitmaps(const material_records::Container& container);

// The bitmap's 20-byte texture-cache key as 40 lower-case hexadecimal digits.
std::string bitmapCacheKey(const material_records::Bitmap& bitmap);
