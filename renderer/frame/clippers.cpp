/*
 * Packs clippers into a block of 32-bit words. effectiveClipperList merges the section into the
 * list, and buildClipperBlock then writes each active entry as flags, cap data and planes.
 * Everything hangs on clipperFlags returning 0 for a clipper that has no effect, and on
 * clipperPlanes giving the same normalised planes to the activity test and to the packing.
 */
#include "renderer/frame/clippers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/process/log_stream.h"

namespace {

constexpr std::size_t kNameBytes = 160;

// Keeps the float's exact bit pattern, since the block mixes floats and integers in one array of
// words.
std::uint32_t floatBits(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// An include list without instances selects nothing, so such a clipper counts as inactive. An
// empty exclude list leaves it active.
bool active(const Clipper& c) {
    return c.present && c.enabled && !clipperPlanes(c).empty() &&
           !(c.listMode == static_cast<std::uint32_t>(ClipperListMode::Include) && c.instances.empty());
}

// The longest prefix of at most `bytes` bytes that does not split a UTF-8 character.
std::string_view cutAtCharacter(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    // Looks at the first byte to be cut off and steps back while it is a continuation byte. A
    // three-byte character starting at byte 159 is dropped whole under a limit of 160.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
    return text.substr(0, end);
}

}  // namespace

bool allFinite3(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

std::vector<std::array<double, 4>> clipperPlanes(const Clipper& c) {
    std::vector<std::array<double, 4>> planes;
    if (c.mesh) {
        for (const ClipperPlane& p : c.planes) {
            const double l = std::sqrt(p.nx * p.nx + p.ny * p.ny + p.nz * p.nz);
            // Written as a negated comparison so that a NaN length is skipped too.
            if (!(l > 1e-12) || !std::isfinite(p.d)) continue;
            // The distance is divided as well, or the plane would move: (0,0,2,4) becomes
            // (0,0,1,2).
            planes.push_back({p.nx / l, p.ny / l, p.nz / l, p.d / l});
            if (planes.size() == kMaxClipperPlanes) break;
        }
        return planes;
    }
    const double l = std::sqrt(c.normal.x * c.normal.x + c.normal.y * c.normal.y + c.normal.z * c.normal.z);
    if (l > 1e-9 && allFinite3(c.origin.x, c.origin.y, c.origin.z) && allFinite3(c.normal.x, c.normal.y, c.normal.z)) {
        const double nx = c.normal.x / l, ny = c.normal.y / l, nz = c.normal.z / l;
        // The offset is minus the origin's distance along the unit normal: origin (0,0,3) and
        // normal (0,0,2) give (0,0,1,-3).
        planes.push_back({nx, ny, nz, -(c.origin.x * nx + c.origin.y * ny + c.origin.z * nz)});
    }
    return planes;
}

std::uint32_t clipperFlags(const Clipper& c) {
    if (!active(c)) return 0;
    std::uint32_t flags = kClipperActive;
    if (c.cameraOnly) flags |= kClipperCameraOnly;
    if (c.objectMaterial) flags |= kClipperObjectMaterial;
    // An empty exclude list bars no instance, so it needs no restriction flag.
    if (c.listMode == static_cast<std::uint32_t>(ClipperListMode::Include) ||
        (c.listMode == static_cast<std::uint32_t>(ClipperListMode::Exclude) && !c.instances.empty()))
        flags |= kClipperRestricted;
    if (c.clipLights) flags |= kClipperClipLights;
    if (!c.caps) flags |= kClipperCapsOff;
    if (c.mesh && c.removeInside) flags |= kClipperRemoveInside;
    return flags;
}

// Stops at the same slot limit as buildClipperBlock, so entries past it don't count here either.
bool anyActiveClipper(const std::vector<Clipper>& list) {
    for (std::size_t i = 0; i < list.size() && i < kMaxClippers; ++i)
        if (active(list[i])) return true;
    return false;
}

std::vector<Clipper> effectiveClipperList(const std::vector<Clipper>& clipperList, const Clipper& section) {
    std::vector<Clipper> list = clipperList;
    if (section.present) {
        // Makes room for the section, which would otherwise land past the last slot that is read.
        if (list.size() > kMaxClippers - 1) list.resize(kMaxClippers - 1);
        Clipper copy = section;
        copy.listMode = static_cast<std::uint32_t>(ClipperListMode::Every);
        copy.instances.clear();
        list.push_back(std::move(copy));
    }
    return list;
}

// Row 0 is the header: clippers written, all their flags combined, rows used, clippers dropped.
// Each clipper then takes two rows plus one per plane, so clippers with 1 and 6 planes fill rows 1
// to 3 and 4 to 11.
std::vector<std::uint32_t> buildClipperBlock(const std::vector<Clipper>& effective) {
    std::vector<std::uint32_t> block(kClipperBlockRows * 4, 0);
    std::uint32_t cursor = 0;
    for (std::size_t slot = 0; slot < effective.size() && slot < kMaxClippers; ++slot) {
        const Clipper& c = effective[slot];
        const std::uint32_t flags = clipperFlags(c);
        if (flags == 0) continue;
        const auto planes = clipperPlanes(c);
        const std::uint32_t p = static_cast<std::uint32_t>(planes.size());
        // The header takes one row, hence the minus one. A clipper that doesn't fit is counted and
        // skipped whole, and a later one with fewer planes may still go in.
        if (cursor + p + 2 > kClipperBlockRows - 1) {
            ++block[3];
            continue;
        }
        std::uint32_t* row = &block[(cursor + 1) * 4];
        row[0] = flags;
        row[1] = p;
        row[2] = c.capLayer;
        const float scale = static_cast<float>(c.capScale);
        // A scale that is NaN, infinite, zero, negative or tiny falls back to 1.
        row[3] = floatBits(std::isfinite(scale) && scale > 1e-6f ? scale : 1.0f);
        const double colour[3] = {c.color.x, c.color.y, c.color.z};
        for (int k = 0; k < 3; ++k)
            row[4 + k] = floatBits(std::isfinite(colour[k]) ? static_cast<float>(std::clamp(colour[k], 0.0, 1.0)) : 0.0f);
        // Keeps the list position, because skipped clippers make the order in the block differ
        // from it.
        row[7] = static_cast<std::uint32_t>(slot);
        for (std::uint32_t i = 0; i < p; ++i)
            for (int k = 0; k < 4; ++k) row[8 + i * 4 + k] = floatBits(static_cast<float>(planes[i][static_cast<std::size_t>(k)]));
        cursor += p + 2;
        ++block[0];
        block[1] |= flags;
    }
    block[2] = cursor;
    return block;
}

// The planes field counts the stored mesh planes, not those clipperPlanes keeps; flags=0 marks a
// clipper without effect.
std::string clipperLine(std::size_t slot, const Clipper& c) {
    char numbers[512];
    std::snprintf(numbers, sizeof numbers,
                  " present=%d enabled=%d flags=%u origin=%.6g,%.6g,%.6g normal=%.6g,%.6g,%.6g list=%d spans=%zu mesh=%d "
                  "planes=%zu cap_layer=%u",
                  c.present ? 1 : 0, c.enabled ? 1 : 0, clipperFlags(c), c.origin.x, c.origin.y, c.origin.z, c.normal.x,
                  c.normal.y, c.normal.z, static_cast<int>(c.listMode), c.instances.size(), c.mesh ? 1 : 0,
                  c.planes.size(), c.capLayer);
    return log_stream::Line("CLIPPER")
        .field("slot", slot)
        .text("name", cutAtCharacter(c.name, kNameBytes))
        .raw(numbers)
        .str();
}
