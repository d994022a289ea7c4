// Caustic casters, their bounding spheres and the photon pass's setup rows.

#include "renderer/passes/caustic_setup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace caustics {

namespace {

constexpr std::uint32_t kFaceDiffuseOnly = 0x08000000u, kFaceGlass = 0x10000000u, kFaceMetal = 0x20000000u,
                        kFaceBit31 = 0x80000000u;
constexpr std::uint64_t kRowWords = 28;
constexpr double kPi = 3.14159265358979323846;
// SplitMix64's step between states. splitMix below leaves the step out, so its callers add
// multiples of it themselves.
constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ull;
constexpr double kRadius = 0.0005;  // the photon radius of the first sample, in double

std::uint32_t floatBits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float bitsFloat(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The output mixing of SplitMix64 alone. Draw n after state x is splitMix(x + n * kGamma), so
// draws can be taken in any order without stepping through the ones before.
std::uint64_t splitMix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// Keeps 24 bits, which a float holds exactly: the largest result, 1 - 2^-24, stays below 1 when
// putF narrows it.
double top24(std::uint64_t z) { return static_cast<double>(z >> 40) * (1.0 / 16777216.0); }

bool glassLayer(std::uint32_t word) { return (word & kFaceGlass) && !(word & (kFaceDiffuseOnly | kFaceBit31)); }

// The share of a source's photons sphere k can catch: a solid angle from a positional
// source, the cross-section under parallel light.
double coverage(const CausticSource& s, const Sphere& k) {
    const double r = k.radius;
    if (s.kind != kPositional) return kPi * r * r;
    const double dx = static_cast<double>(k.centre[0]) - s.position[0], dy = static_cast<double>(k.centre[1]) - s.position[1],
                 dz = static_cast<double>(k.centre[2]) - s.position[2];
    const double d2 = dx * dx + dy * dy + dz * dz;
    // From inside the sphere every direction hits it. The early return also keeps a zero distance
    // out of the division below.
    if (d2 <= r * r) return 4 * kPi;
    // Solid angle of a cone whose half angle has the sine r/d. With r = 3 and d = 5 the cosine is
    // 0.8, which gives 2 pi * 0.2, about 1.26.
    return 2 * kPi * (1 - std::sqrt(std::max(0.0, 1 - r * r / d2)));
}

void put(std::vector<std::uint32_t>& w, std::uint64_t row, std::uint32_t word, std::uint32_t value) {
    w[row * 4 + word] = value;
}
void putF(std::vector<std::uint32_t>& w, std::uint64_t row, std::uint32_t word, double value) {
    w[row * 4 + word] = floatBits(static_cast<float>(value));
}

// Two-bit codes, 64 per row: entry i in bits 2 (i mod 16) of word (i / 16) mod 4.
void putCodes(std::vector<std::uint32_t>& w, std::uint64_t firstRow, const std::vector<std::uint8_t>& codes) {
    // Codes are ORed in, so the rows must start at zero and be filled once. Entry 70 lands in row
    // firstRow + 1, word 0, bits 12 and 13. Bits of a code above the lowest two are dropped.
    for (std::uint64_t i = 0; i < codes.size(); ++i)
        w[(firstRow + i / 64) * 4 + (i / 16) % 4] |= static_cast<std::uint32_t>(codes[i] & 3u) << (2 * (i % 16));
}

}  // namespace

std::uint32_t photonBudget(std::int32_t quality) {
    if (quality <= 0) return 131072;
    if (quality == 1) return 262144;
    return 524288;
}

double photonRadius(std::uint32_t sampleIndex) {
    // Indices 0 and 1 both give the full radius, as a power of zero would be infinite here. Sample
    // 64 gives half of it, 0.00025.
    return kRadius * std::pow(static_cast<double>(std::max<std::uint32_t>(sampleIndex, 1)), -1.0 / 6.0);
}

std::uint8_t materialClass(const std::vector<std::uint32_t>& words, std::uint64_t row, std::uint8_t hostFlag) {
    // Words past the end of the table read as zero, so a short table yields a class instead of a
    // bad read.
    auto word = [&](std::uint64_t i) -> std::uint32_t { return i < words.size() ? words[i] : 0u; };
    const std::uint64_t base = row * kRowWords;
    // Exclusion is returned alone, never mixed with other bits; meshBaseFlags relies on this when
    // it tests for equality.
    if (hostFlag == 2 || (word(base + 7) & 1u)) return kClassExcluded;
    const std::uint32_t w24 = word(base + 24);
    const std::uint64_t reference = w24 >> 10;
    std::uint32_t programFlags = 0;
    // The reference counts groups of four words from the start of the table. Zero, or one past the
    // end, leaves programFlags at 0, and the material then gets kClassOpaqueGlass because bit 9 is
    // clear.
    if (reference != 0 && reference * 4 < words.size()) programFlags = words[reference * 4];
    std::uint8_t c = 0;
    if (!(programFlags & 0x200u)) c |= kClassOpaqueGlass;
    if (w24 & 0x40u) c |= kClassMirror;
    if (hostFlag == 1) c |= kClassHostCaster;
    if (programFlags & 0x200000u) c |= kClassWater;
    const float r = bitsFloat(word(base + 20)), g = bitsFloat(word(base + 21)), b = bitsFloat(word(base + 22));
    if ((w24 & 3u) == 1u && std::max(r, std::max(g, b)) >= 0.5f) c |= kClassShinyReflection;
    return c;
}

std::uint8_t meshBaseFlags(const std::vector<std::uint32_t>& faceRecords, std::uint64_t firstFace,
                           std::uint64_t faceCount, const std::vector<std::uint8_t>& classes,
                           std::vector<std::uint32_t>& glassMaterials) {
    std::uint8_t flags = 0;
    glassMaterials.clear();
    for (std::uint64_t f = firstFace; f < firstFace + faceCount; ++f) {
        // A face range that runs past the records ends at the last whole record; the flags
        // gathered so far still count.
        if ((f + 1) * 4 > faceRecords.size()) break;
        const std::uint32_t word = faceRecords[f * 4 + 3];
        const std::uint32_t material = word & 0xFFFFu;
        // A material without a class entry counts as class 0, not as excluded, so its glass faces
        // are still listed in glassMaterials.
        const std::uint8_t c = material < classes.size() ? classes[material] : 0;
        if (c == kClassExcluded) continue;
        const float coverage = static_cast<float>((word >> 16) & 0xFFu) / 255.0f;
        if (glassLayer(word)) {
            if (c & kClassOpaqueGlass) flags |= kMeshGlass;
            // The material is listed even when its class adds no kMeshGlass, since generatorFlags
            // may still find it to be water. Comparing with the last entry only shortens runs of
            // equal faces; the sort and unique after the loop remove the other repeats.
            if (glassMaterials.empty() || glassMaterials.back() != material) glassMaterials.push_back(material);
        }
        // A mirror class is enough on its own. A metal face or a shiny reflection also needs a low
        // coverage byte: 63 passes (0.247) and 64 does not (0.251).
        if (!(word & (kFaceDiffuseOnly | kFaceGlass | kFaceBit31)) &&
            ((c & kClassMirror) || (((word & kFaceMetal) || (c & kClassShinyReflection)) && coverage <= 0.25f)))
            flags |= kMeshMirror;
        if (c & kClassHostCaster) flags |= kMeshHostCaster;
    }
    std::sort(glassMaterials.begin(), glassMaterials.end());
    glassMaterials.erase(std::unique(glassMaterials.begin(), glassMaterials.end()), glassMaterials.end());
    return flags;
}

// Starts from the base flags and leaves them unchanged, so a change of water flags needs only this
// call again, not another walk over the faces.
std::uint8_t generatorFlags(std::uint8_t base, const std::vector<std::uint32_t>& glassMaterials,
                            const std::vector<std::uint8_t>& waterFlags) {
    for (std::uint32_t m : glassMaterials)
        if (m < waterFlags.size() && waterFlags[m]) return static_cast<std::uint8_t>(base | kMeshWater);
    return base;
}

std::uint8_t instanceKind(const float t[12], const Aabb& box) {
    float extent[3], upness[3];
    for (int a = 0; a < 3; ++a) {
        // Column a of the transform is where local axis a ends up, so its length is the scale
        // along that axis, and its third component over that length tells how far the axis points
        // up.
        const float length = std::sqrt(t[a] * t[a] + t[4 + a] * t[4 + a] + t[8 + a] * t[8 + a]);
        extent[a] = (box.max[a] - box.min[a]) * length;
        upness[a] = length > 0 ? std::fabs(t[8 + a]) / length : 0.0f;
    }
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&](int a, int b) { return std::fabs(extent[a]) < std::fabs(extent[b]); });
    const float smallest = std::fabs(extent[order[0]]), largest = std::fabs(extent[order[2]]);
    // A 1 x 0.01 x 2 pane standing upright is a slab: 2 > 0.25, 0.01 < 0.1 and its thin axis is
    // horizontal. Laid flat, the thin axis has an upness of 1 and the instance is ordinary, as is
    // anything no larger than 0.25.
    const bool slab = largest > 0.25f && smallest < 0.05f * largest && upness[order[0]] < 0.5f;
    return slab ? kInstanceThinSlab : kInstanceOrdinary;
}

