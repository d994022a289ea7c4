#pragma once
// The materials one integrator has decoded, kept for the next hits on the same layer: most
// hits of a batch land on a few layers, and a layer whose material reads nothing of the
// hit (no texture at its coordinates, no record maps, no triplanar projection, no face
// colour) decodes to the same bits for every hit with the same layer word, footprint and
// mapped roughness. The tables do not change while a kernel runs. Header only.

#include <cstdint>
#include <cstring>

#include "kernels/path/material.h"

namespace path {

class MaterialMemo {
public:
    struct Key {
        std::uint32_t row = 0, layerWord = 0, footprint = 0, mappedRoughness = 0;
        bool operator==(const Key&) const = default;
    };
    static Key keyOf(const Surface& s, float footprint, float mappedRoughness) {
        Key k;
        k.row = s.row;
        k.layerWord = s.layerWord;
        std::memcpy(&k.footprint, &footprint, 4);
        std::memcpy(&k.mappedRoughness, &mappedRoughness, 4);
        return k;
    }

    // The material kept for `key`, or null.
    const Material* find(const Key& key) const {
        const Entry& e = entries_[slotOf(key)];
        return e.kept && e.key == key ? &e.material : nullptr;
    }
    void keep(const Key& key, const Material& m) {
        Entry& e = entries_[slotOf(key)];
        e.key = key;
        e.material = m;
        e.kept = true;
    }

private:
    static constexpr std::uint32_t kSlots = 16;
    static std::uint32_t slotOf(const Key& key) { return (key.row ^ (key.footprint >> 16)) % kSlots; }

    struct Entry {
        Key key;
        bool kept = false;
        Material material;
    };
    Entry entries_[kSlots];
};

}  // namespace path
