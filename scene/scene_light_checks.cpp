#include "scene/scene_light_checks.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

enum Word { kType = 3, kColor = 4, kRadiance = 7, kAxisU = 8, kRadius = 11, kAxisV = 12, kArea = 15, kNormal = 16,
            kFlags = 19, kDirectional = 20, kDiffuse = 21, kSpecular = 22, kPadding = 23 };
constexpr std::uint32_t kLinkBits = 0x3FFF00u;  // bits 8-21
constexpr std::uint32_t kLightTexture = 0x400000u;

float f(const SceneLightWords& l, int w) {
    float v;
    std::memcpy(&v, &l[static_cast<std::size_t>(w)], 4);
    return v;
}

double length(const SceneLightWords& l, int w) {
    double x = f(l, w), y = f(l, w + 1), z = f(l, w + 2);
    return std::sqrt(x * x + y * y + z * z);
}

bool whole(double v) { return v >= 0 && std::floor(v) == v; }

bool colourOk(const SceneLightWords& l) {
    return f(l, kDiffuse) >= 0 && f(l, kSpecular) >= 0 && f(l, kColor) >= 0 && f(l, kColor + 1) >= 0 &&
           f(l, kColor + 2) >= 0;
}

bool radianceOk(const SceneLightWords& l) { return f(l, kRadiance) >= 0 && f(l, kRadiance) <= 1e12f; }

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

}  // namespace

void validateSceneLight(const SceneLightWords& l, bool, std::uint64_t tableWords) {
    for (int w = 0; w < 24; ++w)
        if (w != kType && w != kFlags && !std::isfinite(f(l, w))) fail("Non-finite scene light value");
    const std::uint32_t flags = l[kFlags], type = l[kType];
    if (((flags & 0x200u) || (flags & 0x1F000u)) && !(flags & 0x100u)) fail("Invalid light linking flags");
    if (((flags & 0x800u) || (flags & 0x3E0000u)) && !(flags & 0x400u)) fail("Invalid light linking flags");
    const std::uint32_t own = flags & ~kLinkBits;
    const double offset = f(l, kPadding);
    if (type == 5) {
        const bool ok = !(own & ~0x1Fu) && radianceOk(l) && f(l, kArea) > 0 && f(l, kRadius) > 0 &&
                        length(l, kAxisU) > 0 && std::fabs(length(l, kNormal) - 1) <= 0.001 &&
                        std::fabs(length(l, kAxisV) - 1) <= 0.001 &&
                        std::fabs(double(f(l, kNormal)) * f(l, kAxisV) + double(f(l, kNormal + 1)) * f(l, kAxisV + 1) +
                                  double(f(l, kNormal + 2)) * f(l, kAxisV + 2)) <= 0.001 &&
                        colourOk(l);
        if (!ok) fail("Invalid cylinder light parameters");
        return;
    }
    if (type <= 2) {
        if ((type == 1 || type == 2) && (flags & kLightTexture)) {
            if (!whole(offset) || offset + 4 > double(tableWords) || std::fmod(offset, 24.0) != 0)
                fail("Invalid light texture reference");
        }
        std::uint32_t allowed = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x80;
        if (type != 0) allowed |= 0x400000u | 0x800000u;
        const bool ok = !(own & ~allowed) && radianceOk(l) && f(l, kArea) > 0 && f(l, kDirectional) >= 0 &&
                        f(l, kDirectional) < 1 && colourOk(l) && (type != 0 || f(l, kRadius) > 0);
        if (!ok) fail("Invalid scene light parameters");
        return;
    }
    if (type != 3 && type != 4) fail("Invalid analytic light parameters");
    const std::uint32_t allowed = type == 3 ? (0x1u | 0x2 | 0x4 | 0x8 | 0x20 | 0x40) : (0x1u | 0x2 | 0x4 | 0x8);
    const double normal = length(l, kNormal);
    if ((own & ~allowed) || !radianceOk(l) || !colourOk(l) || f(l, kRadius) < 0 || !(normal > 0.999 && normal < 1.001))
        fail("Invalid analytic light parameters");
    if (type == 4) {
        if (!(f(l, kRadius) <= 0.5f && f(l, kAxisV) >= 0 && f(l, kAxisV) <= f(l, kAxisV + 1)))
            fail("Invalid directional light parameters");
        return;
    }
    const double across = length(l, kAxisU);
    if (!(across > 0.999 && across < 1.001) || f(l, kArea) < 0 || f(l, kArea) > 4 || f(l, kDirectional) < 0)
        fail("Invalid point light parameters");
    const bool extras = flags & 0x40u, ies = flags & 0x20u;
    if (extras && (ies || !whole(offset) || offset + 8 > double(tableWords))) fail("Invalid 3ds Max light extras reference");
    const bool rectSpot = extras && f(l, kAxisV + 2) == 4.0f;
    if (rectSpot) {
        if (!(f(l, kAxisV) >= 0 && f(l, kAxisV) <= f(l, kAxisV + 1) && f(l, kAxisV + 1) <= 10000))
            fail("Invalid rectangular spot");
        return;
    }
    if (f(l, kAxisV) > -1.5f) {
        const float falloff = f(l, kAxisV + 2);
        if (!(f(l, kAxisV) >= -1 && f(l, kAxisV) <= f(l, kAxisV + 1) && f(l, kAxisV + 1) <= 1 && whole(falloff) &&
              falloff <= 3))
            fail("Invalid spot cone");
    }
    if (ies && !extras && (!whole(offset) || offset + 4 > double(tableWords))) fail("Invalid IES profile reference");
    if (!ies && !extras && !(offset >= 0 && offset <= 128)) fail("Invalid spot drop-off");
}

