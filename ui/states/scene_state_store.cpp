/*
 * Captures the studio's live values as named scene states and writes stored states back over them,
 * reaching the studio only through the callables in g_hooks. A scene state is kept twice, as a
 * master that names one tab state per category and as a composed state at the same index, so edits
 * here touch both lists or rebuild the composed one. Applying follows one path: the state's words
 * go into the live lighting block, light values, objects and materials go out through hooks, then
 * the shown indices change and the tab is refreshed. Binding a project has to come before the
 * masters can be used.
 */
#include "ui/states/scene_state_store.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/process/log_stream.h"
#include "batch/scene_state_names.h"
#include "platform/os/utf8_text.h"
#include "ui/cameras/camera_operations.h"
#include "ui/states/scene_states_edits.h"
#include "ui/states/state_switch.h"
#include "ui/states/state_transition.h"
#include "ui/states/undo_brackets.h"

namespace {

SceneStateHooks g_hooks;
SceneStateStore g_store;

SceneStateHooks& h() { return g_hooks; }

// Returns a reference into the studio's own list, so edits through it are edits of the project.
// While the hook is unset, callers get a function-local static instead and need no test of their
// own. The three accessors below work the same way.
std::vector<SceneState>& states() {
    static std::vector<SceneState> none;
    return h().sceneStates ? h().sceneStates() : none;
}
StateSets& sets() {
    static StateSets none;
    return h().stateSets ? h().stateSets() : none;
}
int& active() {
    static int none = -1;
    return h().activeSceneState ? h().activeSceneState() : none;
}
LightingSettings& live() {
    static LightingSettings none;
    return h().lighting ? h().lighting() : none;
}
bool hasLightMix() { return h().hasLightMix && h().hasLightMix(); }
// Without a Light Mix panel the list is empty, so a capture then stores no light values, and the
// apply functions skip the restore by testing hasLightMix() themselves.
std::vector<LightOverride> lightValues() { return hasLightMix() && h().lightValues ? h().lightValues() : std::vector<LightOverride>{}; }
void sceneStateStoreStatus(const std::string& text) {
    if (h().setStatus) h().setStatus(text);
}
void refreshTab() {
    if (h().refreshStatesTab) h().refreshStatesTab();
}
bool valid(int index) { return index >= 0 && static_cast<std::size_t>(index) < states().size(); }
const char* bit(bool on) { return on ? "1" : "0"; }

// The lights the studio added, as the lights part of a state holds them: each light's on/off
// and values come back; a state without them leaves the lights as they are.
void applyViewerLights(const SceneState& state) {
    if (!state.lightsPart || !state.viewerLights || !hasLightMix() || !h().restoreViewerLights) return;
    // Viewer lights that already match are left alone, so a switch between states with the same
    // added lights doesn't restore them again.
    if (h().viewerLights && h().viewerLights() == *state.viewerLights) return;
    h().restoreViewerLights(*state.viewerLights);
}

// Copies the live light values, lays the state's words and light values over the live
// block, and answers the values.
std::vector<LightOverride> applyWords(const SceneState& state) {
    std::vector<LightOverride> values = lightValues();
    // The live lighting block changes right here, but the light values change only in the local
    // copy. The caller has to hand that copy to restoreLightValues, or the lights keep their old
    // values.
    state.applyTo(live(), values);
    return values;
}

// A free name comes back untouched. A taken one is shortened to 120 UTF-16 units before the number
// is added, so the number always ends the name: with "Dusk" and "Dusk 2" present, "Dusk" becomes
// "Dusk 3".
std::string uniqueSceneStateName(std::string name) {
    if (!sceneStateNameTaken(name, -1)) return name;
    const std::string base = utf8_text::cutUtf16(name, 120);
    for (int n = 2;; ++n) {
        name = base + " " + std::to_string(n);
        if (!sceneStateNameTaken(name, -1)) return name;
    }
}


}  // namespace

SceneStateHooks& sceneStateHooks() { return g_hooks; }

