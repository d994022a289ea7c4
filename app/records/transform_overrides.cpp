#include "app/records/transform_overrides.h"

#include <algorithm>
#include <cmath>

#include "platform/os/utf8_text.h"

bool isIdentityTransform(const Transform3x4& delta) {
    for (std::size_t i = 0; i < delta.size(); ++i) {
        const bool translation = i % 4 == 3;
        const double tolerance = translation ? 1e-5 : 1e-7;
        if (!(std::fabs(static_cast<double>(delta[i]) - kIdentityTransform[i]) <= tolerance)) return false;
    }
    return true;
}

void TransformOverrides::normalize() {
    std::stable_sort(objects.begin(), objects.end(), [](const ObjectTransformOverride& a, const ObjectTransformOverride& b) {
        return utf8_text::compareUtf16(a.key, b.key, utf8_text::Repair::eachByte) < 0;
    });
    std::stable_sort(lights.begin(), lights.end(),
                     [](const LightTransformOverride& a, const LightTransformOverride& b) { return a.id < b.id; });
    std::erase_if(objects, [](const ObjectTransformOverride& o) { return isIdentityTransform(o.delta); });
    std::erase_if(lights, [](const LightTransformOverride& l) { return isIdentityTransform(l.delta); });
}