// Glass alone is refused on a thin slab; mirror, host caster and water flags count on either kind.
// Water is seen only if the flags come from generatorFlags, because meshBaseFlags does not set it.
bool isGenerator(std::uint8_t flags, std::uint8_t kind) {
    if (flags & (kMeshMirror | kMeshHostCaster | kMeshWater)) return true;
    return (flags & kMeshGlass) && kind != kInstanceThinSlab;
}

std::vector<Sphere> causticBoundingSpheres(const std::vector<Aabb>& boxes, std::uint32_t maxCount) {
    auto sphereOf = [](const Aabb& b) {
        Sphere s;
        for (int a = 0; a < 3; ++a) s.centre[a] = 0.5f * (b.min[a] + b.max[a]);
        // The lower bound gives a flat or point-like box a sphere with some area, which coverage
        // and the grid levels in buildCausticSetup work from.
        s.radius = std::max(0.005f, b.halfDiagonal());
        return s;
    };
    std::vector<Sphere> out;
    const std::size_t n = boxes.size();
    // With few enough boxes the spheres keep the input order; no boxes give no spheres.
    if (n <= maxCount) {
        for (const Aabb& b : boxes) out.push_back(sphereOf(b));
        return out;
    }
    Aabb all;
    for (const Aabb& b : boxes) all.unite(b);
    // Moves bit i to bit 3i, leaving room for the other two axes: 5 (binary 101) becomes 65.
    auto spread = [](std::uint32_t v) {
        std::uint32_t r = 0;
        for (int bit = 0; bit < 10; ++bit) r |= ((v >> bit) & 1u) << (3 * bit);
        return r;
    };
    std::vector<std::pair<std::uint32_t, std::size_t>> codes(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t q[3];
        for (int a = 0; a < 3; ++a) {
            const float c = 0.5f * (boxes[i].min[a] + boxes[i].max[a]);
            // The floor on the width avoids dividing by zero when all boxes share a coordinate;
            // that axis then quantises to 0.
            const float v = std::clamp((c - all.min[a]) / std::max(1e-6f, all.max[a] - all.min[a]), 0.0f, 1.0f);
            q[a] = static_cast<std::uint32_t>(v * 1023.0f);
        }
        codes[i] = {spread(q[0]) | (spread(q[1]) << 1) | (spread(q[2]) << 2), i};
    }
    std::stable_sort(codes.begin(), codes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::uint32_t g = 0; g < maxCount; ++g) {
        // Even split of the sorted boxes. For 40 boxes and 32 groups, group 0 takes box 0 alone
        // and group 3 takes boxes 3 and 4. There are more boxes than groups here, so no group is
        // empty.
        const std::size_t from = g * n / maxCount, to = (g + 1) * n / maxCount;
        Aabb u;
        for (std::size_t k = from; k < to; ++k) u.unite(boxes[codes[k].second]);
        out.push_back(sphereOf(u));
    }
    return out;
}