const char* stateCategoryDisplayName(StateCategory c) {
    switch (c) {
        case StateCategory::Environment: return "Environment";
        case StateCategory::Lights: return "Lights";
        case StateCategory::Post: return "Color correction";
        case StateCategory::Objects: return "Objects";
        case StateCategory::Materials: return "Materials";
    }
    return "";
}

// The match is exact and the first hit wins. Masters refer to tab states by name rather than by
// index, so this lookup is what turns a reference into a position in the category's list.
int tabStateIndex(StateCategory c, const std::string& name) {
    const auto& list = sets().list(c);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name) return static_cast<int>(i);
    return -1;
}
SceneStateStore& sceneStateStore() { return g_store; }

SceneState captureSceneState(const std::string& name) {
    SceneState s;
    s.name = name;
    s.lighting = live();
    s.lights = lightValues();
    if (hasLightMix() && h().viewerLights) s.viewerLights = h().viewerLights();
    if (h().hiddenObjects) s.hiddenObjects = h().hiddenObjects();
    // Hidden objects are kept sorted so that comparing two states doesn't depend on the order in
    // which the studio lists them; sceneStateModified sorts its live list for the same reason.
    std::sort(s.hiddenObjects.begin(), s.hiddenObjects.end());
    if (h().materials) s.materials = h().materials();
    if (h().assignments) s.assignments = h().assignments();
    const TransformOverrides t = h().transforms ? h().transforms() : TransformOverrides{};
    s.objectTransforms = t.objects;
    s.lightTransforms = t.lights;
    return s;
}

// Gathers the live values without building a whole SceneState. The lighting is passed as a pointer
// to the live block, while the lists are the function's own copies and can be sorted freely.
bool sceneStateModified(const SceneState& state) {
    LiveStateValues values;
    values.lighting = &live();
    if (h().hiddenObjects) values.hiddenObjects = h().hiddenObjects();
    std::sort(values.hiddenObjects.begin(), values.hiddenObjects.end());
    if (h().materials) values.materials = h().materials();
    if (h().assignments) values.assignments = h().assignments();
    if (h().transforms) values.transforms = h().transforms();
    return !equalsLive(state, values);
}

void captureSavedSceneState() {
    g_store.savedScene = captureSceneState(kSavedSceneName);
    // captureSceneState fills in the values but leaves the part flags as a new SceneState has
    // them. Objects and materials are switched on here so that showing SAVED SCENE applies them
    // too.
    g_store.savedScene.objectsPart = g_store.savedScene.materialsPart = true;
}

// The order matters. The states are adopted first because the last call reads the masters, and
// ORIGINAL SCENE gets its part flags and its sorted hidden list before it is copied to SAVED
// SCENE, so both start out equal apart from their names.
void bindSceneStates(const SceneState& projectValues) {
    sets().adoptSceneStates(states());
    noteSceneStatesEdited();
    g_store.lastLayoutVariant = -1;
    g_store.originalScene = projectValues;
    g_store.originalScene.name = kOriginalSceneName;
    for (StateCategory c : kStateCategories) g_store.originalScene.carries(c) = true;
    std::sort(g_store.originalScene.hiddenObjects.begin(), g_store.originalScene.hiddenObjects.end());
    g_store.savedScene = g_store.originalScene;
    g_store.savedScene.name = kSavedSceneName;
    g_store.pseudoStateShown = 0;
    // Has to come before selectTabStatesOfMaster, which writes only the categories it can resolve;
    // otherwise indices from the previous project would stay in the others.
    g_store.activeTabState.fill(-1);
    g_store.deleteArmedMs = 0;
    g_store.nameField.clear();
    g_store.selected = active();
    selectTabStatesOfMaster(active());
}

// Unlike bindSceneStates, this keeps ORIGINAL SCENE, SAVED SCENE, the list selection and the name
// field as they are, and it refreshes the tab itself.
void readoptSceneStates() {
    sets().adoptSceneStates(states());
    noteSceneStatesEdited();
    g_store.activeTabState.fill(-1);
    g_store.lastLayoutVariant = -1;
    selectTabStatesOfMaster(active());
    refreshTab();
}

