/*
 * Normalises a light transform set, tries it on the scene lights and compares two sets.
 * normaliseLightTransforms has to come first, because checkTransformedLights indexes the scene
 * lights with the set's keys and has no range test of its own.
 */
#include "renderer/lights/transforms.h"

#include <cmath>
#include <stdexcept>

#include "renderer/lights/affine_transform.h"
#include "scene/scene_light_checks.h"

namespace {

bool usable(double v) { return std::isfinite(v) && std::fabs(v) <= 1e7; }

}  // namespace

LightTransformSet normaliseLightTransforms(LightTransformSet set, std::size_t sceneLightCount) {
    for (auto it = set.begin(); it != set.end();) {
        if (it->first >= sceneLightCount) throw std::runtime_error("Light transform names a light the scene does not have");
        for (float v : it->second)
            if (!usable(v)) throw std::runtime_error("Invalid light transform");
        const double det = linearDeterminant(it->second);
        // A uniform scale of 0.01 gives a determinant of 1e-6 and passes; 0.0005 gives 1.25e-10
        // and throws.
        if (!(det > 1e-9 && det < 1e9)) throw std::runtime_error("Invalid light transform");
        // erase returns the entry after the removed one, so the walk goes on without a second
        // step.
        it = isIdentityTransform(it->second) ? set.erase(it) : std::next(it);
    }
    return set;
}

void checkTransformedLights(const LightTransformSet& set, const std::vector<SceneLight>& sceneLights,
                            std::uint64_t tableWords) {
    for (const auto& [index, m] : set) validateSceneLight(transformSceneLight(sceneLights[index], m), true, tableWords);
}

bool sameLightTransforms(const LightTransformSet& a, const LightTransformSet& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second != j->second)
            return false;
    return true;
}
