#pragma once
// Which clippers cut which instances: the clipper bits of each instance of a loaded scene.

#include <cstdint>
#include <vector>

#include "app/records/section_plane.h"
#include "scene/asset.h"

// The low 8 bits of an instance's hit-group word hold its clipper bits, bit i for clipper i.
inline constexpr std::uint32_t kClipperMaskBits = 0xFFu;

// Clears every instance's clipper bits, then sets bit i on each instance that clipper i (of the
// first 8 present ones) restricts by its instance list: all but the listed instances for
// "exclude", only the listed ones for "include"; "every" and empty lists mark nothing. Spans
// running past the last instance stop there. Returns the number of marks made.
std::uint64_t assignClipperMasks(const std::vector<SectionPlane>& clippers,
                                 std::vector<RaytracingInstanceDesc>& instances);