// Marks the tab states a master refers to as the shown ones. A category with an empty or unknown
// reference keeps its earlier index, and an index outside the masters, such as -1, changes
// nothing.
void selectTabStatesOfMaster(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= sets().masters.size()) return;
    const MasterState& m = sets().masters[static_cast<std::size_t>(index)];
    for (StateCategory c : kStateCategories) {
        const int i = m.reference(c).empty() ? -1 : tabStateIndex(c, m.reference(c));
        if (i >= 0) g_store.activeTabState[static_cast<std::size_t>(c)] = i;
    }
}

// Applies the parts that don't live in the lighting block. Each flag is the caller's permission
// and works together with the state's own part flag, so both must be set. A part locked to the
// host is skipped and named in one status line, for example "Objects and Materials" when both are
// locked; light transforms have no such lock.
void applyNonLightingParts(const SceneState& state, bool objects, bool materials, bool lightTransforms) {
    std::string noted;
    if (objects && state.objectsPart) {
        if (h().objectsLockedToHost && h().objectsLockedToHost()) {
            noted = "Objects";
        } else {
            if (h().applyHiddenObjects) h().applyHiddenObjects(state.hiddenObjects);
            if (state.objectTransforms && h().applyObjectTransforms) h().applyObjectTransforms(*state.objectTransforms);
        }
    }
    if (lightTransforms && state.lightsPart && state.lightTransforms && h().applyLightTransforms)
        h().applyLightTransforms(*state.lightTransforms);
    if (materials && state.materialsPart) {
        if (h().materialsLockedToHost && h().materialsLockedToHost()) {
            noted += noted.empty() ? "Materials" : " and Materials";
        } else {
            if (h().applyAssignments) h().applyAssignments(state.assignments);
            // The list is read after the assignments were applied, so the comparison uses the
            // materials as they stand at that moment. An equal list skips applyMaterials, which
            // resolves every saved material against the scene and throws when one is missing.
            const std::vector<MaterialOverride> current = h().materials ? h().materials() : std::vector<MaterialOverride>{};
            if (current != state.materials && h().applyMaterials) h().applyMaterials(state.materials);
        }
    }
    if (!noted.empty())
        sceneStateStoreStatus("Scene state: the " + noted + " part is driven by " + (h().hostName ? h().hostName() : std::string()) +
               " (Detach in its tab to apply it here).");
}

void refreshStateKeys(unsigned mask) {
    // Bit 4 is the post part. The exposure step runs before the repaint, so the panels are drawn
    // after it.
    if (mask & 4u) cameras::physicalCameraExposureEv(live(), h().autoExposure && h().autoExposure());
    if (h().refreshPanels) h().refreshPanels(mask);
}

void applySceneState(int index) {
    if (!valid(index)) return;
    // A copy, because the hooks called below run studio code while the state is still being read,
    // and a reference would dangle if the list were changed meanwhile.
    const SceneState state = states()[static_cast<std::size_t>(index)];
    StateSwitchScope bracket("state", state.name);
    std::vector<LightOverride> values = applyWords(state);
    StateSwitchStep step;
    startStateSwitchStep(step, "lights");
    // The values began as a copy of the live ones, so equality means the state changes no light
    // and the restore can be skipped.
    if (hasLightMix() && state.lightsPart && values != lightValues() && h().restoreLightValues)
        h().restoreLightValues(values);
    applyViewerLights(state);
    endStateSwitchStep(step);
    startStateSwitchStep(step, "parts");
    applyNonLightingParts(state, true, true, true);
    endStateSwitchStep(step);
    // Written only after the parts were applied. If applyMaterials throws on a missing material,
    // the active index still names the previous state.
    active() = index;
    g_store.pseudoStateShown = 0;
    log_stream::writeLine("SCENE STATE APPLY name=" + log_stream::escapeValue(state.name) +
                          " env=" + bit(state.environment) + " lights=" + bit(state.lightsPart) +
                          " post=" + bit(state.post) + " objects=" + bit(state.objectsPart) +
                          " materials=" + bit(state.materialsPart));
    selectTabStatesOfMaster(index);
    startStateSwitchStep(step, "refreshPanels");
    // Only the lowest three bits have panels to repaint here: environment 1, lights 2 and post 4.
    // A state with all five parts has mask 31, and 31 & 7 gives 7.
    refreshStateKeys(partMask(state) & 7u);
    endStateSwitchStep(step);
    startStateSwitchStep(step, "refreshSceneStates");
    g_store.selected = index;
    refreshTab();
    endStateSwitchStep(step);
}

