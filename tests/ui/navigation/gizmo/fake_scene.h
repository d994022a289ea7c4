#pragma once
// A scene for the gizmo without a renderer: unit boxes as instances with known transforms, a camera looking at the origin from above and in front, and a floor plane that
// the surface probe hits. Every instance transform the gizmo sends lands in `world`.

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/navigation/gizmo/scene_access.h"
#include "ui/navigation/gizmo/state.h"
#include "ui/navigation/gizmo/view.h"
#include "ui/navigation/gizmo/writeback.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/gizmo/transform_store.h"
#include "ui/navigation/gizmo/settings.h"
#include "ui/objects/objects_model.h"

namespace gizmo_fake {

using M = std::array<float, 12>;

inline M translated(float x, float y, float z) { return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}; }

struct FakeScene {
    SceneObjects model;
    std::map<std::uint32_t, M> world;  // what the renderer shows
    std::vector<std::size_t> batches;  // sizes of the applier's calls
    std::vector<SceneLight> lights;
    std::vector<ViewerLight> viewer;
    int lightRow = -1;
    bool linked = false;
    std::string status;
    Vec3d eye{3, -8, 6};
    float floorZ = 0;  // the probe's plane z = floorZ, normal +Z
    int width = 800, height = 600;

    // One object per entry: its key, name and instance count; instances are placed at `at`.
    std::uint32_t addObject(const std::string& key, std::uint32_t instances, M at) {
        ObjectItem item;
        item.key = key;
        item.name = key + " name";
        item.ranges = {{model.instanceCount, instances}};
        item.instanceCount = instances;
        for (std::uint32_t i = 0; i < instances; ++i) world[model.instanceCount + i] = at;
        model.instanceCount += instances;
        model.items.push_back(item);
        model.rebuildInstanceIndex();
        return static_cast<std::uint32_t>(model.items.size() - 1);
    }

    SceneAccessCallbacks callbacks() {
        SceneAccessCallbacks a;
        a.sceneObjects = [this] { return &model; };
        a.instanceBounds = [this](const std::vector<InstanceRange>& ranges, Vec3f& lo, Vec3f& hi) {
            for (const InstanceRange& r : ranges) {
                for (std::uint32_t i = r.first; i < r.first + r.count; ++i) {
                    const M& m = world.at(i);
                    for (int c = 0; c < 8; ++c) {
                        const float p[3] = {c & 1 ? 0.5f : -0.5f, c & 2 ? 0.5f : -0.5f, c & 4 ? 0.5f : -0.5f};
                        float w[3];
                        for (int row = 0; row < 3; ++row)
                            w[row] = m[row * 4] * p[0] + m[row * 4 + 1] * p[1] + m[row * 4 + 2] * p[2] + m[row * 4 + 3];
                        lo = {std::min(lo.x, w[0]), std::min(lo.y, w[1]), std::min(lo.z, w[2])};
                        hi = {std::max(hi.x, w[0]), std::max(hi.y, w[1]), std::max(hi.z, w[2])};
                    }
                }
            }
            return !ranges.empty();
        };
        a.instanceTransform = [this](std::uint32_t i, M& out) {
            if (!world.count(i)) return false;
            out = world[i];
            return true;
        };
        // Before an override first touches an instance, the renderer shows the host's transform.
        a.instanceBaseTransform = a.instanceTransform;
        a.applyInstanceTransforms = [this](const std::vector<InstanceTransform>& batch) {
            batches.push_back(batch.size());
            for (const InstanceTransform& t : batch) world[t.instance] = t.worldFromObject;
        };
        a.sceneLight = [this](std::uint32_t id) { return id < lights.size() ? &lights[id] : nullptr; };
        a.applyLightTransforms = [](const std::map<std::uint32_t, Transform3x4>&) {};
        a.camera = [this](std::array<float, 14>& c) {
            const Vec3d f = vec3::normalize(-eye);
            const Vec3d r = vec3::normalize(vec3::cross(f, Vec3d{0, 0, 1}));
            const Vec3d u = vec3::cross(r, f);
            const double v[14] = {eye.x, eye.y, eye.z, f.x, f.y, f.z, r.x, r.y, r.z, u.x, u.y, u.z, 0.6,
                                  double(width) / height};
            for (int i = 0; i < 14; ++i) c[i] = static_cast<float>(v[i]);
            return true;
        };
        a.viewportSize = [this](int& w, int& h) {
            w = width;
            h = height;
            return true;
        };
        a.surfaceProbe = [this](Vec3f o, Vec3f d, const std::vector<InstanceRange>&) {
            SurfaceProbeHit hit;
            if (std::abs(d.z) < 1e-6f) return hit;
            const float t = (floorZ - o.z) / d.z;
            if (t <= 0) return hit;
            hit.hit = true;
            hit.position[0] = o.x + t * d.x;
            hit.position[1] = o.y + t * d.y;
            hit.position[2] = floorZ;
            return hit;
        };
        a.hostLinked = [this] { return linked; };
        a.hostDisplayName = [] { return std::string("Blender"); };
        a.lightMixSelectedRow = [this] { return lightRow; };
        a.sceneLightRows = [this] { return static_cast<int>(lights.size()); };
        a.viewerLights = [this] { return &viewer; };
        a.lightsTabShown = [] { return false; };
        a.setStatus = [this](const std::string& text) { status = text; };
        return a;
    }

    GizmoView view() const { return currentGizmoView(); }
    ScreenPoint screen(Vec3d p) const { return projectToScreen(currentGizmoView(), p); }
};

// Starts every test from a fresh process state with the scene bound.
inline void bindFresh(FakeScene& scene) {
    resetTransformStore();
    clearWritebackTables();
    gizmoState() = GizmoState{};
    gizmoSelectionMemory() = GizmoSelectionMemory{};
    // The Objects tab holds the selection; it sees the scene's own model (objects added later too).
    installSceneObjects(std::shared_ptr<const SceneObjects>(&scene.model, [](const SceneObjects*) {}), {});
    clearObjectsSelection();
    useGizmoSettings(GizmoSettings{});
    bindGizmoSceneAccess(scene.callbacks());
}

}  // namespace gizmo_fake
