/*
 * Checks light records in two passes, and fail turns the first broken rule into an exception.
 * validateSceneLight looks at one record alone, with rules chosen by its type, and proves that an
 * offset into the light data table is a whole number with room for the header it points at.
 * validateLightTables then follows those offsets and checks the header and data there. It converts
 * and indexes without testing the offset again, so every light must have passed the first check
 * against the same table size.
 */
#include "scene/scene_light_checks.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// Linking bits have their own rules and may appear on every type, so they are masked out before a
// type's allowed flags are tested.
constexpr std::uint32_t kLinkBits = 0x3FFF00u;  // bits 8-21
constexpr std::uint32_t kLightTexture = 0x400000u;

double length(const Vec3f& v) {
    const double x = v.x, y = v.y, z = v.z;
    return std::sqrt(x * x + y * y + z * z);
}

double dot(const Vec3f& a, const Vec3f& b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }

// False for negatives and NaN but true for infinity, so callers rule out non-finite values first.
bool whole(double v) { return v >= 0 && std::floor(v) == v; }

bool colourOk(const SceneLight& l) {
    return l.diffuse >= 0 && l.specular >= 0 && l.color.x >= 0 && l.color.y >= 0 && l.color.z >= 0;
}

bool radianceOk(const SceneLight& l) { return l.radiance >= 0 && l.radiance <= 1e12f; }

// Every float word of the record (all but type and flags) is finite.
bool allFinite(const SceneLight& l) {
    const float values[] = {l.position.x, l.position.y, l.position.z, l.color.x,  l.color.y,  l.color.z,
                            l.radiance,   l.axisU.x,    l.axisU.y,    l.axisU.z,  l.radius,   l.axisV.x,
                            l.axisV.y,    l.axisV.z,    l.area,       l.normal.x, l.normal.y, l.normal.z,
                            l.directional, l.diffuse,   l.specular,   l.padding};
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

}  // namespace

void validateSceneLight(const SceneLight& l, bool, std::uint64_t tableWords) {
    // Comes first because NaN makes every ordered comparison false, and tests below such as
    // l.radius < 0 would let it through.
    if (!allFinite(l)) fail("Non-finite scene light value");
    const std::uint32_t flags = l.flags, type = l.type;
    // Bits 9 and 12-16 need bit 8, and the next line ties bits 11 and 17-21 to bit 10. Flags
    // 0x1200 fail, 0x1300 pass.
    if (((flags & 0x200u) || (flags & 0x1F000u)) && !(flags & 0x100u)) fail("Invalid light linking flags");
    if (((flags & 0x800u) || (flags & 0x3E0000u)) && !(flags & 0x400u)) fail("Invalid light linking flags");
    const std::uint32_t own = flags & ~kLinkBits;
    const double offset = l.padding;
    if (type == 5) {
        // normal and axisV must be unit length and perpendicular, each within 0.001, while axisU
        // only has to be non-zero.
        const bool ok = !(own & ~0x1Fu) && radianceOk(l) && l.area > 0 && l.radius > 0 && length(l.axisU) > 0 &&
                        std::fabs(length(l.normal) - 1) <= 0.001 && std::fabs(length(l.axisV) - 1) <= 0.001 &&
                        std::fabs(dot(l.normal, l.axisV)) <= 0.001 && colourOk(l);
        if (!ok) fail("Invalid cylinder light parameters");
        return;
    }
    if (type <= 2) {
        if ((type == 1 || type == 2) && (flags & kLightTexture)) {
            // A texture starts on a row boundary and needs its 4 header words inside the table.
            // With two rows, 48 words, offset 24 passes, 12 is not a multiple of 24, and 48 fails
            // because 52 > 48.
            if (!whole(offset) || offset + 4 > double(tableWords) || std::fmod(offset, 24.0) != 0)
                fail("Invalid light texture reference");
        }
        // Type 0 may not carry the two texture bits, but it alone must have a positive radius.
        std::uint32_t allowed = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x80;
        if (type != 0) allowed |= 0x400000u | 0x800000u;
        const bool ok = !(own & ~allowed) && radianceOk(l) && l.area > 0 && l.directional >= 0 && l.directional < 1 &&
                        colourOk(l) && (type != 0 || l.radius > 0);
        if (!ok) fail("Invalid scene light parameters");
        return;
    }
    if (type != 3 && type != 4) fail("Invalid analytic light parameters");
    const std::uint32_t allowed = type == 3 ? (0x1u | 0x2 | 0x4 | 0x8 | 0x20 | 0x40) : (0x1u | 0x2 | 0x4 | 0x8);
    const double normal = length(l.normal);
    if ((own & ~allowed) || !radianceOk(l) || !colourOk(l) || l.radius < 0 || !(normal > 0.999 && normal < 1.001))
        fail("Invalid analytic light parameters");
    if (type == 4) {
        if (!(l.radius <= 0.5f && l.axisV.x >= 0 && l.axisV.x <= l.axisV.y)) fail("Invalid directional light parameters");
        return;
    }
    const double across = length(l.axisU);
    if (!(across > 0.999 && across < 1.001) || l.area < 0 || l.area > 4 || l.directional < 0)
        fail("Invalid point light parameters");
    const bool extras = flags & 0x40u, ies = flags & 0x20u;
    // Extras take 8 words and exclude an IES profile, since both would use the single offset in
    // padding.
    if (extras && (ies || !whole(offset) || offset + 8 > double(tableWords))) fail("Invalid 3ds Max light extras reference");
    // Spot cones: axisV holds the cone's inner and outer cosines and the falloff (4 marks a
    // rectangular spot, whose first two words are its aspect bounds).
    const bool rectSpot = extras && l.axisV.z == 4.0f;
    // Returns before the cone test, whose limit of 1 for cosines would reject aspect bounds, which
    // may reach 10000.
    if (rectSpot) {
        if (!(l.axisV.x >= 0 && l.axisV.x <= l.axisV.y && l.axisV.y <= 10000)) fail("Invalid rectangular spot");
        return;
    }
    // No cosine lies below -1, so a value of -1.5 or less marks a light without a cone and skips
    // the test. Otherwise (0.8, 0.9, 2) passes and (0.9, 0.8, 2) fails.
    if (l.axisV.x > -1.5f) {
        const float falloff = l.axisV.z;
        if (!(l.axisV.x >= -1 && l.axisV.x <= l.axisV.y && l.axisV.y <= 1 && whole(falloff) && falloff <= 3))
            fail("Invalid spot cone");
    }
    if (ies && !extras && (!whole(offset) || offset + 4 > double(tableWords))) fail("Invalid IES profile reference");
    // With neither table reference, padding is the drop-off itself and not an offset.
    if (!ies && !extras && !(offset >= 0 && offset <= 128)) fail("Invalid spot drop-off");
}

