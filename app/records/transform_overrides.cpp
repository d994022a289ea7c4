/*
 * Keeps both override lists sorted and free of identity deltas, so that lookups can use binary
 * search. normalize() establishes this state; find(), set() and setLight() rely on it, and the two
 * setters preserve it. Code that fills the vectors directly has to call normalize() before using
 * them.
 */
#include "app/records/transform_overrides.h"

#include <algorithm>
#include <cmath>

#include "platform/os/utf8_text.h"

bool isIdentityTransform(const Transform3x4& delta) {
    for (std::size_t i = 0; i < delta.size(); ++i) {
        const bool translation = i % 4 == 3;
        const double tolerance = translation ? 1e-5 : 1e-7;
        // Written as a negated <= so that a NaN, which fails every ordering comparison, counts as
        // a change rather than as the identity.
        if (!(std::fabs(static_cast<double>(delta[i]) - kIdentityTransform[i]) <= tolerance)) return false;
    }
    return true;
}

namespace {

bool keyBefore(const std::string& a, const std::string& b) {
    return utf8_text::compareUtf16(a, b, utf8_text::Repair::eachByte) < 0;
}

}  // namespace

void TransformOverrides::normalize() {
    // Equal keys are not merged: the stable sort keeps them in list order, and find() then returns
    // the first one left.
    std::stable_sort(objects.begin(), objects.end(), [](const ObjectTransformOverride& a, const ObjectTransformOverride& b) {
        return keyBefore(a.key, b.key);
    });
    std::stable_sort(lights.begin(), lights.end(),
                     [](const LightTransformOverride& a, const LightTransformOverride& b) { return a.id < b.id; });
    std::erase_if(objects, [](const ObjectTransformOverride& o) { return isIdentityTransform(o.delta); });
    std::erase_if(lights, [](const LightTransformOverride& l) { return isIdentityTransform(l.delta); });
}

const Transform3x4* TransformOverrides::find(const std::string& key) const {
    const auto it = std::lower_bound(objects.begin(), objects.end(), key,
                                     [](const ObjectTransformOverride& o, const std::string& k) { return keyBefore(o.key, k); });
    // The pointer reaches into the vector, so a later set() or normalize() can leave it dangling.
    return it != objects.end() && it->key == key ? &it->delta : nullptr;
}

void TransformOverrides::set(const std::string& key, const Transform3x4& delta) {
    const auto it = std::lower_bound(objects.begin(), objects.end(), key,
                                     [](const ObjectTransformOverride& o, const std::string& k) { return keyBefore(o.key, k); });
    const bool found = it != objects.end() && it->key == key;
    if (isIdentityTransform(delta)) {
        if (found) objects.erase(it);
    } else if (found) {
        it->delta = delta;
    } else {
        objects.insert(it, ObjectTransformOverride{key, delta});
    }
}

void TransformOverrides::setLight(std::uint32_t id, const std::string& source, const Transform3x4& delta) {
    const auto it = std::lower_bound(lights.begin(), lights.end(), id,
                                     [](const LightTransformOverride& l, std::uint32_t v) { return l.id < v; });
    const bool found = it != lights.end() && it->id == id;
    if (isIdentityTransform(delta)) {
        if (found) lights.erase(it);
    } else if (found) {
        it->delta = delta;
        if (!source.empty()) it->source = source;
    } else {
        // The search stopped at the first larger id, so inserting there keeps the order: 7 into 2,
        // 5, 9 goes before 9.
        lights.insert(it, LightTransformOverride{id, source, delta});
    }
}
