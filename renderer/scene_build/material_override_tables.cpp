#include "renderer/scene_build/material_override_tables.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <set>
#include <stdexcept>

#include "kernels/path/trace_layout.h"
#include "platform/os/utf8_text.h"
#include "renderer/scene_build/coat_fit.h"
#include "renderer/scene_build/live_material_helpers.h"
#include "platform/os/crc32.h"

namespace {

constexpr std::size_t kRowWords = 28;

float asFloat(std::uint32_t w) { return std::bit_cast<float>(w); }
std::uint32_t asWord(float f) { return std::bit_cast<std::uint32_t>(f); }

bool within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }
bool within(const std::optional<float>& v, float lo, float hi) { return !v || within(*v, lo, hi); }
bool within(const Vec3f& v, float lo, float hi) { return within(v.x, lo, hi) && within(v.y, lo, hi) && within(v.z, lo, hi); }
bool within(const std::optional<Vec3f>& v, float lo, float hi) { return !v || within(*v, lo, hi); }

bool validCorrection(const MaterialColorCorrection& cc) {
    return within(cc.hue, -180, 180) && within(cc.saturation, -100, 100) && within(cc.tint, 0, 1) &&
           within(cc.tintStrength, 0, 100) && within(cc.brightness, -100, 100) && within(cc.contrast, -100, 100) &&
           within(cc.gamma, 0.1f, 10);
}

bool validOverride(const MaterialOverride& o) {
    return o.tint <= 0xFFFFFFu && within(o.roughness, 0.04f, 1) && within(o.normalStrength, 0, 10) &&
           (!o.baseCC || validCorrection(*o.baseCC)) && within(o.baseColor, 0, 1) && within(o.metalness, 0, 1) &&
           within(o.ior, 1, 100) && within(o.reflection, 0, 1) && within(o.refraction, 0, 1) &&
           within(o.emission, 0, 1) && within(o.emissionIntensity, 0, 1000000) && within(o.opacity, 0, 1) &&
           within(o.coatAmount, 0, 1) && within(o.coatGlossiness, 0, 1) && within(o.refractionGlossiness, 0, 1) &&
           within(o.waveStrength, 0, 100) && within(o.waveSpeed, 0, 1000) && within(o.waveSize, 0.001f, 1000) &&
           within(o.windDirection, -360, 360) && within(o.waterClarity, 0.001f, 1000) && within(o.caustics, 0, 100) &&
           within(o.waterColor, 0, 1) && (!o.waterType || static_cast<std::uint32_t>(*o.waterType) <= 4) &&
           within(o.uvTilingU, 0.001f, 1000) && within(o.uvTilingV, 0.001f, 1000) && within(o.uvOffsetU, -1000, 1000) &&
           within(o.uvOffsetV, -1000, 1000) && within(o.uvRotation, -360, 360);
}

float hexagonalHue(float r, float g, float b) {
    const float hi = std::max({r, g, b}), lo = std::min({r, g, b}), d = hi - lo;
    if (d <= 1e-12f) return 0.0f;
    float h;
    if (r == hi) {
        h = (g - b) / d;
        h -= 6.0f * std::floor(h / 6.0f);
    } else if (g == hi) {
        h = (b - r) / d + 2.0f;
    } else {
        h = (r - g) / d + 4.0f;
    }
    return h * 60.0f;
}

// Water presets P1-P14 of types 1-4.
constexpr float kWaterPresets[4][14] = {
    {0.07f, 2.0f, 0.08f, 0.15f, 35, 1.0f, 0.85f, 0.45f, 0.07f, 0.04f, 0.02f, 0.12f, 0.2f, 1.8f},
    {0.04f, 0.8f, 0.02f, 0.0f, 20, 0.8f, 0.9f, 1.6f, 0.9f, 1.4f, 0.08f, 0.12f, 0.06f, 0.5f},
    {0.07f, 0.35f, 0.015f, 0.1f, 0, 1.0f, 1.0f, 0.45f, 0.08f, 0.06f, 0.02f, 0.1f, 0.15f, 1.4f},
    {0.22f, 30.0f, 0.15f, 0.5f, 30, 1.0f, 0.7f, 0.6f, 0.12f, 0.09f, 0.02f, 0.25f, 0.35f, 1.0f},
};

}  // namespace

void checkMaterialOverrides(std::span<const MaterialOverride> overrides, std::uint32_t paramLayers) {
    std::set<std::uint32_t> seen;
    for (const MaterialOverride& o : overrides)
        if (o.layer == 0 || o.layer >= paramLayers || !seen.insert(o.layer).second || !validOverride(o))
            throw std::runtime_error("Invalid material override");
}