// Applies one category's tab state and leaves the active scene state index alone, so that scene
// state stays active while a single category shows something else. The category decides which
// non-lighting part may be applied; the lighting words follow the tab state's own part flags.
void applyTabState(StateCategory category, int index) {
    const auto& list = sets().list(category);
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return;
    const SceneState state = list[static_cast<std::size_t>(index)];
    StateSwitchScope bracket("sub-state", state.name);
    std::vector<LightOverride> values = applyWords(state);
    applyNonLightingParts(state, category == StateCategory::Objects, category == StateCategory::Materials,
                          category == StateCategory::Lights);
    if (category == StateCategory::Lights && hasLightMix() && h().restoreLightValues) h().restoreLightValues(values);
    if (category == StateCategory::Lights) applyViewerLights(state);
    g_store.activeTabState[static_cast<std::size_t>(category)] = index;
    g_store.pseudoStateShown = 0;
    // For a category whose value is 3, 1 << 3 is 8 and 8 & 7 is 0, so refreshPanels gets an empty
    // mask and the exposure step is skipped.
    refreshStateKeys((1u << static_cast<int>(category)) & 7u);
    refreshTab();
    log_stream::writeLine(std::string("STATE SETS APPLY category=") + stateCategoryKey(category) +
                          " name=" + log_stream::escapeValue(state.name));
    sceneStateStoreStatus(std::string(stateCategoryDisplayName(category)) + " state applied: " + state.name);
}

// Kind 1 shows ORIGINAL SCENE and any other value shows SAVED SCENE. Neither is in the list of
// scene states, so the active index, the selection and all shown tab states go to -1 and
// pseudoStateShown alone records what is on screen.
void showPseudoState(int kind) {
    const SceneState state = kind == 1 ? g_store.originalScene : g_store.savedScene;
    StateSwitchScope bracket("pseudo", state.name);
    std::vector<LightOverride> values = applyWords(state);
    applyNonLightingParts(state, true, true, true);
    if (hasLightMix() && h().restoreLightValues) h().restoreLightValues(values);
    applyViewerLights(state);
    active() = -1;
    g_store.pseudoStateShown = kind;
    g_store.activeTabState.fill(-1);
    refreshStateKeys(31);
    g_store.selected = -1;
    refreshTab();
    sceneStateStoreStatus(kind == 1 ? "Scene state: ORIGINAL SCENE (the project's initial lighting)."
                     : "Scene state: SAVED SCENE (as of the last project save).");
}

