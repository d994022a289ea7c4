#pragma once
// Studio-side changes to scene materials, material reassignments and the clay
// mode settings. Plain values; the ranges are those project files enforce.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/vector3.h"

struct MaterialColorCorrection {
    bool invert = false;
    float hue = 0.0f;            // degrees, -180..180
    float saturation = 0.0f;     // -100..100
    Vec3f tint{1.0f, 1.0f, 1.0f};  // each 0..1
    float tintStrength = 0.0f;   // 0..100
    float brightness = 0.0f;     // -100..100
    float contrast = 0.0f;       // -100..100
    float gamma = 1.0f;          // 0.1..10

    friend bool operator==(const MaterialColorCorrection&, const MaterialColorCorrection&) = default;
};

enum class MaterialWaterType : std::uint32_t { None = 0, Pool = 1, Pond = 2, Fountain = 3, Sea = 4 };

// The stored word of a water type ("none" … "sea"); empty for an unknown value.
std::string_view materialWaterTypeWord(MaterialWaterType type);
std::optional<MaterialWaterType> materialWaterTypeFromWord(std::string_view word);

struct MaterialOverride {
    std::uint32_t layer = 0;        // scene material layer, 1..65535 in a project; unique in a list
    std::string name;               // material name (at most 1024 UTF-16 units), to match it again
    std::uint32_t tint = 0xFFFFFF;  // red in bits 0-7, green 8-15, blue 16-23
    float roughness = 0.65f;        // 0.04..1
    float normalStrength = 1.0f;    // 0..10
    bool overrideRoughness = false; // the roughness replaces the material's own
    std::optional<MaterialColorCorrection> baseCC;
    std::optional<Vec3f> baseColor;          // each 0..1
    std::optional<float> metalness;          // 0..1
    std::optional<float> ior;                // 1..100
    std::optional<Vec3f> reflection;         // each 0..1
    std::optional<Vec3f> refraction;         // each 0..1
    std::optional<Vec3f> emission;           // each 0..1
    std::optional<float> emissionIntensity;  // 0..1,000,000
    std::optional<float> opacity;            // 0..1
    std::optional<float> coatAmount;         // 0..1
    std::optional<float> coatGlossiness;     // 0..1
    std::optional<float> refractionGlossiness;  // 0..1
    std::optional<float> waveStrength;       // 0..100
    std::optional<float> waveSpeed;          // 0..1000
    std::optional<float> waveSize;           // 0.001..1000
    std::optional<float> windDirection;      // degrees, -360..360
    std::optional<float> waterClarity;       // 0.001..1000
    std::optional<float> caustics;           // 0..100
    std::optional<Vec3f> waterColor;         // each 0..1
    std::optional<MaterialWaterType> waterType;
    std::optional<float> uvTilingU;          // 0.001..1000
    std::optional<float> uvTilingV;          // 0.001..1000
    std::optional<float> uvOffsetU;          // -1000..1000
    std::optional<float> uvOffsetV;          // -1000..1000
    std::optional<float> uvRotation;         // degrees, -360..360

    // True when the record changes anything: a tint other than white, its own roughness, a
    // normal strength other than exactly 1, or any optional member.
    bool isEdited() const;

    friend bool operator==(const MaterialOverride&, const MaterialOverride&) = default;
};

// Whether the override carries any of its optional members (colour correction, base colour,
// metalness … UV rotation) besides the tint, roughness and normal strength.
bool carriesOptionalPart(const MaterialOverride& o);

struct MaterialAssignment {
    std::string object;  // 1..4096 units; "*" for every object
    std::string from;    // 1..1024 units: the material it replaces
    std::string to;      // 1..1024 units: the material put in its place

    friend bool operator==(const MaterialAssignment&, const MaterialAssignment&) = default;
};

struct ClayOptions {
    bool enabled = false;        // every material rendered as neutral clay
    bool keepRefraction = true;  // glass stays glass
    bool keepReflection = false; // metals and mirrors keep their reflection
    bool keepBump = true;
    bool keepOpacity = true;     // opacity cut-outs stay
    bool edges = false;          // edge overlay
    float albedo = 0.5f;         // 0..1

    // Flags equal and albedo equal as floats (a NaN is never equal).
    friend bool operator==(const ClayOptions&, const ClayOptions&) = default;
};