bool isIdentityCorrection(const MaterialColorCorrection& cc) {
    return !cc.invert && cc.hue == 0 && cc.saturation == 0 && cc.tintStrength == 0 && cc.brightness == 0 &&
           cc.contrast == 0 && cc.gamma == 1;
}

std::array<std::uint32_t, 12> buildColourCorrectionEntry(const MaterialColorCorrection& cc,
                                                         const std::optional<Vec3f>& base, std::uint32_t tint) {
    std::array<std::uint32_t, 12> e{};
    std::uint32_t flags = 0;
    if (base) flags |= 1;
    if (cc.invert) flags |= 2;
    if (cc.hue != 0 || cc.saturation != 0 || cc.tintStrength != 0) flags |= 4;
    if (cc.brightness != 0 || cc.contrast != 0) flags |= 8;
    if (cc.gamma != 1) flags |= 16;
    e[0] = flags;
    e[1] = asWord(cc.hue);
    e[2] = asWord(cc.saturation / 100.0f + 1.0f);
    e[3] = asWord(std::clamp(cc.tintStrength / 100.0f, 0.0f, 1.0f));
    e[4] = asWord(hexagonalHue(std::clamp(cc.tint.x, 0.0f, 1.0f), std::clamp(cc.tint.y, 0.0f, 1.0f),
                               std::clamp(cc.tint.z, 0.0f, 1.0f)));
    e[5] = asWord(cc.brightness / 100.0f);
    e[6] = asWord(cc.contrast / 100.0f + 1.0f);
    e[7] = asWord(1.0f / std::max(cc.gamma, 0.1f));
    if (base) {
        e[8] = asWord(base->x);
        e[9] = asWord(base->y);
        e[10] = asWord(base->z);
    }
    e[11] = tint;
    return e;
}

std::vector<std::uint32_t> buildOverrideParameters(std::span<const MaterialOverride> overrides,
                                                   std::span<const std::uint32_t> layerParams,
                                                   const std::map<std::uint32_t, MaterialColorCorrection>& live) {
    const std::uint32_t layers = static_cast<std::uint32_t>(layerParams.size() / 4);
    checkMaterialOverrides(overrides, layers);
    std::vector<std::uint32_t> params(layerParams.begin(), layerParams.end());
    std::map<std::uint32_t, const MaterialOverride*> byLayer;
    for (const MaterialOverride& o : overrides) {
        std::uint32_t* p = &params[static_cast<std::size_t>(o.layer) * 4];
        if (o.tint != 0xFFFFFFu) {
            p[0] |= 1u << 3;
            p[1] = o.tint;
        }
        p[2] = asWord(o.normalStrength * asFloat(layerParams[static_cast<std::size_t>(o.layer) * 4 + 2]));
        if (o.overrideRoughness) {
            // Bit 15: the override's roughness stands over a BSDF record's.
            p[0] |= 1u << 2 | trace_layout::kLayerRoughnessOverride;
            p[3] = asWord(o.roughness);
        }
        byLayer[o.layer] = &o;
    }
    std::set<std::uint32_t> ccLayers;
    for (const auto& [layer, cc] : live)
        if (layer != 0 && layer < layers) ccLayers.insert(layer);
    for (const auto& [layer, o] : byLayer)
        if (o->baseCC || o->baseColor) ccLayers.insert(layer);
    for (std::uint32_t layer : ccLayers) {
        const auto o = byLayer.find(layer);
        const MaterialOverride* over = o == byLayer.end() ? nullptr : o->second;
        const auto l = live.find(layer);
        const MaterialColorCorrection cc =
            over && over->baseCC ? *over->baseCC : (l != live.end() ? l->second : MaterialColorCorrection{});
        const std::optional<Vec3f> base = over ? over->baseColor : std::nullopt;
        if (isIdentityCorrection(cc) && !base) continue;
        std::uint32_t* p = &params[static_cast<std::size_t>(layer) * 4];
        const std::array<std::uint32_t, 12> entry = buildColourCorrectionEntry(cc, base, p[1]);
        const std::uint32_t index = static_cast<std::uint32_t>(params.size() / 4);
        p[0] |= 1u << 9;
        p[1] = index;
        params.insert(params.end(), entry.begin(), entry.end());
    }
    return params;
}

