#pragma once
// What the transform gizmo needs from the open scene and the studio around it, as one record
// of callables the studio session binds for each scene (and tests fake). A member left empty
// stands for a part that is not there; the gizmo then takes the path it takes without it.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/records/transform_overrides.h"
#include "app/records/vector3.h"
#include "app/records/viewer_light.h"
#include "renderer/core/instance_transform.h"
#include "renderer/frame/surface_probe.h"
#include "scene/scene_light.h"
#include "scene/scene_objects.h"
#include "ui/objects/objects_selection.h"

struct SceneAccessCallbacks {
    // The objects model of the open scene; null while there is none.
    std::function<const SceneObjects*()> sceneObjects;
    // The box (minimum, maximum) of instance runs; false when it has none.
    std::function<bool(const std::vector<InstanceRange>&, Vec3f& minimum, Vec3f& maximum)> instanceBounds;
    // An instance's current world transform.
    std::function<bool(std::uint32_t instance, std::array<float, 12>& world)> instanceTransform;
    // An instance's world transform before any studio override.
    std::function<bool(std::uint32_t instance, std::array<float, 12>& world)> instanceBaseTransform;
    // Moves instances; may throw an error of one sentence.
    std::function<void(const std::vector<InstanceTransform>&)> applyInstanceTransforms;
    // The scene light of an index (null past the end) and the light transforms' applier.
    std::function<const SceneLight*(std::uint32_t id)> sceneLight;
    std::function<std::uint32_t()> sceneLightCount;
    std::function<void(const std::map<std::uint32_t, Transform3x4>&)> applyLightTransforms;
    // The camera: P, F, R, U, focal scale, aspect; false without one.
    std::function<bool(std::array<float, 14>&)> camera;
    // The viewport's client size in pixels; false when it is hidden.
    std::function<bool(int& width, int& height)> viewportSize;
    // The surface under a ray, ignoring the listed instance runs; may throw.
    std::function<SurfaceProbeHit(Vec3f origin, Vec3f direction, const std::vector<InstanceRange>& exclude)>
        surfaceProbe;
    // The scene is fed by a Live Link host, and its display name.
    std::function<bool()> hostLinked;
    std::function<std::string()> hostDisplayName;
    std::function<bool()> objectsLockedToHost;
    std::function<bool()> sceneLightsLockedToHost;
    // The Light Mix panel: its selected row (-1 none), its scene-light rows, row names, the
    // viewer lights and whether the side panel shows the Lights tab. Empty without a panel.
    std::function<int()> lightMixSelectedRow;
    std::function<void(int row)> selectLightMixRow;
    std::function<int()> sceneLightRows;
    std::function<std::string(int row)> lightRowName;
    std::function<std::vector<ViewerLight>*()> viewerLights;
    // Stores a moved viewer light through the panel (which posts it for the renderer).
    std::function<void(std::size_t index, const ViewerLight& light)> setViewerLight;
    std::function<bool()> lightsTabShown;
    // A Light Mix row the panel hides (no icon is drawn for it).
    std::function<bool(int row)> lightRowHidden;
    // A high-quality render runs or its page is shown.
    std::function<bool()> highQualityBusy;
    // The high-quality render page is shown (the overlay hides meanwhile).
    std::function<bool()> highQualityPageShown;
    // The studio's UI scale (1 at 96 DPI).
    std::function<float()> uiScale;
    std::function<void(const std::string&)> setStatus;
    // The viewport tool: 0 navigate, 3 Move, 4 Rotate, 5 Scale, 6 Place.
    std::function<int()> activeTool;
    std::function<void(int tool)> setActiveTool;
    std::function<void()> leaveSampleLimitIdle;
    std::function<void()> refreshOverlay;
};

// The bound record (UI thread only).
SceneAccessCallbacks& gizmoSceneAccess();

// The object selection is the Objects tab's (selectedObjectItems, selectObjectItem).