// Several bound states may each supply some of the parts. With no usable binding it returns 0
// before anything live or the active index is touched. It doesn't repaint the panels itself; the
// returned mask tells the caller which parts were involved.
unsigned applyViewStates(const std::array<std::string, 4>& binding, const std::string& camera) {
    std::vector<std::string> missing;
    const auto entries = batch::listBoundSceneStates(binding, states(), &missing);
    if (!missing.empty()) sceneStateStoreStatus(camera + ": scene state \"" + missing.front() + "\" no longer exists.");
    if (entries.empty()) return 0;
    StateSwitchScope bracket("camera", camera);
    // One list serves all entries: each state lays its light values over what earlier entries
    // left, and the result is restored once after the loop.
    std::vector<LightOverride> values = lightValues();
    unsigned parts = 0;
    int slot0 = -1;
    for (const batch::BoundSceneState& e : entries) {
        const SceneState& state = states()[static_cast<std::size_t>(e.stateIndex)];
        // A copy whose flags are cut down to the parts this slot stands for, so that a state bound
        // only for its lights, mask 2, can't also bring its environment or post words. Objects and
        // materials are switched off in it because applyNonLightingParts handles them from the
        // full state.
        SceneState words = state;
        words.environment = words.environment && (e.parts & 1u);
        words.lightsPart = words.lightsPart && (e.parts & 2u);
        words.post = words.post && (e.parts & 4u);
        words.objectsPart = words.materialsPart = false;
        words.applyTo(live(), values);
        applyNonLightingParts(state, e.parts & 8u, e.parts & 16u, e.parts & 2u);
        applyViewerLights(words);
        selectTabStatesOfMaster(e.stateIndex);
        if (e.slot == 0) slot0 = e.stateIndex;
        parts |= e.parts;
    }
    if ((parts & 2u) && hasLightMix() && h().restoreLightValues) h().restoreLightValues(values);
    // Only slot 0 stands for a whole scene state. When just the other slots are bound, the result
    // is a mixture and the active index becomes -1.
    active() = slot0;
    g_store.pseudoStateShown = 0;
    const std::size_t hidden = h().hiddenObjects ? h().hiddenObjects().size() : 0;
    const std::size_t overrides = h().materials ? h().materials().size() : 0;
    log_stream::writeLine("VIEW STATES APPLY camera=" + log_stream::escapeValue(camera) +
                          " scene=" + log_stream::escapeValue(binding[0]) +
                          " lighting=" + log_stream::escapeValue(binding[1]) +
                          " layout=" + log_stream::escapeValue(binding[2]) +
                          " materials=" + log_stream::escapeValue(binding[3]) + " parts=" + std::to_string(parts) +
                          " hidden=" + std::to_string(hidden) + " material_overrides=" + std::to_string(overrides));
    refreshTab();
    return parts;
}

// Text in the field is trimmed and cut to the permitted length but not checked for being taken;
// newSceneStateFromCurrent does that through uniqueSceneStateName. A blank field counts up from
// the list size plus one: with three states it tries "State 4", then "State 5" if that is taken.
std::string nameFieldOrNumbered(const std::string& field) {
    const auto first = field.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) {
        const auto last = field.find_last_not_of(" \t\r\n");
        return utf8_text::cutUtf16(field.substr(first, last - first + 1), kMaxSceneStateNameUnits);
    }
    for (std::size_t n = states().size() + 1;; ++n) {
        const std::string name = "State " + std::to_string(n);
        if (!sceneStateNameTaken(name, -1)) return name;
    }
}

// Pass the state's own index as skip when renaming, so that keeping its name isn't a clash, or -1
// to check against every state. The two pseudo state names are refused whatever skip is.
bool sceneStateNameTaken(const std::string& name, int skip) {
    if (name == kOriginalSceneName || name == kSavedSceneName) return true;
    for (std::size_t i = 0; i < states().size(); ++i)
        if (static_cast<int>(i) != skip && states()[i].name == name) return true;
    return false;
}

bool updateSceneStateFromCurrent() {
    const int index = g_store.selected;
    if (index < 0 || static_cast<std::size_t>(index) >= sets().masters.size()) return false;
    // A copy, since the master's name and references are still needed after the rebuild below.
    const MasterState master = sets().masters[static_cast<std::size_t>(index)];
    const SceneState capture = captureSceneState(master.name);
    std::vector<std::string> others;
    for (StateCategory c : kStateCategories) {
        const int i = master.reference(c).empty() ? -1 : tabStateIndex(c, master.reference(c));
        if (i < 0) continue;
        SceneState& tab = sets().list(c)[static_cast<std::size_t>(i)];
        noteSceneStatesEdited();
        // The edit goes into the shared tab state, not into the composed scene state. The rebuild
        // after the loop then carries it to each master that refers to this tab state.
        mergeCategoryPart(c, capture, tab);
        setOnlyPartFlag(tab, c);
        for (const std::string& name : mastersReferencing(sets(), c, tab.name))
            if (name != master.name && std::find(others.begin(), others.end(), name) == others.end()) others.push_back(name);
    }
    sets().rebuildSceneStates(states());
    noteSceneStatesEdited();
    active() = index;
    selectTabStatesOfMaster(index);
    refreshTab();
    sceneStateStoreStatus("Scene state updated from current: " + master.name +
           (others.empty() ? std::string()
                           : " (also changes " + std::to_string(others.size()) + " other scene state(s) sharing its tab states)"));
    return true;
}