std::uint32_t waterNameKey(const std::string& name, std::uint32_t layer) {
    if (name.empty()) return layer;
    const std::u16string units = utf8_text::toUtf16(name, utf8_text::Repair::eachSequence);
    std::string bytes;
    for (char16_t u : units) bytes.push_back(u < 128 ? static_cast<char>(u) : '?');
    return crc32_ieee::update(0, bytes.data(), bytes.size());
}

std::uint32_t buildWaterRecord(std::vector<std::uint32_t>& words, std::uint32_t layer, std::uint32_t layerCount,
                               std::uint32_t type, std::uint32_t key, std::uint32_t recordWords, bool keepIor,
                               const OverrideWaterHint* hint) {
    const std::size_t row = static_cast<std::size_t>(layer) * kRowWords;
    if (type > 4 || layer == 0 || layer >= layerCount || row + kRowWords > words.size() || words.size() % 4 != 0)
        return 0;
    std::vector<std::uint32_t> record(192, 0);
    const std::size_t existing = static_cast<std::size_t>(words[row + 24] >> 10) * 4;
    const bool hasRecord = (words[row + 24] >> 10) != 0 && existing < words.size();
    if (hasRecord) {
        const std::size_t n = std::min<std::size_t>({recordWords, 192, words.size() - existing});
        std::copy_n(words.begin() + existing, n, record.begin());
    }
    std::uint32_t result = 0;
    if (type >= 1) {
        const float* p = kWaterPresets[type - 1];
        std::array<float, 3> absorption{p[7], p[8], p[9]};
        if (hasRecord && (record[0] & (1u << 5)))
            absorption = {asFloat(record[16]), asFloat(record[17]), asFloat(record[18])};
        else if (hint && hint->hasAbsorption)
            absorption = hint->absorption;
        else if (hasRecord && (record[0] & (1u << 21)))
            absorption = {asFloat(record[188]), asFloat(record[189]), asFloat(record[190])};
        const float block[16] = {p[0], p[1], p[2], p[3], p[4] * std::numbers::pi_v<float> / 180.0f, p[5], p[6], 0,
                                 p[10], p[11], p[12], p[13], 0, 0, 0, 0};
        for (int k = 0; k < 16; ++k) record[176 + k] = asWord(block[k]);
        record[183] = (key & 0x7FFFFFFFu) | (1u << 23);
        for (int k = 0; k < 3; ++k) {
            const float a = std::isfinite(absorption[k]) ? std::clamp(absorption[k], 0.0f, 1000.0f) : 0.0f;
            record[188 + k] = asWord(a);
        }
        record[191] = 0;
        if (!keepIor) {
            words[row] = asWord(1.333f);
            if ((words[row + 24] & 3u) == 3u) words[row + 23] = asWord(1.333f);
        }
        if (!(words[row + 19] & 1u)) result |= 1u << 8;
        for (int k = 0; k < 3; ++k) words[row + 16 + k] = asWord(1.0f);
        words[row + 19] = 1;
        record[0] = (record[0] & ~(1u << 5)) | (1u << 21);
    } else {
        if (!hasRecord || !(record[0] & (1u << 21))) return 0;
        std::fill(record.begin() + 176, record.end(), 0u);
        const float largest = std::max({asFloat(record[16]), asFloat(record[17]), asFloat(record[18])});
        record[0] &= ~(1u << 21);
        record[0] = largest > 0.0f ? record[0] | (1u << 5) : record[0] & ~(1u << 5);
        if (hint && hint->hasShadow) {
            for (int k = 0; k < 3; ++k) words[row + 16 + k] = asWord(hint->shadowColour[k]);
            words[row + 19] = hint->shadowOn > 0.5f ? 1u : 0u;
        } else {
            std::fill_n(words.begin() + row + 16, 4, 0u);
        }
    }
    if (words.size() * 4 < 0x3FFFD00u) {
        const std::uint32_t index = static_cast<std::uint32_t>(words.size() / 4);
        words.insert(words.end(), record.begin(), record.end());
        words[row + 24] = (words[row + 24] & 0x3FFu) | index << 10;
        result |= 1u;
    }
    return result;
}

