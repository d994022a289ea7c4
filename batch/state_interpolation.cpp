/*
 * Blends two scene states at a parameter t and changes neither of them. Lighting words pass one by
 * one through wordBlendClass, which picks the formula; override lists are first paired by id, and
 * an id found on one side only is blended against a default-made entry. A blended result starts as
 * a copy of one side, so a field without a rule of its own keeps that side's value.
 */
#include "batch/state_interpolation.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "batch/frame_helpers.h"

namespace batch {

namespace {

// Named apart from the two lighting lists, both in wordBlendClass and in
// interpolateLightingSettings; the word needs both uses to blend unless a list holds it as well.
constexpr int kLightGainWord = 14;

float lerp(float a, float b, float t) { return a + (b - a) * t; }

bool inList(const int* begin, const int* end, int word) { return std::find(begin, end, word) != end; }

// The map points into both vectors, so they must outlive it unchanged. A side without the id stays
// null, since operator[] value-initialises the pair. Iteration runs in ascending unsigned id,
// which sets the order of the blended lists.
template <typename Entry, typename Id>
std::map<std::uint32_t, std::pair<const Entry*, const Entry*>> pairById(const std::vector<Entry>& from,
                                                                        const std::vector<Entry>& to, Id id) {
    std::map<std::uint32_t, std::pair<const Entry*, const Entry*>> pairs;
    for (const Entry& e : from) pairs[id(e)].first = &e;  // a later duplicate wins
    for (const Entry& e : to) pairs[id(e)].second = &e;
    return pairs;
}

// An unset side offers no number to blend from, so the result is then base, whether that is set or
// not.
std::optional<Vec3f> blendBoth(const std::optional<Vec3f>& a, const std::optional<Vec3f>& b,
                               const std::optional<Vec3f>& base, float t) {
    if (!a || !b) return base;
    return Vec3f{lerp(a->x, b->x, t), lerp(a->y, b->y, t), lerp(a->z, b->z, t)};
}

std::optional<float> blendBoth(const std::optional<float>& a, const std::optional<float>& b,
                               const std::optional<float>& base, float t) {
    if (!a || !b) return base;
    return lerp(*a, *b, t);
}

}  // namespace

WordBlend wordBlendClass(int word) {
    static constexpr int kStepped[] = {16, 23, 24, 28, 31, 35, 36, 40, 43, 72, 73, 74, 75, 86, 94, 95, 100, 101,
                                       108, 117, 118, 125, 131, 167, 168, 169, 170, 183};
    static constexpr int kAngle[] = {2, 4, 44, 89};
    static constexpr int kGeometric[] = {1, 3, 14, 17, 109, 126};
    const bool blended = word == kLightGainWord ||
                         std::find(lighting::kEnvironmentWords.begin(), lighting::kEnvironmentWords.end(), word) !=
                             lighting::kEnvironmentWords.end() ||
                         std::find(lighting::kPostWords.begin(), lighting::kPostWords.end(), word) !=
                             lighting::kPostWords.end();
    // Membership is tested before the tables: a word in a table but in neither lighting list is
    // still Target, and a listed word in no table ends as Linear.
    if (!blended) return WordBlend::Target;
    if (inList(std::begin(kStepped), std::end(kStepped), word)) return WordBlend::Stepped;
    if (inList(std::begin(kAngle), std::end(kAngle), word)) return WordBlend::Angle;
    if (inList(std::begin(kGeometric), std::end(kGeometric), word)) return WordBlend::Geometric;
    return WordBlend::Linear;
}

std::uint32_t blendPackedColour(std::uint32_t from, std::uint32_t to, float t) {
    std::uint32_t out = 0;
    // Only the low 24 bits are blended and the top byte comes out 0. Halfway from 0xFF0000 to
    // 0x0000FF both outer channels reach 127.5 and round to 128, giving 0x800080.
    for (int shift = 0; shift < 24; shift += 8) {
        const float a = static_cast<float>((from >> shift) & 0xFF), b = static_cast<float>((to >> shift) & 0xFF);
        const long c = std::lround(a + (b - a) * t);
        // With t outside 0 to 1 a channel could leave its 8 bits and spill into its neighbours;
        // the clamp prevents that.
        out |= static_cast<std::uint32_t>(std::clamp(c, 0L, 255L)) << shift;
    }
    return out;
}

LightingSettings interpolateLightingSettings(const LightingSettings& from, const LightingSettings& to, float t) {
    // Words that are not walked below keep the target's value whatever t is.
    LightingSettings out = to;
    if (t >= 1) return out;
    // Reads only the two inputs and writes only out, so the order of the words does not matter and
    // visiting one twice gives the same value.
    auto blendWord = [&](int w) {
        const float a = from[w], b = to[w];
        if (a == b) return;
        if (t <= 0) {
            out[w] = a;
            return;
        }
        switch (wordBlendClass(w)) {
            case WordBlend::Stepped: out[w] = t < 0.5f ? a : b; break;
            case WordBlend::Angle: {
                // Takes the shorter way round: from 350 to 10 the difference -340 becomes 20, so t
                // = 0.5 gives 360. The result is not wrapped back into 0 to 360.
                float d = std::fmod(b - a, 360.0f);
                if (d > 180) d -= 360;
                if (d < -180) d += 360;
                out[w] = a + d * t;
                break;
            }
            case WordBlend::Geometric: out[w] = interpolatePositive(a, b, t); break;
            case WordBlend::Linear: out[w] = lerp(a, b, t); break;
            case WordBlend::Target: break;
        }
    };
    for (int w : lighting::kEnvironmentWords) blendWord(w);
    for (int w : lighting::kPostWords) blendWord(w);
    blendWord(kLightGainWord);
    return out;
}

std::vector<LightOverride> interpolateLightOverrides(const std::vector<LightOverride>& from,
                                                     const std::vector<LightOverride>& to, float t) {
    // The ends and equal lists come back as they are, order and duplicates included; in between
    // there is one entry per id, sorted.
    if (t >= 1 || from == to) return to;
    if (t <= 0) return from;
    std::vector<LightOverride> out;
    const LightOverride none;
    for (const auto& [id, pair] : pairById(from, to, [](const LightOverride& o) { return static_cast<std::uint32_t>(o.id); })) {
        const LightOverride& f = pair.first ? *pair.first : none;
        const LightOverride& g = pair.second ? *pair.second : none;
        LightOverride r = g;
        r.id = static_cast<std::int32_t>(id);
        r.source = pair.second ? g.source : f.source;
        r.enabled = f.enabled || g.enabled;
        // A disabled side counts as 0, so a light fades instead of switching: enabled at 2 towards
        // disabled, t = 0.25 gives 1.5. That is why enabled above holds if either side has it.
        r.multiplier = std::clamp(lerp(f.enabled ? f.multiplier : 0.0f, g.enabled ? g.multiplier : 0.0f, t), 0.0f, 100.0f);
        if (f.tint != g.tint) r.tint = blendPackedColour(f.tint, g.tint, t);
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<MaterialOverride> interpolateMaterialOverrides(const std::vector<MaterialOverride>& from,
                                                           const std::vector<MaterialOverride>& to, float t) {
    if (t >= 1 || from == to) return to;
    if (t <= 0) return from;
    std::vector<MaterialOverride> out;
    const MaterialOverride none;
    for (const auto& [layer, pair] : pairById(from, to, [](const MaterialOverride& o) { return o.layer; })) {
        const MaterialOverride& f = pair.first ? *pair.first : none;
        const MaterialOverride& g = pair.second ? *pair.second : none;
        // Whatever cannot be blended comes from the nearer side, changing over at t = 0.5, where
        // the target already counts.
        const MaterialOverride& base = t < 0.5f ? f : g;
        MaterialOverride r = base;
        r.layer = layer;
        if (base.name.empty()) r.name = pair.second ? g.name : f.name;
        if (f.tint != g.tint) r.tint = blendPackedColour(f.tint, g.tint, t);
        r.normalStrength = std::clamp(lerp(f.normalStrength, g.normalStrength, t), 0.0f, 10.0f);
        // Roughness is blended only if both sides override it; otherwise the flag and value copied
        // from base stand together.
        if (f.overrideRoughness && g.overrideRoughness) {
            r.overrideRoughness = true;
            r.roughness = std::clamp(lerp(f.roughness, g.roughness, t), 0.04f, 1.0f);
        }
        r.baseColor = blendBoth(f.baseColor, g.baseColor, base.baseColor, t);
        r.reflection = blendBoth(f.reflection, g.reflection, base.reflection, t);
        r.refraction = blendBoth(f.refraction, g.refraction, base.refraction, t);
        r.emission = blendBoth(f.emission, g.emission, base.emission, t);
        r.metalness = blendBoth(f.metalness, g.metalness, base.metalness, t);
        r.ior = blendBoth(f.ior, g.ior, base.ior, t);
        if (f.emissionIntensity && g.emissionIntensity)
            r.emissionIntensity = interpolatePositive(*f.emissionIntensity, *g.emissionIntensity, t);
        out.push_back(std::move(r));
    }
    return out;
}

BlendableState interpolateBlendableState(const BlendableState& from, const BlendableState& to, float t) {
    return {interpolateLightingSettings(from.lighting, to.lighting, t),
            interpolateLightOverrides(from.lightOverrides, to.lightOverrides, t),
            interpolateMaterialOverrides(from.materialOverrides, to.materialOverrides, t)};
}

}  // namespace batch