void validateLightTables(const std::vector<SceneLightWords>& lights, const std::vector<SceneLightWords>& table) {
    const std::uint64_t words = 24 * std::uint64_t(table.size());
    auto at = [&](std::uint64_t i) {
        float v;
        std::memcpy(&v, &table[i / 24][i % 24], 4);
        return v;
    };
    for (std::uint64_t i = 0; i < words; ++i)
        if (!std::isfinite(at(i))) fail("Non-finite IES profile value");
    for (const SceneLightWords& l : lights) {
        const std::uint32_t type = l[kType], flags = l[kFlags];
        // The offset is converted only for the kinds whose offset validateSceneLight checked
        // to be a whole number inside the table.
        auto offsetOf = [&] { return static_cast<std::uint64_t>(f(l, kPadding)); };
        if ((type == 1 || type == 2) && (flags & kLightTexture)) {
            const std::uint64_t offset = offsetOf();
            const float w = at(offset), h = at(offset + 1);
            if (!(whole(w) && whole(h) && w >= 1 && w <= 1024 && h >= 1 && h <= 1024) ||
                offset + 4 + std::uint64_t(w) * std::uint64_t(h) * 4 > words)
                fail("Invalid light texture dimensions");
            for (std::uint64_t i = 0; i < std::uint64_t(w) * std::uint64_t(h) * 4; ++i)
                if (at(offset + 4 + i) < 0) fail("Negative light texture value");
        } else if (type == 3 && (flags & 0x40u)) {
            const std::uint64_t offset = offsetOf();
            float e[8];
            for (int i = 0; i < 8; ++i) e[i] = at(offset + static_cast<std::uint64_t>(i));
            const bool rectSpot = f(l, kAxisV + 2) == 4.0f;
            if ((e[0] >= 0 && !(e[1] >= e[0])) || (e[2] >= 0 && !(e[3] >= e[2])) || !(e[4] >= 0) ||
                ((e[4] > 0) != rectSpot))
                fail("Invalid 3ds Max light extras");
        } else if (type == 3 && (flags & 0x20u)) {
            const std::uint64_t offset = offsetOf();
            const float v = at(offset), h = at(offset + 1);
            if (!(whole(v) && whole(h) && v >= 2 && v <= 4096 && h >= 1 && h <= 4096) ||
                offset + 4 + std::uint64_t(v) * std::uint64_t(h) > words)
                fail("Invalid IES profile dimensions");
            for (std::uint64_t i = 0; i < std::uint64_t(v) * std::uint64_t(h); ++i)
                if (at(offset + 4 + i) < 0) fail("Negative IES profile value");
        }
    }
}