std::array<float, 3> mixEmissionGroup(const std::map<std::uint32_t, EmissionMixEntry>& mix, std::uint32_t layer,
                                      std::array<float, 3> rgb) {
    auto luminance = [](const std::array<float, 3>& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; };
    for (std::uint32_t key : {0x10000u, 0x10000u + layer}) {
        const auto e = mix.find(key);
        if (e == mix.end()) continue;
        const float c = e->second.intensity;
        if (c <= 0.0f) return {0, 0, 0};
        std::array<float, 3> t;
        for (int k = 0; k < 3; ++k) t[k] = rgb[k] * e->second.colour[k] / c;
        const float lr = luminance(rgb), lt = luminance(t);
        const float scale = lr > 0.0f && lt > 0.0f ? lr / lt * c : c;
        for (int k = 0; k < 3; ++k) rgb[k] = t[k] * scale;
    }
    return rgb;
}

void applyEmissionMix(const std::map<std::uint32_t, EmissionMixEntry>& mix, std::vector<std::uint32_t>& words,
                      std::uint32_t layerCount) {
    if (mix.empty()) return;
    const bool groups = mix.lower_bound(0x10000u) != mix.end();
    for (std::uint32_t i = 1; i < layerCount; ++i) {
        const std::size_t row = static_cast<std::size_t>(i) * kRowWords;
        if (row + kRowWords > words.size()) break;
        std::array<float, 3> e{asFloat(words[row + 4]), asFloat(words[row + 5]), asFloat(words[row + 6])};
        if (words[row + 7] & (1u << 6)) {
            std::array<float, 3> m{1, 1, 1};
            if (auto all = mix.find(0); all != mix.end()) m = all->second.colour;
            if (auto own = mix.find(i); own != mix.end())
                for (int k = 0; k < 3; ++k) m[k] *= own->second.colour[k];
            for (int k = 0; k < 3; ++k) e[k] *= m[k];
        } else if (groups && (words[row + 7] & 1u)) {
            e = mixEmissionGroup(mix, i, e);
        } else {
            continue;
        }
        for (int k = 0; k < 3; ++k) words[row + 4 + k] = asWord(e[k]);
    }
}

