#pragma once
// Section-plane clippers as the -clip kernels apply them, from the 784-byte clipper block
// of the frame constants: geometry on the removed side of a plane (the side its normal
// points to, n . p + d > 0), or inside (or outside) a mesh clipper's planes, is not seen
// by rays; an instance list restricts a clipper to the instances whose record contribution
// has the clipper's slot bit; camera-only clippers leave later rays alone. Where a ray
// enters a closed object through the cut, the cut face shows a cap in the clipper's colour.
// Header only.

#include <cstdint>
#include <cstring>

#include "kernels/frame/frame_contract.h"
#include "kernels/shading/vec.h"

namespace path {

using shading::V3;

inline constexpr std::uint32_t kMaxClippers = 8;
inline constexpr std::uint32_t kMaxClipperPlanes = 24;

enum ClipperFlag : std::uint32_t {
    kClipActive = 0x1,
    kClipCameraOnly = 0x2,
    kClipObjectMaterial = 0x4,
    kClipInstanceList = 0x8,
    kClipLights = 0x10,
    kClipCapsOff = 0x20,
    kClipRemoveInside = 0x40,
};

struct Clipper {
    std::uint32_t flags = 0;
    std::uint32_t planeCount = 0;
    std::uint32_t slot = 0;
    V3 capColour;
    float planes[kMaxClipperPlanes][4];

    float distance(std::uint32_t k, V3 p) const {
        return planes[k][0] * p.x + planes[k][1] * p.y + planes[k][2] * p.z + planes[k][3];
    }
    // Whether point p is cut away.
    bool removes(V3 p) const {
        if (planeCount == 1) return distance(0, p) > 0;
        bool inside = true;
        for (std::uint32_t k = 0; k < planeCount && inside; ++k) inside = distance(k, p) <= 0;
        return (flags & kClipRemoveInside) ? inside : !inside;
    }
    bool appliesTo(std::uint32_t contribution, bool cameraRay) const {
        if ((flags & kClipCameraOnly) && !cameraRay) return false;
        if ((flags & kClipInstanceList) && !((contribution >> slot) & 1u)) return false;
        return true;
    }
};

struct ClipperSet {
    std::uint32_t count = 0;
    Clipper clippers[kMaxClippers];

    void read(const std::uint32_t* block) {
        count = 0;
        const std::uint32_t written = block[0] < kMaxClippers ? block[0] : kMaxClippers;
        std::uint32_t row = 1;
        for (std::uint32_t c = 0; c < written; ++c) {
            if (row + 2 > 49) break;
            const std::uint32_t* r0 = block + 4 * row;
            const std::uint32_t* r1 = block + 4 * (row + 1);
            Clipper& k = clippers[count];
            k.flags = r0[0];
            k.planeCount = r0[1] < kMaxClipperPlanes ? r0[1] : kMaxClipperPlanes;
            k.capColour = {shading::floatOf(r1[0]), shading::floatOf(r1[1]), shading::floatOf(r1[2])};
            k.slot = r1[3];
            if (row + 2 + k.planeCount > 49) break;
            for (std::uint32_t p = 0; p < k.planeCount; ++p)
                for (int w = 0; w < 4; ++w) k.planes[p][w] = shading::floatOf(block[4 * (row + 2 + p) + w]);
            row += 2 + r0[1];
            if ((k.flags & kClipActive) && k.planeCount > 0) ++count;
        }
    }

    // Whether a hit at p on an instance with this contribution is cut away for a ray.
    bool removes(V3 p, std::uint32_t contribution, bool cameraRay) const {
        for (std::uint32_t c = 0; c < count; ++c)
            if (clippers[c].appliesTo(contribution, cameraRay) && clippers[c].removes(p)) return true;
        return false;
    }

    // A cap: a ray from o along d that starts on the removed side of a single-plane clipper
    // with caps and enters the kept side at tCap before its hit (a back face: the inside of
    // an object) sees the cut face there. Returns the clipper or -1.
    int cap(V3 o, V3 d, float tHit, std::uint32_t contribution, bool cameraRay, float& tCap) const {
        int best = -1;
        for (std::uint32_t c = 0; c < count; ++c) {
            const Clipper& k = clippers[c];
            if (k.planeCount != 1 || (k.flags & kClipCapsOff) || !k.appliesTo(contribution, cameraRay)) continue;
            const float o0 = k.distance(0, o);
            const float dn = k.planes[0][0] * d.x + k.planes[0][1] * d.y + k.planes[0][2] * d.z;
            if (!(o0 > 0) || !(dn < 0)) continue;
            const float t = -o0 / dn;
            if (t < tHit && (best < 0 || t < tCap)) {
                best = static_cast<int>(c);
                tCap = t;
            }
        }
        return best;
    }
};

}  // namespace path