std::array<std::array<float, 3>, 3> randomRotation(std::uint64_t& state) {
    const std::uint64_t x = state;
    const double u1 = top24(splitMix(x + kGamma)), u2 = top24(splitMix(x + 2 * kGamma)), u3 = top24(splitMix(x + 3 * kGamma));
    state = x + 3 * kGamma;
    // A uniformly distributed unit quaternion (a, b, c, w): the squares sum to (1 - u1) + u1 = 1,
    // so the matrix below is a pure rotation without scale, up to rounding.
    const double a = std::sqrt(1 - u1) * std::sin(2 * kPi * u2), b = std::sqrt(1 - u1) * std::cos(2 * kPi * u2),
                 c = std::sqrt(u1) * std::sin(2 * kPi * u3), w = std::sqrt(u1) * std::cos(2 * kPi * u3);
    auto f = [](double v) { return static_cast<float>(v); };
    return {{{f(1 - 2 * (b * b + c * c)), f(2 * (a * b - w * c)), f(2 * (a * c + w * b))},
             {f(2 * (a * b + w * c)), f(1 - 2 * (a * a + c * c)), f(2 * (b * c - w * a))},
             {f(2 * (a * c - w * b)), f(2 * (b * c + w * a)), f(1 - 2 * (a * a + b * b))}}};
}