bool renameSceneState(int index, const std::string& name) {
    if (!valid(index) || static_cast<std::size_t>(index) >= sets().masters.size()) return false;
    if (name.empty()) {
        sceneStateStoreStatus("A scene state needs a name.");
        return false;
    }
    if (sceneStateNameTaken(name, index)) {
        sceneStateStoreStatus("A scene state named \"" + name + "\" already exists.");
        return false;
    }
    const std::string old = states()[static_cast<std::size_t>(index)].name;
    // Camera slots hold scene state names, so they are moved from the old name to the new one as
    // part of the rename. The master and the composed state then take the same name, which keeps
    // the two lists in step.
    if (h().renameBoundStates) h().renameBoundStates(old, name);
    sets().masters[static_cast<std::size_t>(index)].name = name;
    states()[static_cast<std::size_t>(index)].name = name;
    noteSceneStatesEdited();
    g_store.selected = index;
    refreshTab();
    log_stream::writeLine("STATE SETS MASTER RENAME name=" + log_stream::escapeValue(name));
    if (name != old) sceneStateStoreStatus("Scene state renamed: " + old + " \u2192 " + name);
    return true;
}

// Builds a master by finding a tab state for each category that equals the live values, and adds a
// new tab state only where none does. If all five categories find a match, nothing is added to the
// category lists and the status line mentions no new tab states.
int newSceneStateFromCurrent() {
    if (states().size() >= kMaxSceneStates) {
        sceneStateStoreStatus("Scene state limit (256) reached.");
        return -1;
    }
    // An empty name field takes the name of the lighting preset the look still shows.
    const std::string preset = h().shownPresetName ? h().shownPresetName() : std::string();
    const bool fieldEmpty = g_store.nameField.find_first_not_of(" \t") == std::string::npos;
    const std::string name = uniqueSceneStateName(fieldEmpty && !preset.empty() ? utf8_text::cutUtf16(preset, kMaxSceneStateNameUnits)
                                                                                : nameFieldOrNumbered(g_store.nameField));
    SceneState capture = captureSceneState(name);
    MasterState master;
    master.name = name;
    int created = 0;
    for (StateCategory c : kStateCategories) {
        const std::size_t ci = static_cast<std::size_t>(c);
        auto& list = sets().list(c);
        const int shown = g_store.activeTabState[ci];
        std::string ref;
        // The tab state now shown is preferred over other equal ones, so the new master refers to
        // what the user sees selected. Only if it differs does findEqualTabState look for another
        // match.
        if (shown >= 0 && static_cast<std::size_t>(shown) < list.size() &&
            categoryPartEquals(c, list[static_cast<std::size_t>(shown)], capture))
            ref = list[static_cast<std::size_t>(shown)].name;
        if (ref.empty()) ref = findEqualTabState(sets(), c, capture);
        // With the category list full no tab state is added; the master's reference then stays
        // empty and the category's shown index is left as it was.
        if (ref.empty() && list.size() < kMaxSceneStates) {
            SceneState tab = capture;
            setOnlyPartFlag(tab, c);
            ref = tab.name = [&] {
                std::string candidate = utf8_text::cutUtf16(name, 120);
                const std::string base = candidate;
                // Tab state names must be unique within their category because masters find them
                // by name. The count restarts from the bare base each time, giving "Dusk 2" and
                // then "Dusk 3", not "Dusk 2 3".
                for (int n = 2; tabStateIndex(c, candidate) >= 0; ++n) candidate = base + " " + std::to_string(n);
                return candidate;
            }();
            list.push_back(std::move(tab));
            noteSceneStatesEdited();
            ++created;
        }
        master.reference(c) = ref;
        const int i = ref.empty() ? -1 : tabStateIndex(c, ref);
        if (i >= 0) g_store.activeTabState[ci] = i;
    }
    capture.objectsPart = capture.materialsPart = true;
    // The master and its composed state are appended together, before the rebuild, so that both
    // have the same index. Code throughout uses one index for the two lists.
    sets().masters.push_back(std::move(master));
    states().push_back(std::move(capture));
    sets().rebuildSceneStates(states());
    noteSceneStatesEdited();
    active() = static_cast<int>(states().size()) - 1;
    g_store.pseudoStateShown = 0;
    g_store.nameField.clear();
    g_store.selected = active();
    refreshTab();
    log_stream::writeLine("STATE SETS MASTER NEW name=" + log_stream::escapeValue(name) +
                          " created=" + std::to_string(created));
    sceneStateStoreStatus("Scene state created: " + name +
           (created ? " (" + std::to_string(created) + " new tab state(s) from the current values)." : "."));
    return active();
}

