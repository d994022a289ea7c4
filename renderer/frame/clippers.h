#pragma once
// Section-plane clippers: clean unit planes and flag words of `Clipper` records, the
// effective list of at most eight slots, the 784-byte clipper block the clip kernels read,
// and the "CLIPPER" diagnostic lines.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/records/section_plane.h"

// The studio's section plane and the host's clippers reach the renderer as these records.
using Clipper = SectionPlane;

enum ClipperFlag : std::uint32_t {
    kClipperActive = 0x1,
    kClipperCameraOnly = 0x2,
    kClipperObjectMaterial = 0x4,
    kClipperRestricted = 0x8,
    kClipperClipLights = 0x10,
    kClipperCapsOff = 0x20,
    kClipperRemoveInside = 0x40,
};

bool allFinite3(double a, double b, double c);
// Unit planes (nx, ny, nz, d) of a clipper: at most 24 of a mesh clipper, one of a plane.
std::vector<std::array<double, 4>> clipperPlanes(const Clipper& clipper);
std::uint32_t clipperFlags(const Clipper& clipper);
// One of the first 8 records is present, enabled, has planes and is not an empty "include".
bool anyActiveClipper(const std::vector<Clipper>& list);
// The renderer's clipper list, cut to 7 records and followed by the section plane when it
// has one.
std::vector<Clipper> effectiveClipperList(const std::vector<Clipper>& clipperList, const Clipper& sectionPlane);

inline constexpr std::size_t kClipperBlockRows = 49;
// The 49 rows of four words the clip kernels read.
std::vector<std::uint32_t> buildClipperBlock(const std::vector<Clipper>& effective);

// The "CLIPPER slot=" line of a slot; the name is cut to 160 bytes at a character boundary
// and its control characters are escaped, so no name can forge a line.
std::string clipperLine(std::size_t slot, const Clipper& clipper);