SetupRows buildCausticSetup(const CausticSetup& in) {
    SetupRows out;
    // Stands in for a null flag pointer, which is thus treated as an empty list.
    static const std::vector<std::uint8_t> none;
    const std::vector<std::uint8_t>& materials = in.materialFlags ? *in.materialFlags : none;
    const std::vector<std::uint8_t>& instances = in.instanceKinds ? *in.instanceKinds : none;
    const std::uint64_t materialRows = (materials.size() + 63) / 64, instanceRows = (instances.size() + 63) / 64;
    // Rows 0-7 are the header, 8-23 the sources, 24-55 the spheres, 56-183 eight rows of sphere
    // distribution per source, 184-199 the grid levels, then the codes. The limits of 16 sources
    // and 32 spheres fix these offsets, so they must change together. The zero fill is needed
    // because levels and codes are ORed in.
    out.words.assign((kFirstMaterialRow + materialRows + instanceRows) * 4, 0u);
    std::vector<std::uint32_t>& w = out.words;

    // 1. Spheres and the sources that give light.
    const std::size_t K = std::min<std::size_t>(in.spheres.size(), kMaxSpheres);
    std::vector<const CausticSource*> sources;
    for (const CausticSource& s : in.sources)
        if (std::isfinite(s.power) && s.power > 0) sources.push_back(&s);
    // 2, 3. Weights; the heaviest 16, without the weightless ones at the end.
    std::vector<double> weight(sources.size());
    for (std::size_t j = 0; j < sources.size(); ++j) {
        double c = 0;
        for (std::size_t k = 0; k < K; ++k) c += coverage(*sources[j], in.spheres[k]);
        // Without spheres every weight is 0, all sources drop out below and the setup ends up
        // inactive.
        weight[j] = static_cast<double>(sources[j]->power) * c;
    }
    std::vector<std::size_t> order(sources.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weight[a] > weight[b]; });
    if (order.size() > kMaxSources) order.resize(kMaxSources);
    while (!order.empty() && !(weight[order.back()] > 0)) order.pop_back();
    const std::size_t J = order.size();
    // 4. Source probabilities: mostly by weight, a tenth evenly.
    double W = 0;
    for (std::size_t j : order) W += weight[j];
    std::vector<double> p(J);
    double P = 0;
    // The even tenth keeps a dim source from vanishing beside a strong one. Weights 3 and 1 give
    // 0.725 and 0.275. P is 1 apart from rounding, which the division by P takes out.
    for (std::size_t s = 0; s < J; ++s) P += (p[s] = 0.9 * weight[order[s]] / W + 0.1 / static_cast<double>(J));
    // 5. The generator of this frame.
    std::uint64_t state = (0x5CA1AB1Eull << 32) | in.frameCounter;
    // 6-8. Source rows, sphere distributions and grid levels.
    double running = 0;
    for (std::size_t s = 0; s < J; ++s) {
        const CausticSource& src = *sources[order[s]];
        const double e = p[s] / P;
        running += e;
        out.probabilities[s] = static_cast<float>(e);
        const std::uint64_t row = 8 + s;
        put(w, row, 0, src.kind);
        put(w, row, 1, src.lightIndex);
        // The last bound lies above any draw in [0, 1), so rounding in the running sum leaves no
        // gap at the end.
        putF(w, row, 2, s + 1 == J ? 2.0 : running);
        putF(w, row, 3, e);
        std::vector<double> c(K);
        double C = 0;
        for (std::size_t k = 0; k < K; ++k) C += (c[k] = coverage(src, in.spheres[k]));
        double cumulative = 0;
        for (std::size_t k = 0; k < K; ++k) {
            // Half by coverage and half evenly, so a sphere that looks tiny from this source still
            // gets photons. With two spheres, shares of 0.9 and 0.1 become 0.7 and 0.3.
            const double q = C > 0 ? 0.5 * c[k] / C + 0.5 / static_cast<double>(K) : 1.0 / static_cast<double>(K);
            cumulative += q;
            putF(w, 56 + 8 * s + k / 4, k % 4, k + 1 == K ? 1.0 : cumulative);
            const double N = static_cast<double>(in.photons) * e * q;
            const double r = in.spheres[k].radius;
            const double A = kPi * r * r;
            // The highest level is kept when no photons are expected, for example with a photon
            // count of 0.
            std::uint32_t L = 15;
            if (N > 0 && A > 0) {
                // Spread N photons over the sphere's disc: a square holding 16 of them has the
                // side sqrt(16 A / N), and the level is the nearest power of two of that side in
                // units of kRadius. Radius 1 and N = 131072 give 0.0196, or 39.2 units, hence
                // level 5.
                const double v = std::round(std::log2(std::max(std::sqrt(16 * A / N) / kRadius, 0.000001)));
                L = static_cast<std::uint32_t>(std::clamp(v, 0.0, 15.0));
            }
            // Four bits per sphere and eight spheres per word, so 32 spheres fill the source's row
            // exactly. Sphere 13 uses bits 20-23 of word 1.
            w[(184 + s) * 4 + k / 8] |= L << (4 * (k % 8));
            out.levelMask |= 1u << L;
        }
    }
    // 9. The random rotation and the random numbers of the frame.
    const auto m = randomRotation(state);
    const std::uint64_t x = state;
    // 10. The header rows.
    out.sourceCount = static_cast<std::uint32_t>(J);
    out.sphereCount = static_cast<std::uint32_t>(K);
    out.active = J > 0 && K > 0 && in.photons > 0;
    const double r = photonRadius(in.sampleIndex);
    putF(w, 0, 0, r);
    putF(w, 0, 1, 1.0 / (r * r * 0.9412));
    put(w, 0, 2, in.photons);
    put(w, 0, 3, out.active ? 1u : 0u);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) putF(w, 1 + i, j, m[i][j]);
    }
    put(w, 1, 3, out.sourceCount);
    put(w, 2, 3, out.sphereCount);
    putF(w, 3, 3, in.constant);
    for (int i = 0; i < 3; ++i) putF(w, 4, i, top24(splitMix(x + (i + 1) * kGamma)));
    put(w, 4, 3, static_cast<std::uint32_t>(splitMix(x + 4 * kGamma)));
    for (int i = 0; i < 3; ++i) putF(w, 5, i, in.sceneCentre[i]);
    // A radius below 1, or NaN, becomes 1. The argument order matters for NaN, since std::max
    // returns its first argument when the comparison fails.
    putF(w, 5, 3, std::max(1.0f, in.sceneRadius));
    put(w, 6, 0, kFirstMaterialRow);
    put(w, 6, 1, static_cast<std::uint32_t>(materials.size()));
    // The instance codes follow the material codes' own rows (64 materials to a row).
    put(w, 6, 2, static_cast<std::uint32_t>(kFirstMaterialRow + materialRows));
    put(w, 6, 3, static_cast<std::uint32_t>(instances.size()));
    put(w, 7, 0, 0xFFFFFu);
    put(w, 7, 3, out.levelMask);
    for (std::size_t k = 0; k < K; ++k) {
        for (int a = 0; a < 3; ++a) putF(w, 24 + k, a, in.spheres[k].centre[a]);
        putF(w, 24 + k, 3, in.spheres[k].radius);
    }
    putCodes(w, kFirstMaterialRow, materials);
    putCodes(w, kFirstMaterialRow + materialRows, instances);
    return out;
}

}  // namespace caustics