bool pressDeleteSceneState() {
    const int index = g_store.selected;
    if (!valid(index)) return false;
    const std::string name = states()[static_cast<std::size_t>(index)].name;
    const std::int64_t now = h().tickMs ? h().tickMs() : 0;
    // The first press only arms. Armed at 10000 ms, a press at 12500 is 2500 ms later and deletes,
    // while one at 13500 is 3500 ms later and arms again.
    if (g_store.deleteArmedMs == 0 || now - g_store.deleteArmedMs > 3000) {
        // Zero means disarmed, so a clock that reads 0 is stored as 1.
        g_store.deleteArmedMs = now == 0 ? 1 : now;
        sceneStateStoreStatus("Press Delete again within 3 s to delete scene state \"" + name + "\".");
        refreshTab();
        if (h().armDeleteTimer) h().armDeleteTimer();
        return false;
    }
    g_store.deleteArmedMs = 0;
    states().erase(states().begin() + index);
    if (static_cast<std::size_t>(index) < sets().masters.size()) sets().masters.erase(sets().masters.begin() + index);
    noteSceneStatesEdited();
    // Stored indices follow the erased entry: after deleting index 2, an index of 4 becomes 3, an
    // index of 2 becomes -1 and an index of 1 stays.
    for (int* i : {&active(), &g_store.lastLayoutVariant}) {
        if (*i == index) *i = -1;
        else if (*i > index) --*i;
    }
    // The selection stays at the same position, or moves to the new last state when the last one
    // was deleted: removing index 2 of three gives min(2, 1) = 1.
    g_store.selected = states().empty() ? -1 : std::min(index, static_cast<int>(states().size()) - 1);
    // The camera cards and groups bound to the deleted state let it go.
    int unbound = 0;
    // Slots are matched by the name copied before the erase, since the state itself is gone by
    // now.
    auto unbind = [&](std::string& slot) {
        if (slot == name) slot.clear(), ++unbound;
    };
    if (h().cameraCards)
        for (CameraBookmark& c : h().cameraCards()) unbind(c.sceneState), unbind(c.lightingState), unbind(c.layoutState), unbind(c.materialsState);
    if (h().cameraGroups)
        for (CameraGroup& g : h().cameraGroups()) unbind(g.sceneState), unbind(g.lightingState), unbind(g.layoutState), unbind(g.materialsState);
    if (unbound > 0 && h().refreshCameras) h().refreshCameras();
    sceneStateStoreStatus("Scene state deleted: " + name +
           (unbound > 0 ? " (unbound from " + std::to_string(unbound) + " camera slot(s))." : std::string()));
    refreshTab();
    return true;
}

