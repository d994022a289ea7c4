#pragma once
// What undo works on: a snapshot of everything a user edit can change, the keys two
// snapshots differ in, and the values of some keys (the before or after of an undo record).
//
// Keys 0..262 are the words of the lighting block; 263..277 are structured parts. The list
// parts are shared between snapshots (immutable and reference-counted): a list that did not
// change between two snapshots is one list, and comparing it with itself is free.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "app/records/material_override.h"
#include "app/records/scene_state.h"
#include "app/records/state_sets.h"
#include "app/records/transform_overrides.h"
#include "app/records/view_look.h"
#include "app/records/viewer_light.h"
#include "app/records/viewer_material.h"

namespace undo_key {
inline constexpr int kLastWord = 262;
inline constexpr int kCameraRoll = 263, kCameraView = 264, kSunPosition = 265, kRenderSettings = 266,
                     kLightLister = 267, kViewerLights = 268, kSceneStates = 269, kCameraCards = 270,
                     kMaterial = 271, kExposureMode = 272, kObjectVisibility = 273, kTransform = 274,
                     kMaterialLister = 275, kCameraGroups = 276, kCameraEnvironment = 277;
inline constexpr int kFirstPart = kCameraRoll, kLastPart = kCameraEnvironment, kPartCount = 15;
}  // namespace undo_key

template <class T>
using SharedList = std::shared_ptr<const std::vector<T>>;

// An empty shared list; `shareList` wraps a list.
template <class T>
SharedList<T> emptyList() {
    static const SharedList<T> empty = std::make_shared<const std::vector<T>>();
    return empty;
}
template <class T>
SharedList<T> shareList(std::vector<T> list) {
    return std::make_shared<const std::vector<T>>(std::move(list));
}

// Render settings: the viewport denoiser, its performance mode (0 off, 1 2X, 2 4X), vsync,
// the FSR upscaler, the final denoiser, auto exposure, the denoiser choice (0 Auto, 1 DLSS
// Ray Reconstruction, 2 NRD RELAX) and the DLSS quality (0..4).
struct UndoRenderSettings {
    bool viewportDenoiser = true;
    std::int32_t performanceMode = 0;
    bool vsync = false, fsrUpscaler = true, finalDenoiser = true, autoExposure = false;
    std::int32_t denoiserMode = 0, dlssQuality = 0;

    friend bool operator==(const UndoRenderSettings&, const UndoRenderSettings&) = default;
};

// The empty state sets every default snapshot shares.
inline std::shared_ptr<const StateSets> emptyStateSets() {
    static const std::shared_ptr<const StateSets> empty = std::make_shared<const StateSets>();
    return empty;
}

struct UndoSceneStates {
    SharedList<SceneState> states = emptyList<SceneState>();
    std::int32_t active = -1;
    std::shared_ptr<const StateSets> sets = emptyStateSets();
};

struct UndoMaterialLister {
    SharedList<material_lister::ViewerMaterial> rows = emptyList<material_lister::ViewerMaterial>();
    SharedList<MaterialAssignment> assignments = emptyList<MaterialAssignment>();
};

// The fifteen structured parts, in key order.
struct UndoParts {
    float cameraRoll = 0.0f;
    CameraState cameraView;
    SunLocation sunPosition;
    UndoRenderSettings renderSettings;
    SharedList<LightOverride> lightLister = emptyList<LightOverride>();
    SharedList<ViewerLight> viewerLights = emptyList<ViewerLight>();
    UndoSceneStates sceneStates;
    SharedList<CameraBookmark> cameraCards = emptyList<CameraBookmark>();  // thumbnails left empty
    SharedList<MaterialOverride> materials = emptyList<MaterialOverride>();
    bool exposureNone = false;
    SharedList<std::uint32_t> hiddenObjects = emptyList<std::uint32_t>();  // ascending
    std::shared_ptr<const TransformOverrides> transforms = std::make_shared<const TransformOverrides>();
    UndoMaterialLister materialLister;
    SharedList<CameraGroup> cameraGroups = emptyList<CameraGroup>();
    ActiveViewLook activeLook;
};

// The undoable studio state. The default holds the lighting defaults, the default camera
// and sun, and empty lists.
struct UndoSnapshot {
    LightingSettings settings;
    UndoParts parts;
};

// The values of some keys: the words in a sorted map, each part with its presence.
struct UndoValues {
    std::map<int, std::uint32_t> words;
    UndoParts parts;
    std::uint32_t present = 0;  // bit (key - 263) per part

    bool has(int key) const;
    // Removes a word from the map or clears a part (its list emptied, presence off).
    void erase(int key);
};

// The keys whose values differ, ascending: words first, then parts. Key 264 is compared only
// with `includeCameraView`.
std::vector<int> diffUndoSnapshots(const UndoSnapshot& before, const UndoSnapshot& after, bool includeCameraView);

// The snapshot's values of those keys (a key given twice is taken once).
UndoValues captureUndoValues(const UndoSnapshot& snapshot, const std::vector<int>& keys);

// Copies one key between two value records: a word only when the source holds it; a part
// with its presence (an absent source part clears the destination's).
void copyUndoValue(UndoValues& destination, const UndoValues& source, int key);

// Writes one key of a snapshot into another (a word or a whole part).
void copySnapshotKey(UndoSnapshot& destination, const UndoSnapshot& source, int key);

// The comparisons the key rules use, also for tests.
bool sameCameraCard(const CameraBookmark& a, const CameraBookmark& b);
bool sameViewOverrides(const ViewOverrides& a, const ViewOverrides& b);
bool sameSceneState(const SceneState& a, const SceneState& b);
