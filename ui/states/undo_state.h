#pragma once
// The undo history's state: its records and flags, and what the history needs of the studio
// around it, as one record of callables the shell fills (tests fill their own). A member left
// empty stands for a part of the studio that is not there: its part is neither taken nor
// restored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/wl/wl_types.h"
#include "ui/states/undo_snapshot.h"

struct UndoRecord {
    std::string label;
    std::vector<int> keys;  // ascending
    UndoValues before, after;
    wl::WindowHandle context = 0;  // what made the edit; only for merging
    std::uint64_t timeMs = 0;  // the layer clock's time of the input that made it (else of its commit)
};

inline constexpr std::size_t kUndoRecordLimit = 100;

struct UndoStudioHooks {
    // Fills the snapshot from the live studio (settings in their saved form, the camera, the
    // parts whose owners exist); thumbnails stay on the cards, the history moves them out.
    std::function<void(UndoSnapshot&)> take;

    // Restoring, in the order they run. Each is called only for a part that is present.
    std::function<bool()> colorCorrectionOff;
    std::function<void()> enableColorCorrection;
    std::function<void(int word, std::uint32_t bits)> setWord;
    std::function<bool()> cameraExists;
    std::function<void(const CameraState&)> setCameraViewKeepRoll;
    std::function<void(float roll)> setCameraRoll;
    std::function<void(const SunLocation&)> setSunPosition;
    std::function<void(const UndoRenderSettings&)> setRenderSettings;
    std::function<bool()> lightsLockedToHost, materialsLockedToHost, objectsLockedToHost;
    std::function<std::string()> hostDisplayName;
    // Without a light mix panel both are empty; either may throw.
    std::function<void(const std::vector<LightOverride>&)> restoreLightValues;
    std::function<void(const std::vector<ViewerLight>&)> setViewerLights;
    std::function<void(const UndoSceneStates&)> setSceneStates;  // the active index already checked
    // The cards with their thumbnails back; the shell keeps the lister's active row if it
    // still exists.
    std::function<void(std::vector<CameraBookmark>)> setCameraCards;
    std::function<std::vector<CameraGroup>()> cameraGroups;
    std::function<void(std::vector<CameraGroup> restored, const std::vector<CameraGroup>& before)> setCameraGroups;
    std::function<void(const ActiveViewLook&)> installViewLook;
    std::function<void(const std::vector<MaterialOverride>&)> setMaterials;
    std::function<void(bool)> setExposureNone;
    std::function<void(const std::vector<std::uint32_t>&)> restoreHiddenObjects;
    std::function<void(const TransformOverrides&)> setTransformOverrides;
    std::function<void(const UndoMaterialLister&)> restoreViewerMaterials;
    std::function<void()> refreshFrameOverlayFov;
    std::function<void()> stopOrbit;
    std::function<void()> afterRestore;  // leaves the sample-limit idle and refreshes the labels

    // Camera looks: the marks reset when an outermost bracket opens; at commit the active
    // camera may store a look edit from the baseline's settings and sun (true when it did).
    std::function<void()> resetCameraLookEditMarks;
    std::function<bool(const LightingSettings&, const SunLocation&)> editCameraLook;

    std::function<void(const std::string&)> setStatus;
    std::function<bool()> mainWindowExists;
    // The Undo and Redo buttons, when they exist.
    std::function<wl::WindowHandle()> undoButton, redoButton;
};

void setUndoStudioHooks(UndoStudioHooks hooks);
UndoStudioHooks& undoStudioHooks();

// The lists, oldest first, and whether an undo or redo is being applied.
const std::vector<UndoRecord>& undoRecords();
const std::vector<UndoRecord>& redoRecords();
bool applyingUndo();

// The history's own state, kept by the history and its restore.
struct UndoHistoryState {
    std::vector<UndoRecord> undo, redo;
    int depth = 0;
    bool applying = false;
    std::optional<UndoSnapshot> committed;
    // The open bracket.
    bool open = false;
    UndoSnapshot baseline;
    std::string label;
    bool includeCameraView = false;
    wl::WindowHandle context = 0;
    // The unrecorded change.
    int unrecordedDepth = 0;
    std::optional<UndoSnapshot> unrecordedBaseline;
    // The gesture.
    wl::WindowHandle gestureOwner = 0;
    bool captureBound = false;
};
UndoHistoryState& undoHistoryState();