// The index is zero-based while the message counts from one, so a missing index 3 is reported as
// state 4.
void applySceneStateByIndex(int index) {
    if (!valid(index)) {
        sceneStateStoreStatus("No scene state " + std::to_string(index + 1) + " (Ctrl+1..9 apply the first nine states).");
        return;
    }
    applySceneState(index);
    sceneStateStoreStatus("Scene state applied: " + states()[static_cast<std::size_t>(index)].name);
}

void stepSceneState(bool next) {
    const int c = static_cast<int>(states().size());
    if (c == 0) {
        sceneStateStoreStatus("No scene states yet: + in the States tab creates one.");
        return;
    }
    const int m = active();
    // Wraps at both ends. With three states, next from 2 gives 3 % 3 = 0, and previous from 0
    // gives (0 + 3 - 1) % 3 = 2; adding the count first keeps the remainder from going negative.
    // With no active state, next starts at the first and previous at the last.
    if (m < 0 || m >= c) applySceneStateByIndex(next ? 0 : c - 1);
    else applySceneStateByIndex(next ? (m + 1) % c : (m + c - 1) % c);
}

namespace {

// The five headline words of a lighting block on a dump line.
log_stream::Line& lookFields(log_stream::Line& line, const LightingSettings& l) {
    namespace lw = lighting::word;
    const auto f = [](float v) { return log_stream::formatDefault(v); };
    return line.field("exposure", f(l[lw::exposure]))
        .field("envIntensity", f(l[lw::environmentIntensity]))
        .field("sunIntensity", f(l[lw::sunIntensity]))
        .field("sunElevation", f(l[lw::sunElevation]))
        .field("gain", f(l[lw::localLightGain]));
}

}  // namespace

void dumpStateSets() {
    for (StateCategory c : kStateCategories) {
        std::string names;
        for (const SceneState& s : sets().list(c)) names += (names.empty() ? "" : "|") + s.name;
        log_stream::Line(std::string("STATE SETS CATEGORY ") + stateCategoryKey(c))
            .field("active", g_store.activeTabState[static_cast<std::size_t>(c)])
            .text("states", names)
            .write();
    }
    // Stops at the shorter of the two lists, because each line pairs a master with the composed
    // state at the same index.
    for (std::size_t i = 0; i < sets().masters.size() && i < states().size(); ++i) {
        const MasterState& m = sets().masters[i];
        const SceneState& composed = states()[i];
        log_stream::Line line("STATE SETS MASTER");
        line.field("index", i).text("name", m.name);
        for (StateCategory c : kStateCategories) line.text(stateCategoryKey(c), m.reference(c));
        line.field("parts", partMask(composed));
        lookFields(line, composed.lighting).field("lightOverrides", composed.lights.size()).field("hidden", composed.hiddenObjects.size());
        line.write();
    }
    log_stream::Line current("STATE SETS ACTIVE");
    current.field("master", active());
    // These are the live values, where the MASTER lines print the stored ones, so a difference
    // between the two shows what has changed since the state was applied.
    lookFields(current, live()).write();
    log_stream::writeLine("STATE SETS END");
}

void chooseStateTransition(int item) {
    static const float kSeconds[] = {0, 0.25f, 0.5f, 1, 2, 3, 5};
    if (item < 0 || item > 10) return;
    // Starts from the current transition so that a menu item changes only its own half: item 2
    // sets 0.5 s and keeps the curve, item 8 sets curve 1 and keeps the seconds.
    StateTransition t = currentStateTransition();
    if (item <= 6) t.seconds = kSeconds[item];
    else t.curve = static_cast<TransitionCurve>(item - 7);
    setStateTransition(t);
    refreshTab();
    if (t.seconds <= 0) {
        sceneStateStoreStatus("Scene states switch as a cut.");
        return;
    }
    sceneStateStoreStatus("Scene states blend over " + std::to_string(std::lround(t.seconds * 1000.0)) + " ms (" +
           transitionCurveLabel(t.curve) + ").");
}

// Clears the hooks as well as the store, so until the shell fills them again the accessors above
// answer with their local fallbacks.
void resetSceneStateStore() {
    g_store = SceneStateStore{};
    g_hooks = SceneStateHooks{};
}
