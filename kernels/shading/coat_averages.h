#pragma once
// The hemispherical averages of the rough coats one kernel has met, kept by the coat's
// weight, GGX alpha and index. Bsdf::prepareCoat() works a rough coat's average out of
// eight directional albedos of four visible normals each, at every hit; a scene has a few
// coats, each on many hits. What a kept entry gives is what prepareCoat() gave for the same
// three values, bit for bit; a coat whose roughness or weight a map moves from hit to hit
// finds its entry less often and works its average out as before. Header only.

#include <cstdint>
#include <cstring>

#include "kernels/shading/bsdf.h"

namespace shading {

class CoatAverages {
public:
    // Sets b.coatAverage as b.prepareCoat() does; a rough coat without a fit takes a kept
    // average when it has one and is kept otherwise.
    void prepare(Bsdf& b) {
        if (b.coatFitted || !(b.coatAlpha > 0)) {
            b.prepareCoat();  // the fit's average and the smooth coat's cost a few operations
            return;
        }
        const Key key = keyOf(b);
        Entry& e = entries_[slotOf(key)];
        if (e.kept && e.key == key) {
            b.coatAverage = e.average;
            b.coatKeptMu = ~0u;  // as prepareCoat() does: the coat may be another one now
            return;
        }
        b.prepareCoat();
        e.key = key;
        e.average = b.coatAverage;
        e.kept = true;
    }

private:
    struct Key {
        std::uint32_t coat = 0, alpha = 0, eta = 0;
        bool operator==(const Key&) const = default;
    };
    static Key keyOf(const Bsdf& b) {
        Key k;
        std::memcpy(&k.coat, &b.coat, 4);
        std::memcpy(&k.alpha, &b.coatAlpha, 4);
        std::memcpy(&k.eta, &b.coatEta, 4);
        return k;
    }
    static constexpr std::uint32_t kSlots = 8;
    static std::uint32_t slotOf(const Key& k) { return ((k.alpha >> 13) ^ (k.eta >> 15) ^ (k.coat >> 17)) % kSlots; }

    struct Entry {
        Key key;
        float average = 0;
        bool kept = false;
    };
    Entry entries_[kSlots];
};

}  // namespace shading
