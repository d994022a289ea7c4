#pragma once
// The studio's transform overrides: the live set, the set held back while no scene can take
// it, the scene callbacks bound for the open scene, and the application of object and light
// overrides to the renderer's instances and lights. UI thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/records/transform_overrides.h"
#include "ui/navigation/gizmo/scene_access.h"

// Instances composed per task (smaller objects are composed on the calling thread).
inline constexpr std::size_t kComposeGrain = 16384;
// Instances sent to the applier per call.
inline constexpr std::size_t kInstanceChunk = 4096;

// The live set (the gizmo edits it in place).
TransformOverrides& liveTransformOverrides();
// The set that applies now: the held one while the scene is not ready, else the live one.
const TransformOverrides& currentTransformOverrides();
// An objects model exists and instances can be moved.
bool transformSceneReady();
// Installs a whole set: applies what changed when the scene is ready, else holds it back.
void setTransformOverrides(const TransformOverrides& set, const std::string& reason);
// Binds the scene callbacks (an empty record when the scene closes); a held set is applied.
void bindGizmoSceneAccess(SceneAccessCallbacks bundle);

bool equalObjectTransforms(const std::vector<ObjectTransformOverride>& a, const std::vector<ObjectTransformOverride>& b);
bool equalLightTransforms(const std::vector<LightTransformOverride>& a, const std::vector<LightTransformOverride>& b);

// Sends the world transforms (override x base) of the named objects' instances; `error` gets
// the applier's sentence when it refuses.
bool applyObjectOverridesToInstances(const std::vector<std::string>& keys, std::string& error);
bool applyLightOverridesToScene(std::string& error);
// After a new set was installed: applies what differs from the previous one.
void reportTransformOverrides(const TransformOverrides& previous, const std::string& reason);

// Instance id -> its world transform before any override.
using InstanceBaseCache = std::unordered_map<std::uint32_t, std::array<float, 12>>;
InstanceBaseCache& instanceBaseCache();

// The latency stamp: when transforms were last sent, and whether a frame has shown them yet.
struct GizmoLatency {
    std::chrono::steady_clock::time_point sent;
    bool pending = false;
    double lastApplyMs = 0;
};
GizmoLatency& gizmoLatency();
// Counts the scene bindings (the overlay repaints after each).
std::uint64_t gizmoSceneBindings();

// The live light overrides by light id (what the light-transform applier takes).
std::map<std::uint32_t, Transform3x4> lightOverrideMap();
// A project's set: the live set and caches are emptied and the set is held until the scene
// can take it.
void holdProjectTransformOverrides(const TransformOverrides& set);
// After each loop iteration's frame step: the latency of the last sent transforms once a frame
// shows them ("GIZMO FRAME"), a held set applied once the scene is ready, the overlay refreshed.
void logGizmoFrameLatency(bool framePresented);

// Forgets the live and held sets, the caches and the bound callbacks (tests, a new session).
void resetTransformStore();
