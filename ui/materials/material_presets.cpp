/*
 * A constant table of sRGB looks is turned once into linear presets, and a chosen preset is copied
 * into a new viewer material. The clay functions are separate from that: they take settings by
 * value or reference and return a label, a menu item or changed settings, so the caller has to
 * store the result.
 */
#include "ui/materials/material_presets.h"

#include <cmath>
#include <vector>

namespace materials {

namespace {

using material_lister::ViewerMaterialKind;

struct PresetRow {
    const char* id;
    const char* name;
    const char* group;
    ViewerMaterialKind kind;
    // sRGB bytes from 0 to 255, made linear when the presets are built.
    int r, g, b;
    float roughness, ior;
};

constexpr ViewerMaterialKind G = ViewerMaterialKind::Glass, M = ViewerMaterialKind::Metal,
                             D = ViewerMaterialKind::Dielectric;

// The row order is kept in the list handed out, and rows of one group stand together. The id
// becomes part of the origin of materials made from the row, so renaming one changes what new
// materials carry.
constexpr PresetRow kRows[] = {
    {"glass-clear", "Glass (clear)", "Glass", G, 255, 255, 255, 0.04f, 1.52f},
    {"glass-frosted", "Frosted glass", "Glass", G, 250, 252, 252, 0.35f, 1.52f},
    {"glass-tinted", "Tinted glass (green)", "Glass", G, 196, 224, 212, 0.04f, 1.52f},
    {"glass-bronze", "Tinted glass (bronze)", "Glass", G, 214, 190, 160, 0.04f, 1.52f},
    {"water", "Water", "Glass", G, 230, 245, 250, 0.04f, 1.33f},
    {"mirror", "Mirror", "Metal", M, 245, 245, 245, 0.04f, 1.5f},
    {"chrome", "Chrome (polished)", "Metal", M, 225, 225, 228, 0.06f, 1.5f},
    {"steel-brushed", "Brushed steel", "Metal", M, 196, 197, 199, 0.32f, 1.5f},
    {"aluminium", "Aluminium (satin)", "Metal", M, 232, 233, 235, 0.22f, 1.5f},
    {"gold", "Gold", "Metal", M, 255, 214, 140, 0.15f, 1.5f},
    {"copper", "Copper", "Metal", M, 250, 190, 160, 0.2f, 1.5f},
    {"brass", "Brass (satin)", "Metal", M, 240, 205, 130, 0.3f, 1.5f},
    {"wood-oak", "Wood (light oak)", "Wood", D, 182, 140, 96, 0.55f, 1.5f},
    {"wood-walnut", "Wood (walnut)", "Wood", D, 96, 64, 42, 0.5f, 1.5f},
    {"wood-lacquered", "Wood (lacquered)", "Wood", D, 150, 98, 60, 0.12f, 1.5f},
    {"plastic-white", "Plastic (white gloss)", "Plastic", D, 235, 235, 235, 0.1f, 1.46f},
    {"plastic-black", "Plastic (black matte)", "Plastic", D, 28, 28, 30, 0.6f, 1.46f},
    {"plastic-red", "Plastic (red)", "Plastic", D, 190, 30, 28, 0.25f, 1.46f},
    {"rubber", "Rubber", "Plastic", D, 40, 40, 40, 0.85f, 1.52f},
    {"fabric-linen", "Fabric (linen)", "Fabric", D, 200, 190, 170, 0.95f, 1.4f},
    {"fabric-velvet", "Fabric (dark velvet)", "Fabric", D, 60, 38, 52, 1.0f, 1.4f},
    {"leather", "Leather (brown)", "Fabric", D, 110, 70, 45, 0.45f, 1.5f},
    {"concrete", "Concrete", "Stone", D, 150, 148, 142, 0.9f, 1.5f},
    {"marble", "Marble (white polished)", "Stone", D, 232, 230, 226, 0.08f, 1.49f},
    {"granite", "Granite (dark)", "Stone", D, 70, 68, 66, 0.3f, 1.5f},
    {"ceramic", "Ceramic tile (glossy)", "Stone", D, 240, 240, 236, 0.06f, 1.5f},
    {"plaster", "Plaster (white wall)", "Paint", D, 225, 222, 215, 0.9f, 1.5f},
    {"paint-satin", "Paint (satin, gray)", "Paint", D, 150, 152, 155, 0.4f, 1.5f},
    {"clay", "Clay (neutral)", "Other", D, 186, 186, 186, 1.0f, 1.5f},
};

// Bytes up to 10 fall on the straight part of the curve, since 10 / 255 is about 0.039. Byte 186
// gives about 0.49 and 255 gives 1.
float channelToLinear(int byte) {
    const double c = byte / 255.0;
    return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

}  // namespace

Vec3f srgb8ToLinear(int red, int green, int blue) {
    return {channelToLinear(red), channelToLinear(green), channelToLinear(blue)};
}

std::span<const MaterialPreset> materialPresets() {
    // The vector isn't changed after it is built, so the returned span stays valid, and the texts
    // it points to are string literals.
    static const std::vector<MaterialPreset> presets = [] {
        std::vector<MaterialPreset> out;
        // The values are matched to MaterialPreset's fields by position. Roughness and ior are
        // both floats, so swapping them in one struct but not the other would still compile.
        for (const PresetRow& row : kRows)
            out.push_back({row.id, row.name, row.group, row.kind, srgb8ToLinear(row.r, row.g, row.b), row.roughness,
                           row.ior});
        return out;
    }();
    return presets;
}

// Fields not set here keep the defaults of ViewerMaterial.
material_lister::ViewerMaterial presetMaterial(const MaterialPreset& preset) {
    material_lister::ViewerMaterial m;
    m.name = preset.displayName;
    m.origin = std::string("preset:") + preset.id;
    m.kind = static_cast<std::uint8_t>(preset.kind);
    m.color = preset.color;
    m.roughness = preset.roughness;
    m.ior = preset.ior;
    return m;
}

// The dot appears only while clay is on; the small triangle is there in both states.
std::string clayButtonLabel(const ClayOptions& clay) { return clay.enabled ? "Clay \u25CF \u25BE" : "Clay \u25BE"; }

// The bounds lie between the albedos that clayAfterCommand sets, so 0.75, 0.5 and 0.18 each lead
// back to their own item. Other values fall into a band: 0.4 counts as neutral, and exactly 0.3 as
// dark.
int clayBrightnessItem(float albedo) {
    if (albedo > 0.6f) return 2847;
    if (albedo > 0.3f) return 2848;
    return 2849;
}

ClayOptions clayAfterCommand(ClayOptions clay, int id, int argument) {
    // Switching an option turns clay on as well, even when the option itself goes off.
    auto optionOn = [&clay](bool& flag) {
        flag = !flag;
        clay.enabled = true;
    };
    switch (id) {
        case 2808:
        case 2841: clay.enabled = !clay.enabled; break;
        // Sets all six flags outright instead of flipping them. Argument 37 is 32 + 4 + 1: clay
        // on, reflection kept, edges on, and the other three off. The albedo is left alone.
        case 2809:
            clay.enabled = argument & 1;
            clay.keepRefraction = argument & 2;
            clay.keepReflection = argument & 4;
            clay.keepBump = argument & 8;
            clay.keepOpacity = argument & 16;
            clay.edges = argument & 32;
            break;
        case 2842: optionOn(clay.keepRefraction); break;
        case 2843: optionOn(clay.keepReflection); break;
        case 2844: optionOn(clay.keepBump); break;
        case 2845: optionOn(clay.keepOpacity); break;
        case 2846: optionOn(clay.edges); break;
        // Choosing a brightness also turns clay on. A new albedo here must stay within the
        // matching band of clayBrightnessItem, or the check mark moves to another item.
        case 2847: clay.albedo = 0.75f, clay.enabled = true; break;
        case 2848: clay.albedo = 0.5f, clay.enabled = true; break;
        case 2849: clay.albedo = 0.18f, clay.enabled = true; break;
        // An unknown id returns the settings unchanged.
        default: break;
    }
    return clay;
}

}  // namespace materials
