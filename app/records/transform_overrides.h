#pragma once
// Studio-side object and light transforms: a 3×4 delta per object key or light.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Twelve numbers, row-major, translation in the 4th, 8th and 12th.
using Transform3x4 = std::array<float, 12>;

inline constexpr Transform3x4 kIdentityTransform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

struct ObjectTransformOverride {
    std::string key;  // the object's key
    Transform3x4 delta = kIdentityTransform;

    friend bool operator==(const ObjectTransformOverride&, const ObjectTransformOverride&) = default;
};

struct LightTransformOverride {
    std::uint32_t id = 0;
    std::string source;  // the light's source text
    Transform3x4 delta = kIdentityTransform;

    friend bool operator==(const LightTransformOverride&, const LightTransformOverride&) = default;
};

// True when the nine rotation and scale numbers lie within 1e-7 and the three
// translation numbers within 1e-5 of the identity.
bool isIdentityTransform(const Transform3x4& delta);

struct TransformOverrides {
    std::vector<ObjectTransformOverride> objects;
    std::vector<LightTransformOverride> lights;

    // Sorts objects by key (ordinal UTF-16 order) and lights by id, then drops
    // every entry whose delta is the identity. Never fails.
    void normalize();

    // The object's delta, or null (a binary search: the list must be normalized).
    const Transform3x4* find(const std::string& key) const;
    // Sets the object's delta at its sorted place; the identity removes the entry.
    void set(const std::string& key, const Transform3x4& delta);
    // Sets the light's delta at its sorted place (the source text kept when `source` is
    // empty); the identity removes the entry.
    void setLight(std::uint32_t id, const std::string& source, const Transform3x4& delta);

    friend bool operator==(const TransformOverrides&, const TransformOverrides&) = default;
};
