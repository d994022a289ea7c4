/*
 * Poses scene instances for one list of object overrides after another. Each new list is compared
 * with the last one, both are expanded to per-instance deltas, and every instance in either is
 * recomputed from a cached pose without overrides. That cache fills on first touch and is never
 * refreshed, so one object must serve one renderer, and a pose set elsewhere later is overwritten.
 */
#include "batch/view_state_moves.h"

#include <set>

#include "app/process/log_stream.h"
#include "batch/transform_overrides.h"
#include "renderer/renderer.h"
#include "scene/scene_objects.h"

namespace batch {

Transform3x4d invertAffine(const Transform3x4d& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    Transform3x4d r{};
    r[0] = (e * i - f * h) / det, r[1] = (c * h - b * i) / det, r[2] = (b * f - c * e) / det;
    r[4] = (f * g - d * i) / det, r[5] = (a * i - c * g) / det, r[6] = (c * d - a * f) / det;
    r[8] = (d * h - e * g) / det, r[9] = (b * g - a * h) / det, r[10] = (a * e - b * d) / det;
    // The translation is the inverted linear part applied to the negated old one: a scale of 2
    // with x offset 6 inverts to scale 0.5 and offset -3.
    for (int row = 0; row < 3; ++row)
        r[row * 4 + 3] = -(r[row * 4] * m[3] + r[row * 4 + 1] * m[7] + r[row * 4 + 2] * m[11]);
    return r;
}

// The owners pointer is kept, not owned, so it must outlive this object.
ObjectPoses::ObjectPoses(const SceneObjects* owners, std::vector<ObjectTransformOverride> applied)
    : owners_(owners), applied_(std::move(applied)) {}

std::map<std::uint32_t, Transform3x4d> ObjectPoses::deltasOf(const std::vector<ObjectTransformOverride>& overrides,
                                                             std::uint64_t* objects, std::uint64_t* missing) const {
    std::map<std::uint32_t, Transform3x4d> out;
    if (!owners_) return out;
    for (const ObjectTransformOverride& o : overrides) {
        const int item = owners_->findItem(o.key);
        // An unusable override counts as missing and leaves an earlier usable one for the same
        // object in force.
        if (item < 0 || !isUsableOverrideTransform(o.delta)) {
            if (missing) ++*missing;
            continue;
        }
        if (objects) ++*objects;
        Transform3x4d delta{};
        for (std::size_t k = 0; k < 12; ++k) delta[k] = o.delta[k];
        // The 64-bit counter cannot wrap: first 4294967294 with count 5 yields two instances, then
        // stops.
        for (const InstanceRange& range : owners_->items[static_cast<std::size_t>(item)].ranges)
            for (std::uint64_t k = range.first; k < std::uint64_t{range.first} + range.count && k <= 0xFFFFFFFFu; ++k)
                out[static_cast<std::uint32_t>(k)] = delta;
    }
    return out;
}

void ObjectPoses::apply(Renderer& renderer, const std::vector<ObjectTransformOverride>& overrides, std::size_t lights) {
    if (overrides == applied_ || !owners_) return;
    const std::map<std::uint32_t, Transform3x4d> before = deltasOf(applied_, nullptr, nullptr);
    std::uint64_t objects = 0, missing = 0;
    const std::map<std::uint32_t, Transform3x4d> after = deltasOf(overrides, &objects, &missing);
    std::set<std::uint32_t> touched;
    // Instances only in the old list are included so that they return to their scene pose.
    for (const auto& [k, d] : before) touched.insert(k);
    for (const auto& [k, d] : after) touched.insert(k);
    std::vector<InstanceTransform> moved;
    for (std::uint32_t k : touched) {
        auto pose = scenePose_.find(k);
        if (pose == scenePose_.end()) {
            float current[12];
            // A skipped instance is not cached, so a later list that touches it tries again.
            if (!renderer.instanceWorldTransform(k, current)) continue;
            Transform3x4d world{};
            for (std::size_t j = 0; j < 12; ++j) world[j] = current[j];
            // The project's override is on the renderer already: take it back off once.
            const auto applied = before.find(k);
            if (applied != before.end()) world = composeTransforms(invertAffine(applied->second), world);
            pose = scenePose_.emplace(k, world).first;
        }
        // With scene x 3 and a project shift of 5, the renderer holds 8; the cache gets 3, and a
        // new shift of 2 gives 5, not 10.
        const auto delta = after.find(k);
        const Transform3x4d world = delta == after.end() ? pose->second : composeTransforms(delta->second, pose->second);
        InstanceTransform it;
        it.instance = k;
        for (std::size_t j = 0; j < 12; ++j) it.worldFromObject[j] = static_cast<float>(world[j]);
        moved.push_back(it);
    }
    for (const std::vector<InstanceTransform>& chunk : chunkInstanceTransforms(moved)) renderer.applyInstanceTransforms(chunk);
    applied_ = overrides;
    log_stream::Line("TRANSFORM OVERRIDES")
        .field("objects", objects)
        .field("instances", static_cast<std::uint64_t>(moved.size()))
        .field("missing", missing)
        .field("lights", static_cast<std::uint64_t>(lights))
        .write();
}

}  // namespace batch
