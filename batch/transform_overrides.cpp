/*
 * Applies a project's object and light transform overrides, either to the renderer's instances or,
 * for objects only, straight into the asset. Baking takes over when the moved instances exceed the
 * dynamic limit, and removes what it baked from the project, so a later apply on that project does
 * not compose those deltas again. Both paths resolve an object's key to instance ranges and skip
 * unusable deltas.
 */
#include "batch/transform_overrides.h"

#include <algorithm>
#include <cmath>

#include "app/process/log_stream.h"
#include "batch/frame_helpers.h"
#include "batch/project_objects.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "scene/scene_objects.h"

namespace batch {

std::string materialDisplayName(const std::string& name) {
    // Prefix and suffix take 9 characters together, so the length test keeps the subtraction below
    // from wrapping. "Mtl_Oak_12_brdf" becomes "Oak", while "Mtl_Oak_Dark_12_brdf" stays whole
    // because "Dark_12" is not all digits.
    if (name.size() <= 9 || name.rfind("Mtl_", 0) != 0 || !name.ends_with("_brdf")) return name;
    const std::string core = name.substr(4, name.size() - 9);
    const std::size_t underscore = core.find('_');
    if (underscore == std::string::npos || underscore == 0 || underscore + 1 >= core.size()) return name;
    const std::string tail = core.substr(underscore + 1);
    if (!std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) return name;
    return core.substr(0, underscore);
}

std::vector<std::vector<InstanceTransform>> chunkInstanceTransforms(const std::vector<InstanceTransform>& transforms,
                                                                    std::size_t limit) {
    std::vector<std::vector<InstanceTransform>> chunks;
    // The limit must be at least 1, since the loop advances by it. Ten transforms with a limit of
    // 4 give chunks of 4, 4 and 2; an empty list gives none.
    for (std::size_t at = 0; at < transforms.size(); at += limit)
        chunks.emplace_back(transforms.begin() + static_cast<std::ptrdiff_t>(at),
                            transforms.begin() + static_cast<std::ptrdiff_t>(std::min(transforms.size(), at + limit)));
    return chunks;
}

bool isUsableOverrideTransform(const Transform3x4& m) {
    for (float v : m)
        if (!std::isfinite(v) || std::fabs(v) > 10000000.0f) return false;
    // Elements 3, 7 and 11 are the translation, bounded by the loop above but without a part in
    // the determinant.
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return det > 1e-9 && det < 1e9;
}

namespace {

Transform3x4d widened(const float m[12]) {
    Transform3x4d r{};
    for (int k = 0; k < 12; ++k) r[static_cast<std::size_t>(k)] = m[k];
    return r;
}

// Inclusive: 65536 moved instances stay dynamic and 65537 are baked. The log text in
// bakeTransformOverrides spells the number out and has to change with it.
constexpr std::uint64_t kMaxDynamicInstances = 65536;

}  // namespace

void applyBatchTransformOverrides(const StudioProject& project, const SceneObjects* owners, Renderer& renderer) {
    const TransformOverrides& t = project.transforms;
    if (t.objects.empty() && t.lights.empty()) return;
    std::uint64_t applied = 0, missing = 0;
    std::vector<InstanceTransform> moved;
    // Without owners no key can be resolved, so object overrides are passed over and enter neither
    // count; light overrides are still applied.
    if (owners) {
        for (const ObjectTransformOverride& o : t.objects) {
            const int item = owners->findItem(o.key);
            if (item < 0 || !isUsableOverrideTransform(o.delta)) {
                ++missing;
                continue;
            }
            ++applied;
            const Transform3x4d delta = widened(o.delta.data());
            for (const InstanceRange& range : owners->items[static_cast<std::size_t>(item)].ranges) {
                // The end is summed in 64 bits so that it cannot wrap, and indices beyond 32 bits
                // are skipped before the cast.
                for (std::uint64_t k = range.first; k < std::uint64_t{range.first} + range.count; ++k) {
                    float current[12];
                    if (k > 0xFFFFFFFFu || !renderer.instanceWorldTransform(static_cast<std::uint32_t>(k), current))
                        continue;
                    // Composed in double and rounded to float once, at the end.
                    const Transform3x4d product = composeTransforms(delta, widened(current));
                    InstanceTransform it;
                    it.instance = static_cast<std::uint32_t>(k);
                    for (std::size_t j = 0; j < 12; ++j) it.worldFromObject[j] = static_cast<float>(product[j]);
                    moved.push_back(it);
                }
            }
        }
        for (const std::vector<InstanceTransform>& chunk : chunkInstanceTransforms(moved))
            renderer.applyInstanceTransforms(chunk);
    }
    LightTransformSet lights;
    for (const LightTransformOverride& o : t.lights) lights[o.id] = o.delta;
    if (!lights.empty()) renderer.applyLightTransforms(lights);
    log_stream::Line("TRANSFORM OVERRIDES")
        .field("objects", applied)
        .field("instances", moved.size())
        .field("missing", missing)
        .field("lights", t.lights.size())
        .write();
}

std::uint64_t bakeTransformOverrides(StudioProject& project, const SceneObjects& owners, Asset& asset) {
    std::vector<ObjectTransformOverride>& objects = project.transforms.objects;
    if (objects.empty()) return 0;
    // Past the limit all usable overrides are baked, not just the surplus; up to it the project
    // and asset stay untouched.
    if (movedInstanceCount(project, owners) <= kMaxDynamicInstances) return 0;
    const std::uint64_t n = asset.instances.size();
    std::uint64_t baked = 0, bakedObjects = 0;
    std::vector<ObjectTransformOverride> kept;
    for (ObjectTransformOverride& o : objects) {
        const int item = owners.findItem(o.key);
        if (item < 0 || !isUsableOverrideTransform(o.delta)) {
            // Unresolved or unusable overrides stay in the project, where
            // applyBatchTransformOverrides can still count them as missing.
            kept.push_back(std::move(o));
            continue;
        }
        ++bakedObjects;
        const Transform3x4d delta = widened(o.delta.data());
        for (const InstanceRange& range : owners.items[static_cast<std::size_t>(item)].ranges) {
            // Cut to the asset's instance count, so a range reaching past the end writes nothing
            // out of bounds.
            const std::uint64_t end = std::min<std::uint64_t>(n, std::uint64_t{range.first} + range.count);
            for (std::uint64_t k = range.first; k < end; ++k) {
                // A reference into the asset, so the instance changes in place. The product is
                // complete before the write-back; j = 6 lands in row 1, column 2.
                float (&row)[3][4] = asset.instances[k].transform;
                const Transform3x4d product = composeTransforms(delta, widened(&row[0][0]));
                for (std::size_t j = 0; j < 12; ++j) row[j / 4][j % 4] = static_cast<float>(product[j]);
                ++baked;
            }
        }
    }
    // The loop moved the kept entries out of this list, so it has to be replaced as a whole.
    objects = std::move(kept);
    log_stream::writeLine("TRANSFORM OVERRIDES baked objects=" + std::to_string(bakedObjects) +
                          " instances=" + std::to_string(baked) + " (over the 65536 dynamic instances)");
    return baked;
}

}  // namespace batch