void validateLightTables(const std::vector<SceneLight>& lights, const std::vector<LightTableRow>& table) {
    const std::uint64_t words = 24 * std::uint64_t(table.size());
    // Reads the table as one run of words: word 50 is row 2, word 2. The copy reinterprets the
    // stored bits as a float without converting the number.
    auto at = [&](std::uint64_t i) {
        float v;
        std::memcpy(&v, &table[i / 24][i % 24], 4);
        return v;
    };
    // Covers rows that no light refers to as well, and lets the tests below assume finite values.
    for (std::uint64_t i = 0; i < words; ++i)
        if (!std::isfinite(at(i))) fail("Non-finite IES profile value");
    for (const SceneLight& l : lights) {
        const std::uint32_t type = l.type, flags = l.flags;
        // The offset is converted only for the kinds whose offset validateSceneLight checked
        // to be a whole number inside the table.
        auto offsetOf = [&] { return static_cast<std::uint64_t>(l.padding); };
        if ((type == 1 || type == 2) && (flags & kLightTexture)) {
            const std::uint64_t offset = offsetOf();
            const float w = at(offset), h = at(offset + 1);
            // The range test runs first, so the product stays at or below 1024 * 1024 * 4. A 2 x 2
            // texture at offset 24 ends at 24 + 4 + 16 = 44, which fits two rows.
            if (!(whole(w) && whole(h) && w >= 1 && w <= 1024 && h >= 1 && h <= 1024) ||
                offset + 4 + std::uint64_t(w) * std::uint64_t(h) * 4 > words)
                fail("Invalid light texture dimensions");
            for (std::uint64_t i = 0; i < std::uint64_t(w) * std::uint64_t(h) * 4; ++i)
                if (at(offset + 4 + i) < 0) fail("Negative light texture value");
        } else if (type == 3 && (flags & 0x40u)) {
            const std::uint64_t offset = offsetOf();
            float e[8];
            for (int i = 0; i < 8; ++i) e[i] = at(offset + static_cast<std::uint64_t>(i));
            const bool rectSpot = l.axisV.z == 4.0f;
            // Words 0-1 and 2-3 are ordered pairs, each skipped when its first word is negative.
            // Word 4 must be positive exactly when the record is a rectangular spot, so table and
            // record cannot disagree.
            if ((e[0] >= 0 && !(e[1] >= e[0])) || (e[2] >= 0 && !(e[3] >= e[2])) || !(e[4] >= 0) ||
                ((e[4] > 0) != rectSpot))
                fail("Invalid 3ds Max light extras");
        } else if (type == 3 && (flags & 0x20u)) {
            const std::uint64_t offset = offsetOf();
            const float v = at(offset), h = at(offset + 1);
            // One float per sample follows the 4 header words: 5 x 3 at offset 0 needs 4 + 15 = 19
            // words, so a single row holds it.
            if (!(whole(v) && whole(h) && v >= 2 && v <= 4096 && h >= 1 && h <= 4096) ||
                offset + 4 + std::uint64_t(v) * std::uint64_t(h) > words)
                fail("Invalid IES profile dimensions");
            for (std::uint64_t i = 0; i < std::uint64_t(v) * std::uint64_t(h); ++i)
                if (at(offset + 4 + i) < 0) fail("Negative IES profile value");
        }
    }
}
