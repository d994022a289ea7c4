#pragma once
// The studio's scene states: capturing the live values, applying a state, a tab state, a
// pseudo state or a camera card's bound states, and the commands of the States tab. The
// store reaches the studio through a record of callables the shell fills.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/state_parts.h"

// One item of a states popup menu: choice 0 with no text is a separator.
struct StateMenuItem {
    std::string text;
    int choice = 0;
    bool checked = false, greyed = false;
};

struct SceneStateHooks {
    std::function<std::vector<SceneState>&()> sceneStates;
    std::function<StateSets&()> stateSets;
    std::function<int&()> activeSceneState;
    std::function<LightingSettings&()> lighting;
    // Light Mix values; an absent panel answers false and an empty list.
    std::function<bool()> hasLightMix;
    std::function<std::vector<LightOverride>()> lightValues;
    std::function<std::string()> nameFieldText;
    // Replaces a scene state's name in the state slots of every camera card and group;
    // answers whether any slot changed.
    std::function<bool(const std::string& from, const std::string& to)> renameBoundStates;
    std::function<void(const std::vector<LightOverride>&)> restoreLightValues;
    // The lights added in the studio, as the Light Mix panel holds them, and their restore.
    std::function<std::vector<ViewerLight>()> viewerLights;
    std::function<void(const std::vector<ViewerLight>&)> restoreViewerLights;
    std::function<std::vector<std::string>()> hiddenObjects;
    std::function<void(const std::vector<std::string>&)> applyHiddenObjects;
    std::function<std::vector<MaterialOverride>()> materials;
    std::function<std::vector<MaterialAssignment>()> assignments;
    std::function<void(const std::vector<MaterialAssignment>&)> applyAssignments;
    // Resolves the saved list against the scene and installs it; throws when a saved
    // material is missing from the scene.
    std::function<void(const std::vector<MaterialOverride>&)> applyMaterials;
    std::function<TransformOverrides()> transforms;
    std::function<void(const std::vector<ObjectTransformOverride>&)> applyObjectTransforms;
    std::function<void(const std::vector<LightTransformOverride>&)> applyLightTransforms;
    std::function<bool()> objectsLockedToHost, materialsLockedToHost, autoExposure;
    std::function<std::string()> hostName;
    std::function<void(const std::string&)> setStatus;
    // Repaints the panels of the parts in the mask (1 environment, 2 lights, 4 post).
    std::function<void(unsigned)> refreshPanels;
    std::function<void()> refreshStatesTab;
    std::function<std::int64_t()> tickMs;
    std::function<int()> listSelection;   // the States tab list's selection
    // The transition menu: 0 cut, 1..6 the seconds 0.25 … 5, 7..10 the curves; -1 none.
    std::function<int()> transitionMenu;
    // A states popup menu under the control `anchorId`: the chosen item's choice, 0 when dismissed.
    std::function<int(int anchorId, const std::vector<StateMenuItem>&)> stateMenu;
    // A warning box with OK and Cancel: true for OK.
    std::function<bool(const std::string& title, const std::string& text)> confirm;
    // The camera cards and groups whose four state slots name scene states, and the refresh
    // of the camera lister and the queue after a slot changed.
    std::function<std::vector<CameraBookmark>&()> cameraCards;
    std::function<std::vector<CameraGroup>&()> cameraGroups;
    std::function<void()> refreshCameras;
    std::function<void(std::size_t)> activateCamera;
    // Opens the in-place rename of the category's shown tab state; absent: no such editor.
    std::function<void(StateCategory)> renameTabStateInline;
    // The live lighting as it is saved (the user's grading while colour correction is off),
    // whether colour correction is off, and switching it back on.
    std::function<LightingSettings()> lightingForSave;
    std::function<bool()> colorCorrectionOff;
    std::function<void()> enableColorCorrection;
    // The "Scene state changes" dialog (935).
    std::function<void()> showStateChanges;
    // The lighting preset the live lighting still equals, empty when none.
    std::function<std::string()> shownPresetName;
    // A one-shot timer that refreshes the tab once the Delete confirmation has run out.
    std::function<void()> armDeleteTimer;
};

struct SceneStateStore {
    std::array<int, 5> activeTabState{-1, -1, -1, -1, -1};
    int lastLayoutVariant = -1;
    int pseudoStateShown = 0;  // 1 ORIGINAL SCENE, 2 SAVED SCENE
    SceneState originalScene, savedScene;
    int selected = -1;                // the States tab's list selection
    std::int64_t deleteArmedMs = 0;   // 0: disarmed
    std::string nameField;
};

SceneStateHooks& sceneStateHooks();
SceneStateStore& sceneStateStore();

// "Environment", "Lights", "Color correction", "Objects", "Materials".
const char* stateCategoryDisplayName(StateCategory category);
// The index of the category's tab state of that name, -1 when none has it.
int tabStateIndex(StateCategory category, const std::string& name);

inline constexpr const char* kOriginalSceneName = "ORIGINAL SCENE";
inline constexpr const char* kSavedSceneName = "SAVED SCENE";

SceneState captureSceneState(const std::string& name);
// The state differs from the live values in a part it carries (light values aside).
bool sceneStateModified(const SceneState& state);
void captureSavedSceneState();
// Binds the project's states: adopts them into the state sets and takes the project's
// values as ORIGINAL SCENE and SAVED SCENE.
void bindSceneStates(const SceneState& projectValues);
// After a project's settings were applied to the open scene: adopts its states again and
// shows the tab states of its active scene state.
void readoptSceneStates();
void selectTabStatesOfMaster(int index);

void applyNonLightingParts(const SceneState& state, bool objects, bool materials, bool lightTransforms);
void applySceneState(int index);
void applyTabState(StateCategory category, int index);
void showPseudoState(int kind);
// Applies the scene states a camera card binds (scene, lighting, layout, materials);
// answers the mask of the parts applied.
unsigned applyViewStates(const std::array<std::string, 4>& binding, const std::string& camera);
// Physical exposure when the post part changed, then the panels of the mask.
void refreshStateKeys(unsigned mask);

// The name a new scene state takes from the name field (or "State N").
std::string nameFieldOrNumbered(const std::string& field);
bool sceneStateNameTaken(const std::string& name, int skip);
// 611: a new scene state from the live values; answers its index or -1.
int newSceneStateFromCurrent();
// 613: the tab states the selected scene state references take the live values of their
// category (other scene states sharing them follow); answers false with nothing selected.
bool updateSceneStateFromCurrent();
// Renames a scene state, its master and the camera slots bound to it; a name that is empty or
// taken (the pseudo states' too) is refused with its sentence.
bool renameSceneState(int index, const std::string& name);
// 615: the first press arms, a second within 3 s deletes; answers true when deleted.
bool pressDeleteSceneState();
// 3701 / 3702.
void applySceneStateByIndex(int index);
void stepSceneState(bool next);
// The transition menu's item: 0 cut, 1..6 the seconds 0.25 … 5, 7..10 the curves.
void chooseStateTransition(int item);
// The "STATE SETS" dump of the tab states and masters.
void dumpStateSets();
void resetSceneStateStore();
