/*
 * Flattens a material into optional values, the user's override first and the renderer's report
 * second, and names differences between two such sets by bit. Merging leaves a value empty when
 * neither side supplies it, and comparing skips values the first set lacks. The bits that come out
 * of a comparison can be passed to the clearing function, which therefore has to group members
 * exactly as the comparison does.
 */
#include "ui/materials/material_edit_values.h"

#include <algorithm>

namespace materials {

namespace {

Rgb rgb(const Vec3f& v) { return {v.x, v.y, v.z}; }

}  // namespace

void clearOverrideValues(MaterialOverride& o, std::uint32_t bits) {
    if (bits & value_bit::color) o.baseColor.reset();
    // Only the flag is dropped; the number stays in the override, but merging ignores it while the
    // flag is false.
    if (bits & value_bit::roughness) o.overrideRoughness = false;
    if (bits & value_bit::metalness) o.metalness.reset();
    if (bits & value_bit::ior) o.ior.reset();
    if (bits & value_bit::reflection) o.reflection.reset();
    if (bits & value_bit::refraction) o.refraction.reset();
    if (bits & value_bit::refractionGlossiness) o.refractionGlossiness.reset();
    if (bits & value_bit::emission) {
        o.emission.reset();
        o.emissionIntensity.reset();
    }
    if (bits & value_bit::opacity) o.opacity.reset();
    if (bits & value_bit::normalScale) o.normalStrength = 1.0f;
    if (bits & value_bit::coat) {
        o.coatAmount.reset();
        o.coatGlossiness.reset();
    }
    if (bits & value_bit::cc) o.baseCC.reset();
}

MaterialEditValues mergeMaterialEditValues(const MaterialOverride* o, const MaterialSurfaceInfo& s) {
    MaterialEditValues v;
    if (o && o->baseColor)
        v.color = rgb(*o->baseColor);
    else if (s.known && (s.hasBaseColour || !s.fromLiveBitmap))
        v.color = s.baseColour;
    v.roughness = o && o->overrideRoughness ? o->roughness : s.roughness;
    if (o && o->metalness)
        v.metalness = *o->metalness;
    else if (s.known)
        v.metalness = s.metal ? 1.0f : 0.0f;
    if (o && o->ior)
        v.ior = *o->ior;
    else if (s.known)
        v.ior = s.ior;
    if (o && o->reflection)
        v.reflection = rgb(*o->reflection);
    else if (s.known && s.sourceReflection)
        v.reflection = s.reflection;
    if (o && o->refraction)
        v.refraction = rgb(*o->refraction);
    else if (s.known && s.glass)
        v.refraction = s.transmission;
    // Colour and intensity fold into one value, the missing half coming from the report. A
    // reported (2, 1, 0.5) splits into colour (1, 0.5, 0.25) and intensity 2; overriding the
    // intensity with 3 gives (3, 1.5, 0.75). A black report counts as white at intensity 0, so an
    // intensity alone still shows, while a colour alone stays black.
    if (o && (o->emission || o->emissionIntensity)) {
        const float m = std::max({s.emission[0], s.emission[1], s.emission[2]});
        Rgb base = m > 0 ? Rgb{s.emission[0] / m, s.emission[1] / m, s.emission[2] / m} : Rgb{1, 1, 1};
        if (o->emission) base = rgb(*o->emission);
        const float intensity = o->emissionIntensity ? *o->emissionIntensity : m;
        v.emission = Rgb{base[0] * intensity, base[1] * intensity, base[2] * intensity};
    } else if (s.known && s.emissive) {
        v.emission = s.emission;
    }
    // These three have no reported counterpart here, so without an override they stay empty.
    if (o) {
        v.refractionGlossiness = o->refractionGlossiness;
        v.coatAmount = o->coatAmount;
        v.coatGlossiness = o->coatGlossiness;
    }
    if (o && o->opacity)
        v.opacity = *o->opacity;
    else if (s.known)
        v.opacity = s.cutout ? 0.0f : 1.0f;
    v.normalScale = o ? o->normalStrength : 1.0f;
    v.cc = o && o->baseCC ? *o->baseCC : s.colourCorrection;
    return v;
}

std::uint32_t MaterialEditValues::changedBits(const MaterialEditValues& a, const MaterialEditValues& b) {
    // One-way on purpose of the argument order: an empty x against a y of 0.5 is no difference,
    // but swapped it is one.
    auto differs = [](const auto& x, const auto& y) { return x && (!y || !(*x == *y)); };
    std::uint32_t bits = 0;
    if (differs(a.color, b.color)) bits |= value_bit::color;
    if (differs(a.roughness, b.roughness)) bits |= value_bit::roughness;
    if (differs(a.metalness, b.metalness)) bits |= value_bit::metalness;
    if (differs(a.ior, b.ior)) bits |= value_bit::ior;
    if (differs(a.reflection, b.reflection)) bits |= value_bit::reflection;
    if (differs(a.refraction, b.refraction)) bits |= value_bit::refraction;
    if (differs(a.refractionGlossiness, b.refractionGlossiness)) bits |= value_bit::refractionGlossiness;
    if (differs(a.emission, b.emission)) bits |= value_bit::emission;
    if (differs(a.opacity, b.opacity)) bits |= value_bit::opacity;
    if (differs(a.normalScale, b.normalScale)) bits |= value_bit::normalScale;
    // Both coat values share one bit, so a change to either names the pair, and clearing by that
    // bit drops both.
    if (differs(a.coatAmount, b.coatAmount) || differs(a.coatGlossiness, b.coatGlossiness)) bits |= value_bit::coat;
    if (differs(a.cc, b.cc)) bits |= value_bit::cc;
    return bits;
}

}  // namespace materials
