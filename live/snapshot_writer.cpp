// Writing a live snapshot in the form parseLiveSnapshot reads. Floats are written as the
// doubles they equal, which the JSON writer prints in full, so they read back exactly.

#include "live/snapshot_records.h"

namespace {

using Json = nlohmann::json;

// Widening a float to double is exact, so 0.1f is stored as about 0.100000001490116 and narrows
// back to the same float. This holds for finite values only; the library prints NaN and infinity
// as null.
Json number(float v) { return static_cast<double>(v); }
// Gives the three-element [x, y, z] form that every vector in the snapshot uses.
Json triple(const Vec3f& v) { return Json::array({number(v.x), number(v.y), number(v.z)}); }

Json colourCorrection(const LiveColourCorrection& cc) {
    return Json{{"invert", cc.invert},           {"hue", number(cc.hue)},
                {"saturation", number(cc.saturation)}, {"tint", triple(cc.tint)},
                {"tintStrength", number(cc.tintStrength)}, {"brightness", number(cc.brightness)},
                {"contrast", number(cc.contrast)}, {"gamma", number(cc.gamma)}};
}

Json material(const LiveMaterialEdit& e) {
    // The layer is the one member written unconditionally, since it tells which material the edit
    // belongs to.
    Json out{{"layer", e.layer}};
    // Each test below asks whether the edit sets the value, not what the value is. A roughness of
    // 0 or a metal of false is therefore still written, and an unset member leaves no key, so
    // reading back keeps "unset" apart from "set to zero".
    if (e.color) out["color"] = triple(*e.color);
    if (e.map) out["map"] = e.map->string();
    if (e.roughness) out["roughness"] = number(*e.roughness);
    if (e.metal) out["metal"] = *e.metal;
    if (e.ior) out["ior"] = number(*e.ior);
    if (e.reflectionIor) out["reflectionIor"] = number(*e.reflectionIor);
    if (e.metalness) out["metalness"] = number(*e.metalness);
    if (e.transmission) out["transmission"] = triple(*e.transmission);
    if (e.reflection) out["reflection"] = triple(*e.reflection);
    if (e.normalScale) out["normalScale"] = number(*e.normalScale);
    if (e.emission) out["emission"] = triple(*e.emission);
    if (e.opacity) out["opacity"] = number(*e.opacity);
    if (e.cc) out["cc"] = colourCorrection(*e.cc);
    return out;
}

Json lightRecord(const LiveLightValue& r) {
    // A record is written whole, padding included; no member is optional at this level. An edit
    // that has no record leaves out the entire object instead.
    return Json{{"position", triple(r.position)}, {"type", r.type},
                {"color", triple(r.color)},       {"radiance", number(r.radiance)},
                {"axisU", triple(r.axisU)},       {"radius", number(r.radius)},
                {"axisV", triple(r.axisV)},       {"area", number(r.area)},
                {"normal", triple(r.normal)},     {"flags", r.flags},
                {"directional", number(r.directional)}, {"diffuse", number(r.diffuse)},
                {"specular", number(r.specular)}, {"padding", number(r.padding)}};
}

Json light(const LiveLightEdit& e) {
    Json out{{"id", e.id}};
    if (e.record) out["record"] = lightRecord(*e.record);
    // For the profile and the name, empty means not set: both are then left out, so an empty one
    // cannot be told from an absent one in the JSON.
    if (!e.profile.empty()) {
        Json words = Json::array();
        for (float w : e.profile) words.push_back(number(w));
        out["profile"] = std::move(words);
    }
    // Tests for presence, so an edit that switches the light off is written as false and not
    // dropped.
    if (e.enabled) out["enabled"] = *e.enabled;
    if (!e.name.empty()) out["name"] = e.name;
    if (e.color) out["color"] = triple(*e.color);
    if (e.intensityScale) out["intensityScale"] = number(*e.intensityScale);
    return out;
}

Json assignments(const std::vector<LiveAssignment>& batch) {
    // Starts as an array so that an empty batch becomes [] and not null, and still holds its place
    // among the batches.
    Json out = Json::array();
    for (const LiveAssignment& a : batch) out.push_back(Json{{"instance", a.instance}, {"from", a.from}, {"layer", a.layer}});
    return out;
}

}  // namespace

nlohmann::json writeLiveSnapshot(const LiveSnapshot& snapshot) {
    // Starts as an object so that an empty snapshot is written as {} and not null. Empty sections
    // get no key at all; parseLiveSnapshot reads a missing section as empty, so the two sides
    // still agree.
    Json out = Json::object();
    if (!snapshot.additions.empty()) {
        Json additions = Json::array();
        for (const LiveAddition& a : snapshot.additions) {
            Json bundles = Json::array();
            for (const auto& b : a.bundles) bundles.push_back(b.string());
            // first and count are written even when 0, although the reader would take a missing
            // key as the same value.
            Json addition{{"bundles", std::move(bundles)}, {"hidden", a.hidden}, {"first", a.first}, {"count", a.count}};
            // An addition that retires nothing has no "retire" member at all.
            if (!a.retire.empty()) {
                Json retire = Json::array();
                // Each run must stay a two-element array in this order, because readAddition
                // refuses any other size and takes the first element as the start.
                for (const InstanceRun& r : a.retire) retire.push_back(Json::array({r.first, r.count}));
                addition["retire"] = std::move(retire);
            }
            additions.push_back(std::move(addition));
        }
        out["additions"] = std::move(additions);
    }
    if (!snapshot.transforms.empty()) {
        Json transforms = Json::array();
        for (const InstanceTransform& t : snapshot.transforms) {
            Json m = Json::array();
            // Values go out in index order, the order in which readTransform fills the matrix
            // again.
            for (float v : t.worldFromObject) m.push_back(number(v));
            transforms.push_back(Json{{"instance", t.instance}, {"worldFromObject", std::move(m)}});
        }
        out["transforms"] = std::move(transforms);
    }
    // The delta's own assignments are not written; assignments travel only in assignBatches. A
    // snapshot that holds some in its delta would therefore not read back equal.
    const LiveDelta& d = snapshot.delta;
    if (!d.materials.empty()) {
        Json materials = Json::array();
        for (const LiveMaterialEdit& e : d.materials) materials.push_back(material(e));
        out["materials"] = std::move(materials);
    }
    if (!d.lights.empty()) {
        Json lights = Json::array();
        for (const LiveLightEdit& e : d.lights) lights.push_back(light(e));
        out["lights"] = std::move(lights);
    }
    if (!d.visibility.empty()) {
        Json visibility = Json::array();
        for (const LiveVisibilityEdit& v : d.visibility)
            visibility.push_back(Json{{"instance", v.instance}, {"visible", v.visible}});
        out["visibility"] = std::move(visibility);
    }
    if (d.environmentMap) out["environmentMap"] = d.environmentMap->string();
    // Recorded order is kept, one inner array per batch.
    if (!snapshot.assignBatches.empty()) {
        Json batches = Json::array();
        for (const auto& batch : snapshot.assignBatches) batches.push_back(assignments(batch));
        out["assignBatches"] = std::move(batches);
    }
    return out;
}