namespace {

float component(const Vec3f& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

constexpr std::size_t kNoRecord = ~std::size_t(0);

// The record whose lobes an override changes: the row's own when it has `recordWords` words
// inside the table, copied first when another row names it too (a viewer material starts
// with the record of the layer it is based on, and a coat on one must not coat the other);
// else, when `add`, a new one of `recordWords` zero words. New records start at the first
// multiple of 4 words at or after the table's end and the row's lobe word keeps its low 10
// bits; none is added past index 0x3FFFFF. Returns the record's first word, or kNoRecord.
std::size_t lobeRecord(std::vector<std::uint32_t>& words, std::uint32_t layer, std::uint32_t layerCount,
                       std::uint32_t recordWords, bool add) {
    const std::size_t row = static_cast<std::size_t>(layer) * kRowWords;
    const std::uint32_t record = words[row + 24] >> 10;
    const bool fits = record != 0 && 4ull * record + recordWords <= words.size();
    if (fits) {
        bool shared = false;
        for (std::uint32_t other = 0; other < layerCount && !shared; ++other) {
            const std::size_t at = static_cast<std::size_t>(other) * kRowWords;
            if (at + kRowWords > words.size()) break;
            shared = other != layer && (words[at + 24] >> 10) == record;
        }
        if (!shared) return 4ull * record;
    } else if (!add) {
        return kNoRecord;
    }
    const std::uint64_t start = (words.size() + 3) / 4 * 4;
    if (start / 4 > 0x3FFFFF) return kNoRecord;
    words.resize(start + recordWords, 0u);
    if (fits) std::copy_n(words.begin() + 4 * std::ptrdiff_t(record), recordWords, words.begin() + std::ptrdiff_t(start));
    words[row + 24] = (words[row + 24] & 0x3FFu) | static_cast<std::uint32_t>(start / 4) << 10;
    return start;
}

// Where a coat goes on a record: the words an override writes (flag bit 6, weight 2, index 7,
// colour 8-10, roughness 11, the fit 20-23), or, on a record with base, specular or coat
// values of its own (flags 0x1, 0x2, 0x4), whose words 1-17 the kernels read, that record's
// own coat (flag 0x4, weight 12, colour 13-15, roughness 16, index 17; docs/SHADING.md).
struct CoatWords {
    std::uint32_t flag, weight, ior, colour, roughness;
    bool fit;
};
constexpr CoatWords kOverrideCoat{1u << 6, 2, 7, 8, 11, true};
constexpr CoatWords kRecordCoat{1u << 2, 12, 17, 13, 16, false};
constexpr std::uint32_t kRecordLobes = 0x1u | 0x2u | 0x4u;

// The coat and rough-glass lobes of an override on its layer's record.
void applyRecordLobes(std::vector<std::uint32_t>& words, std::uint32_t layer, bool glass, const MaterialOverride& o,
                      std::uint32_t layerCount, std::uint32_t recordWords) {
    const bool coat = o.coatAmount || o.coatGlossiness;
    const bool roughGlass = o.refractionGlossiness && glass;
    if (!coat && !roughGlass) return;
    const bool add = (o.coatAmount && *o.coatAmount > 0.0f) || (roughGlass && *o.refractionGlossiness < 0.999f);
    const std::size_t at = lobeRecord(words, layer, layerCount, recordWords, add);
    if (at == kNoRecord) return;
    if (coat) {
        const CoatWords& c = (words[at] & kRecordLobes) ? kRecordCoat : kOverrideCoat;
        const float weight = std::clamp(o.coatAmount ? *o.coatAmount : asFloat(words[at + c.weight]), 0.0f, 1.0f);
        if (weight > 0.0f) {
            words[at + c.weight] = asWord(weight);
            if (!(asFloat(words[at + c.ior]) > 1.0f)) words[at + c.ior] = asWord(1.6f);
            bool black = true;
            for (int k = 0; k < 3; ++k) black = black && asFloat(words[at + c.colour + k]) == 0.0f;
            if (black)
                for (int k = 0; k < 3; ++k) words[at + c.colour + k] = asWord(1.0f);
            if (o.coatGlossiness) words[at + c.roughness] = asWord(std::clamp(1.0f - *o.coatGlossiness, 0.0f, 1.0f));
            if (c.fit) {
                const std::array<float, 4> fit = coatLobeFit(asFloat(words[at + c.roughness]), asFloat(words[at + c.ior]));
                for (int k = 0; k < 4; ++k) words[at + 20 + k] = asWord(fit[k]);
            }
            words[at] |= c.flag;
        } else {
            words[at + c.weight] = 0;
            words[at] &= ~c.flag;
        }
    }
    if (roughGlass) {
        const float r = std::clamp(1.0f - *o.refractionGlossiness, 0.0f, 1.0f);
        if (r > 0.001f) {
            words[at + 15] = asWord(r);
            words[at] |= 1u << 4;
        } else {
            words[at + 15] = 0;
            words[at] &= ~(1u << 4);
        }
    }
}

// A metalness override on a layer that is not glass, as live edits give it: record flag
// 0x800 with the metalness in word 58, which stands over the record's own (the kernels make
// a share of the layer a conductor, all of it at 1). An opacity override between 0 and 1 on
// a layer that is neither glass nor emissive: record flag 0x400 with the opacity in word 59
// (the kernels keep that share of the rays that cross the layer's cut-out faces; the live
// effects give its faces the cut-out flag). Records shorter than the 64 words of a live
// record are copied into one first.
constexpr std::uint32_t kPartialMetalFlag = 1u << 11, kPartialOpacityFlag = 1u << 10;
constexpr std::uint32_t kPartialMetalWord = 58, kPartialOpacityWord = 59, kPartialRecordWords = 64;

// The position of the layer's own record of at least 64 words, made or copied for it; kNoRecord
// when there is no room.
std::size_t partialRecord(std::vector<std::uint32_t>& words, std::uint32_t layer, std::uint32_t layerCount,
                          std::uint32_t recordWords) {
    const std::size_t row = static_cast<std::size_t>(layer) * kRowWords;
    const std::uint32_t own = words[row + 24] >> 10;
    if (recordWords >= kPartialRecordWords || own == 0)
        return lobeRecord(words, layer, layerCount, std::max(recordWords, kPartialRecordWords), true);
    if (4ull * own + recordWords > words.size()) return kNoRecord;
    const std::uint64_t start = (words.size() + 3) / 4 * 4;
    if (start / 4 > 0x3FFFFF) return kNoRecord;
    words.resize(start + kPartialRecordWords, 0u);
    std::copy_n(words.begin() + 4 * std::ptrdiff_t(own), recordWords, words.begin() + std::ptrdiff_t(start));
    words[row + 24] = (words[row + 24] & 0x3FFu) | static_cast<std::uint32_t>(start / 4) << 10;
    return start;
}

void scaleEmission(std::uint32_t* e, const MaterialOverride& o, bool clampNegative) {
    float z = std::max({asFloat(e[0]), asFloat(e[1]), asFloat(e[2])});
    std::array<float, 3> d{1, 1, 1};
    if (z > 0.0f) d = {asFloat(e[0]) / z, asFloat(e[1]) / z, asFloat(e[2]) / z};
    if (o.emission) d = {o.emission->x, o.emission->y, o.emission->z};
    if (o.emissionIntensity) z = *o.emissionIntensity;
    for (int k = 0; k < 3; ++k) {
        float v = z * d[k];
        if (clampNegative && v < 0.0f) v = 0.0f;
        e[k] = asWord(v);
    }
}

}  // namespace

bool applyOverrideRows(std::span<const MaterialOverride> overrides, std::vector<std::uint32_t>& words,
                       const OverrideRowContext& context) {
    std::vector<const MaterialOverride*> ordered;
    for (const MaterialOverride& o : overrides) ordered.push_back(&o);
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->layer < b->layer; });
    bool newlyWater = false;
    for (const MaterialOverride* o : ordered) {
        const std::uint32_t layer = o->layer;
        const std::size_t row = static_cast<std::size_t>(layer) * kRowWords;
        if (layer >= context.layerCount || row + kRowWords > words.size()) continue;
        const bool glass = context.glassOf && context.glassOf(layer);
        if (o->waterType && glass) {
            const std::uint32_t result =
                buildWaterRecord(words, layer, context.layerCount, static_cast<std::uint32_t>(*o->waterType),
                                 waterNameKey(o->name, layer), context.recordWords ? context.recordWords : 52, false,
                                 context.waterHintOf ? context.waterHintOf(layer) : nullptr);
            newlyWater = newlyWater || (result & 0x100u);
        }
        if (o->ior) {
            words[row] = asWord(*o->ior);
            if ((words[row + 24] & 3u) == 3u) words[row + 23] = asWord(*o->ior);
        }
        if (o->refraction && glass)
            for (int k = 0; k < 3; ++k) words[row + 1 + k] = asWord(component(*o->refraction, k));
        if (o->reflection && (words[row + 24] & 1u))
            for (int k = 0; k < 3; ++k) words[row + 20 + k] = asWord(component(*o->reflection, k));
        if (o->emission || o->emissionIntensity) {
            const std::uint32_t flags = words[row + 7];
            if ((flags & 1u) && !(flags & 0x10u)) {
                scaleEmission(&words[row + 4], *o, false);
            } else if (!glass) {
                if (const auto at = findSelfIllumWord(words, layer)) scaleEmission(&words[*at], *o, true);
            }
        }
        const std::uint32_t record = words[row + 24] >> 10;
        const std::size_t at = 4ull * record;
        if (record != 0 && at + 192 <= words.size() && (words[at] & (1u << 21))) {
            auto scale = [&](std::size_t k, float by) { words[at + k] = asWord(asFloat(words[at + k]) * by); };
            if (o->waveStrength) scale(176, *o->waveStrength);
            if (o->waveSpeed) scale(181, *o->waveSpeed);
            if (o->waveSize) {
                scale(177, *o->waveSize);
                scale(178, *o->waveSize);
            }
            if (o->windDirection) words[at + 180] = asWord(*o->windDirection * std::numbers::pi_v<float> / 180.0f);
            if (o->caustics) words[at + 187] = asWord(*o->caustics);
            if (o->waterColor)
                for (int k = 0; k < 3; ++k) words[at + 184 + k] = asWord(component(*o->waterColor, k));
            if (o->waterClarity)
                for (int k = 0; k < 3; ++k) scale(188 + k, 1.0f / *o->waterClarity);
        }
        applyRecordLobes(words, layer, glass, *o, context.layerCount, std::max<std::uint32_t>(context.recordWords, 52));
        const bool partMetal = o->metalness && !glass;
        const bool partlyOpaque = o->opacity && *o->opacity > 0.0f && *o->opacity < 1.0f && !glass && !(words[row + 7] & 1u);
        if (partMetal || partlyOpaque) {
            const std::size_t at =
                partialRecord(words, layer, context.layerCount, std::max<std::uint32_t>(context.recordWords, 52));
            if (at != kNoRecord && partMetal) {
                words[at] |= kPartialMetalFlag;
                words[at + kPartialMetalWord] = asWord(std::clamp(*o->metalness, 0.0f, 1.0f));
            }
            if (at != kNoRecord && partlyOpaque) {
                words[at] |= kPartialOpacityFlag;
                words[at + kPartialOpacityWord] = asWord(*o->opacity);
            }
        }
    }
    return newlyWater;
}
