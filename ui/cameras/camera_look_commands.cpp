/*
 * Builds the controls for camera looks and carries out their commands: a look is the environment
 * and the exposure and color values that a camera or a group can hold for itself. The button row,
 * the card menu and the group menu lead to the same few operations, which change the viewOverrides
 * of cameras and groups reached through the saved cameras binding. A part comes from the camera
 * first, then from its group, then from a bound scene state, and last from the shared look.
 * Operations that touch the look on screen put the shared values back before entering a look
 * again, and then refresh label, cards and status text.
 */
#include "ui/cameras/camera_look_commands.h"

#include <algorithm>

#include "app/process/log_stream.h"
#include "app/records/state_sets.h"
#include "platform/wl/menu.h"
#include "ui/cameras/camera_card_texts.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/camera_operations.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/owner_buttons.h"
#include "ui/shell_services.h"
#include "ui/states/scene_states_edits.h"
#include "ui/themed_menu.h"

namespace cameras {
namespace {

// Bits of the mask that partsOf builds; they must stay equal to the bits it uses for environment
// and post.
constexpr unsigned kEnvironmentPart = 1, kPostPart = 4;

// The button row, or 0 when there is none. The handle can go stale, so the label refresh also asks
// whether the window still exists.
wl::WindowHandle g_row = 0;

// Read anew at each use. Its pointers and callbacks may be empty, so the code here tests them
// before use.
const SavedCamerasBinding& b() { return savedCamerasBinding(); }
void setStatus(const std::string& text) {
    if (b().setStatus) b().setStatus(text);
}
// The static empty list gives callers a reference that stays valid when no groups are bound;
// states() below does the same.
const std::vector<CameraGroup>& groups() {
    static const std::vector<CameraGroup> none;
    return b().groups ? *b().groups : none;
}
const std::vector<SceneState>& states() {
    static const std::vector<SceneState> none;
    return b().sceneStates ? *b().sceneStates : none;
}
CameraBookmark* cameraAt(std::size_t index) { return savedCamera(index); }
bool ownPart(const CameraBookmark& c) { return c.viewOverrides.environment || c.viewOverrides.post; }
std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// Packs the parts a state carries into bits: environment and post give 1 | 4 = 5, lights and
// materials give 2 | 16 = 18.
unsigned partsOf(const SceneState& s) {
    return (s.environment ? 1u : 0u) | (s.lightsPart ? 2u : 0u) | (s.post ? 4u : 0u) | (s.objectsPart ? 8u : 0u) |
           (s.materialsPart ? 16u : 0u);
}

// The name of the category state that the bound state's master names for a category.
std::string boundTabStateName(std::size_t camera, unsigned mask, StateCategory category) {
    // The last bound state with one of the wanted parts is the one in effect. Its name is then
    // looked up among the masters, and the master gives the name of its state for the category.
    // The result is empty when no state is bound, no sets exist or no master has that name.
    const int last = lastBoundStateWithParts(boundLookStates(camera), mask);
    if (last < 0 || !b().stateSets) return {};
    const std::string& name = states()[static_cast<std::size_t>(last)].name;
    for (const MasterState& master : b().stateSets->masters)
        if (master.name == name) return master.reference(category);
    return {};
}

void lookChanged() {
    if (b().camerasChanged) b().camerasChanged();
    refreshCameraLookLabel();
}

void refreshStatesTab() {
    if (b().refreshSceneStatesTab) b().refreshSceneStatesTab();
}

// The two fixed names count as taken even when no state in the list has them.
bool nameTaken(const std::string& name) {
    if (name == "ORIGINAL SCENE" || name == "SAVED SCENE") return true;
    return std::any_of(states().begin(), states().end(), [&](const SceneState& s) { return s.name == name; });
}

// The first `units` UTF-16 units of a UTF-8 text, never half a character.
std::string firstUnits(const std::string& text, std::size_t units) {
    // The first byte tells the length of the character, and a 4-byte character costs two UTF-16
    // units. With units = 3, a letter followed by an emoji uses 1 + 2 and both are kept, 5 bytes
    // in all; with units = 2 only the letter fits.
    std::size_t used = 0, i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::size_t cost = length == 4 ? 2 : 1;
        if (used + cost > units) break;
        used += cost;
        i += length;
    }
    return text.substr(0, i);
}

}  // namespace

// Lists the scene states that the camera's four slots resolve to, in slot order, each with the
// parts its slot may supply. The state fields are indexes into states(), so they hold only while
// that list is unchanged. An unknown camera gives an empty list.
std::vector<BoundState> boundLookStates(std::size_t camera) {
    std::vector<BoundState> bound;
    const CameraBookmark* c = cameraAt(camera);
    if (!c) return bound;
    const std::array<std::string, 4> names = resolveCameraSceneStates(*c, groups(), states());
    for (int slot = 0; slot < 4; ++slot) {
        if (names[slot].empty()) continue;
        for (std::size_t i = 0; i < states().size(); ++i) {
            if (states()[i].name != names[slot]) continue;
            // A state supplies only what its slot allows: parts 5 under a slot mask of 1 leave 1.
            // If nothing is left, the slot adds no entry.
            const unsigned parts = partsOf(states()[i]) & slotPartMask(static_cast<unsigned>(slot));
            if (parts) bound.push_back({static_cast<int>(i), parts, slot});
            // Only the first state with the name counts.
            break;
        }
    }
    return bound;
}

// Searches from the end because later slots win over earlier ones. With parts 5 in the first entry
// and parts 1 in the second, mask 1 finds the second state and mask 4 the first. Returns the index
// of the state, not the position in the list, or -1.
int lastBoundStateWithParts(const std::vector<BoundState>& bound, unsigned mask) {
    for (auto it = bound.rbegin(); it != bound.rend(); ++it)
        if (it->parts & mask) return it->state;
    return -1;
}

std::string lookPartsText(bool environment, bool post) {
    if (environment && post) return "environment + exposure";
    if (environment) return "environment";
    if (post) return "exposure / color";
    return {};
}

std::string describeCameraStateSelection(std::size_t camera) {
    const CameraBookmark* c = cameraAt(camera);
    return c ? describeStateSelection(*c, groups(), states(), false) : std::string();
}

// Names the source of each part. A camera with its own exposure, in group Street with an
// environment, bound to a state Dusk that has both parts, reads: Dusk (modified): own exposure /
// color, environment from group "Street".
std::string describeCameraLook(std::size_t camera) {
    const CameraBookmark* c = cameraAt(camera);
    if (!c) return {};
    const CameraGroup* group = findGroup(*c, groups());
    const bool ownEnv = c->viewOverrides.environment.has_value(), ownPost = c->viewOverrides.post.has_value();
    // The group counts only for a part that the camera does not hold itself.
    const bool groupEnv = !ownEnv && group && group->viewOverrides.environment;
    const bool groupPost = !ownPost && group && group->viewOverrides.post;
    const std::vector<BoundState> bound = boundLookStates(camera);
    const int covering = lastBoundStateWithParts(bound, kEnvironmentPart | kPostPart);
    if (!ownEnv && !ownPost && !groupEnv && !groupPost)
        return covering < 0 ? "shared look" : "look of scene state " + inQuotes(states()[static_cast<std::size_t>(covering)].name);
    std::string text;
    if (const std::string own = lookPartsText(ownEnv, ownPost); !own.empty()) text = "own " + own;
    if (const std::string fromGroup = lookPartsText(groupEnv, groupPost); !fromGroup.empty())
        text += (text.empty() ? "" : ", ") + fromGroup + " from group " + inQuotes(group->name);
    // The look counts as modified only when an override hides a part that a bound state also
    // supplies; an own exposure over a state with just an environment does not.
    const bool overridden = ((ownEnv || groupEnv) && lastBoundStateWithParts(bound, kEnvironmentPart) >= 0) ||
                            ((ownPost || groupPost) && lastBoundStateWithParts(bound, kPostPart) >= 0);
    // covering is a valid index here: its mask contains both parts, so it finds a state whenever
    // one of the single-part searches above did.
    if (overridden) text = states()[static_cast<std::size_t>(covering)].name + " (modified): " + text;
    return text;
}

// Starts from the current lighting, lets the savedLighting callback work on that copy, and lays
// the camera's own parts over it last so that they win. The part flags and the name are left for
// the caller to set.
SceneState sceneStateFromCameraLook(std::size_t camera) {
    LightingSettings block = b().lighting ? *b().lighting : LightingSettings{};
    if (b().savedLighting) b().savedLighting(block);
    if (const CameraBookmark* c = cameraAt(camera)) {
        if (c->viewOverrides.environment) lighting::copyEnvironment(c->viewOverrides.environment->lighting, block);
        if (c->viewOverrides.post) lighting::copyLook(*c->viewOverrides.post, block);
    }
    SceneState state;
    state.lighting = block;
    return state;
}

// Keeps the handle for later label refreshes. The text given here is only a start, as the refresh
// replaces it at once.
wl::WindowHandle buildCameraLookRow(RolloutPanel& panel, std::size_t section) {
    g_row = createButtonRow(studioShellWindow(),
                            {{6400, "Camera: shared look  \u25BE", 0, true,
                              "Look per camera: change the sun, sky, HDRI, exposure or color while a camera is active "
                              "and Halcyte keeps it for that camera (saved with the project). Reset, save into a scene "
                              "state or apply to every camera here."}});
    if (g_row) panel.attachControl(section, g_row, 32);
    refreshCameraLookLabel();
    return g_row;
}

// To be called when the row goes away, so that no refresh or menu uses the old handle.
void forgetCameraLookRow() { g_row = 0; }

// Does nothing without a live row, so other code may call it at any time. With looks switched off
// the text says so whatever camera is active.
void refreshCameraLookLabel() {
    if (!g_row || !wl::isWindow(g_row)) return;
    std::string text;
    const std::optional<std::size_t> active = activeCard();
    if (!perCameraLooksEnabled()) {
        text = "Camera look: off (shared)";
    } else if (!active) {
        text = "No camera selected: shared look";
    } else {
        text = savedCameras()[*active].name + ": " + describeCameraLook(*active);
        if (b().hostDrivesEnvironment && b().hostDrivesEnvironment())
            text += " (environment from " + (b().hostDisplayName ? b().hostDisplayName() : std::string("the host")) + ")";
    }
    text += "  \u25BE";
    setWindowTextIfChanged(getDialogItem(g_row, 6400), text.c_str());
}

namespace {

// Entries that need an own look are grey when the camera has none or no camera is active; saving
// into a state also needs a bound state with an environment or post part.
void showCameraLookMenu(std::optional<std::size_t> camera) {
    const CameraBookmark* c = camera ? cameraAt(*camera) : nullptr;
    const bool own = c && ownPart(*c);
    const int into = c ? lastBoundStateWithParts(boundLookStates(*camera), kEnvironmentPart | kPostPart) : -1;
    const wl::MenuHandle menu = wl::createPopupMenu();
    const std::string first =
        c ? c->name + ": " + describeCameraLook(*camera) : std::string("No camera selected: edits change the shared look");
    wl::appendMenu(menu, wl::MF_STRING | wl::MF_GRAYED, 1, first);
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING | (own ? 0 : wl::MF_GRAYED), 6401, "Reset to the shared environment, exposure and color");
    wl::appendMenu(menu, wl::MF_STRING | (own && into >= 0 ? 0 : wl::MF_GRAYED), 6402,
                   into >= 0 ? "Save into scene state " + inQuotes(states()[static_cast<std::size_t>(into)].name)
                             : std::string("Save into scene state (the camera has none)"));
    wl::appendMenu(menu, wl::MF_STRING | (own ? 0 : wl::MF_GRAYED), 6403, "Save as new scene state...");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING, 6404, "Apply this look to every camera");
    wl::appendMenu(menu, wl::MF_STRING | (perCameraLooksEnabled() ? wl::MF_CHECKED : 0), 6405,
                   "Remember environment, exposure and color per camera");
    wl::Rect at{};
    const wl::WindowHandle button = g_row ? getDialogItem(g_row, 6400) : 0;
    if (button) wl::getWindowRect(button, at);
    // TPM_RETURNCMD makes the call return the chosen id instead of posting a command. A dismissed
    // menu returns 0, which the range test below drops.
    const std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, at.left, at.bottom, 0, studioShellWindow());
    wl::destroyMenu(menu);
    // Goes through the common handler, which asks again for the active camera. 6400 cannot come
    // back from here, so the menu does not open itself again.
    if (chosen >= 6401 && chosen <= 6405) handleCameraLookCommand(static_cast<int>(chosen), 0);
}

}  // namespace

// Returns 0 for an id outside 6400 to 6419, so that the caller can try elsewhere, and 2 for one
// inside, even if it has no action or no camera is active.
int handleCameraLookCommand(int id, std::intptr_t group) {
    if (id < 6400 || id > 6419) return 0;
    const std::optional<std::size_t> active = activeCard();
    switch (id) {
        case 6400: showCameraLookMenu(active); break;
        case 6401: if (active) resetCameraLook(*active); break;
        case 6402: if (active) saveCameraLookIntoSceneState(*active); break;
        case 6403: if (active) saveCameraLookAsSceneState(*active); break;
        case 6404: applyLookToEveryCamera(); break;
        case 6405: setPerCameraLooksEnabled(!perCameraLooksEnabled()); break;
        case 6406:
        case 6407:
            // Only these two ids use the group index: 6406 sets the group's look, 6407 clears it.
            // A negative index is ignored.
            if (group >= 0) setGroupLook(static_cast<std::size_t>(group), id == 6406);
            break;
        default: break;
    }
    return 2;
}

// The ids first, first + 1 and first + 2 match the offsets 0, 1 and 2 that
// runCameraLookCardCommand expects, so the two must change together.
void appendCameraLookCardItems(std::size_t camera, wl::MenuHandle menu, std::uint32_t first) {
    const CameraBookmark* c = cameraAt(camera);
    if (!c) return;
    const bool own = ownPart(*c);
    const int into = lastBoundStateWithParts(boundLookStates(camera), kEnvironmentPart | kPostPart);
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING | wl::MF_GRAYED, 0, "Look: " + describeCameraLook(camera));
    wl::appendMenu(menu, wl::MF_STRING | (own ? 0 : wl::MF_GRAYED), first, "Reset environment, exposure and color to shared");
    wl::appendMenu(menu, wl::MF_STRING | (own && into >= 0 ? 0 : wl::MF_GRAYED), first + 1,
                   into >= 0 ? "Save the camera's look into " + inQuotes(states()[static_cast<std::size_t>(into)].name)
                             : std::string("Save the camera's look into its scene state"));
    wl::appendMenu(menu, wl::MF_STRING | (own ? 0 : wl::MF_GRAYED), first + 2, "Save the camera's look as new scene state");
}

void runCameraLookCardCommand(std::size_t camera, int offset) {
    if (offset == 0) resetCameraLook(camera);
    else if (offset == 1) saveCameraLookIntoSceneState(camera);
    else if (offset == 2) saveCameraLookAsSceneState(camera);
}

// Uses the ids first and first + 1, which runGroupLookCommand takes as offsets 0 (set) and 1
// (clear). The clear entry is grey when the group holds no part.
void appendGroupLookItems(std::size_t group, wl::MenuHandle menu, std::uint32_t first) {
    if (!b().groups || group >= b().groups->size()) return;
    const CameraGroup& g = (*b().groups)[group];
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING, first, "Use the environment, exposure and color on screen for this group");
    wl::appendMenu(menu, wl::MF_STRING | (g.viewOverrides.environment || g.viewOverrides.post ? 0 : wl::MF_GRAYED),
                   first + 1, "Clear the group's look");
}

void runGroupLookCommand(std::size_t group, int offset) {
    if (offset == 0 || offset == 1) setGroupLook(group, offset == 0);
}

// Drops the camera's own parts. It may still not end up with the shared look: a group or a bound
// state can supply the parts, and the status text names whichever applies.
void resetCameraLook(std::size_t camera) {
    CameraBookmark* c = cameraAt(camera);
    if (!c || !ownPart(*c)) return;
    // Only a camera whose look is on screen needs the values there replaced; for others the stored
    // parts are enough.
    const bool shown = shownLookCameraIndex() == static_cast<int>(camera);
    c->viewOverrides = ViewOverrides{};
    if (shown) {
        noteCameraSwitch();
        // The shared values go back first, because the camera is then entered without its own
        // parts and would otherwise keep the old ones on screen.
        restoreSharedLook();
        enterCameraLook(camera);
        if (b().refreshAfterStateChange) b().refreshAfterStateChange(kLookEnvironment | kLookPost);
    }
    log_stream::Line("VIEW ENVIRONMENT RESET").text("camera", c->name).write();
    setStatus(c->name + " uses the " + describeCameraLook(camera) + " again.");
    invalidateCameraCard(camera);
    refreshCameraLookLabel();
}

// Moves the camera's own parts into the category states that its bound master names. Since these
// are found by name, other masters that name the same category state share the change.
void saveCameraLookIntoSceneState(std::size_t camera) {
    CameraBookmark* c = cameraAt(camera);
    if (!c || !b().stateSets || !b().editableSceneStates) return;
    if (!ownPart(*c)) {
        setStatus(c->name + " has no look of its own to save.");
        return;
    }
    // A part that the camera does not own gets an empty name and is skipped below. The two parts
    // can end up in states of different masters, because each is looked up by its own mask.
    const std::string environment =
        c->viewOverrides.environment ? boundTabStateName(camera, kEnvironmentPart, StateCategory::Environment) : "";
    const std::string post = c->viewOverrides.post ? boundTabStateName(camera, kPostPart, StateCategory::Post) : "";
    if (environment.empty() && post.empty()) {
        setStatus(c->name + " uses no scene state with an environment or color correction: use \"Save as new scene state\".");
        return;
    }
    // Must be taken before the overrides are reset below, as it reads the own parts from them.
    const SceneState look = sceneStateFromCameraLook(camera);
    StateSets& sets = *b().stateSets;
    std::string summary;
    auto saveInto = [&](std::vector<SceneState>& list, const std::string& name, bool isEnvironment) {
        for (SceneState& state : list) {
            if (state.name != name) continue;
            if (isEnvironment) lighting::copyEnvironment(look.lighting, state.lighting);
            else lighting::copyWords(look.lighting, state.lighting, lighting::kPostWords);
            // A state in a category list carries just its own category, so the other flags are
            // cleared before this one is set.
            state.clearParts();
            state.carries(isEnvironment ? StateCategory::Environment : StateCategory::Post) = true;
            return true;
        }
        return false;
    };
    if (!environment.empty() && saveInto(sets.environment, environment, true)) {
        // The own part is dropped only after it was stored, so a name missing from the list loses
        // nothing.
        c->viewOverrides.environment.reset();
        summary = "Environment state " + inQuotes(environment);
    }
    if (!post.empty() && saveInto(sets.post, post, false)) {
        c->viewOverrides.post.reset();
        summary += (summary.empty() ? "" : " and ") + std::string("Color correction state ") + inQuotes(post);
    }
    sets.adoptSceneStates(*b().editableSceneStates);
    noteSceneStatesEdited();
    // The shared values held aside while this look is on screen stay held: the saved parts
    // now come from the bound state, and the next camera without a look still gets the
    // shared look back.
    log_stream::Line("VIEW ENVIRONMENT SAVE INTO STATE")
        .text("camera", c->name)
        .text("environment", environment)
        .text("post", post)
        .write();
    // Tested after the resets, so the added remark appears only when a part is still held by the
    // camera.
    setStatus(c->name + ": saved into " + summary + (ownPart(*c) ? " (the rest stays the camera's own)." : "."));
    refreshStatesTab();
    invalidateCameraCard(camera);
    refreshCameraLookLabel();
}

// Stores the own look as a new scene state and binds the camera to it. The checks come before the
// first change, so a refused save leaves camera and lists as they were.
void saveCameraLookAsSceneState(std::size_t camera) {
    CameraBookmark* c = cameraAt(camera);
    if (!c || !b().stateSets || !b().editableSceneStates) return;
    if (!ownPart(*c)) {
        setStatus(c->name + " has no look of its own to save.");
        return;
    }
    std::vector<SceneState>& list = *b().editableSceneStates;
    if (list.size() >= kMaxSceneStates) {
        setStatus("Scene state limit (256) reached.");
        return;
    }
    const bool ownEnvironment = c->viewOverrides.environment.has_value(), ownPost = c->viewOverrides.post.has_value();
    // The ending is " environment" whenever the camera owns an environment, even together with
    // post, and " look" when it owns only post. A taken name gets a number from 2 on: "Hall look",
    // "Hall look 2", "Hall look 3".
    const std::string base = firstUnits(c->name, 100) + (ownEnvironment ? " environment" : " look");
    std::string name = base;
    for (int n = 2; nameTaken(name); ++n) name = base + " " + std::to_string(n);
    StateSets& sets = *b().stateSets;
    const bool environmentRoom = !ownEnvironment || sets.environment.size() < kMaxSceneStates;
    const bool postRoom = !ownPost || sets.post.size() < kMaxSceneStates;
    // Refused only when no owned part has room. If the environment list is full but the post list
    // is not, a camera owning both still gets a state with post alone.
    if ((ownEnvironment && !environmentRoom && (!ownPost || !postRoom)) || (!ownEnvironment && !postRoom)) {
        setStatus("State limit (256) reached for this tab.");
        return;
    }
    SceneState state = sceneStateFromCameraLook(camera);
    state.name = name;
    // The flags are set afresh so that the state carries only owned parts that also have room.
    state.clearParts();
    state.environment = ownEnvironment && environmentRoom;
    state.post = ownPost && postRoom;
    sets.addWholeState(state);
    noteSceneStatesEdited();
    list.push_back(state);
    c->lightingState = name;
    // A part that found no room stays with the camera as its own.
    if (state.environment) c->viewOverrides.environment.reset();
    if (state.post) c->viewOverrides.post.reset();
    log_stream::Line("VIEW ENVIRONMENT SAVE AS STATE").text("camera", c->name).text("state", name).write();
    setStatus(c->name + ": look saved as scene state " + inQuotes(name) + " (bound as its Lighting state).");
    refreshStatesTab();
    invalidateCameraCard(camera);
    refreshCameraLookLabel();
}

// Makes the look on screen the shared one by removing the looks that cameras and groups hold.
// Bindings to scene states are kept, so those cameras are counted and mentioned in the status
// text.
void applyLookToEveryCamera() {
    std::vector<CameraBookmark>* cameras = boundSavedCameras();
    if (!cameras) return;
    std::size_t cleared = 0, stateCameras = 0;
    for (std::size_t i = 0; i < cameras->size(); ++i) {
        CameraBookmark& c = (*cameras)[i];
        if (ownPart(c)) {
            c.viewOverrides = ViewOverrides{};
            // Counts cameras and groups together: two cameras and one group with a look give 3.
            ++cleared;
        }
        if (lastBoundStateWithParts(boundLookStates(i), kEnvironmentPart | kPostPart) >= 0) ++stateCameras;
    }
    if (b().groups)
        for (CameraGroup& g : *b().groups)
            if (g.viewOverrides.environment || g.viewOverrides.post) {
                g.viewOverrides = ViewOverrides{};
                ++cleared;
            }
    // The values on screen become the shared look: nothing is written back.
    ActiveViewLook state = takeCameraLookSnapshot();
    // Only the record of whose look is shown is emptied; the other fields of the snapshot go back
    // as they were. Camera indexes start at 0, so -1 matches none.
    state.look = ViewOverrides{};
    state.cameraName.clear();
    state.cameraIndex = -1;
    installCameraLookSnapshot(state);
    log_stream::Line("VIEW ENVIRONMENT APPLY ALL")
        .field("cleared", static_cast<unsigned long long>(cleared))
        .field("state_cameras", static_cast<unsigned long long>(stateCameras))
        .write();
    std::string text = "This environment, exposure and color are now shared by every camera (" + std::to_string(cleared) +
                       " camera / group look(s) removed).";
    if (stateCameras)
        text += " " + std::to_string(stateCameras) +
                " camera(s) bound to scene states with an environment or color correction keep their state's.";
    setStatus(text);
    lookChanged();
}

// Switches the feature for all cameras without touching their stored looks, which apply again once
// it is switched back on.
void setPerCameraLooksEnabled(bool enabled) {
    if (enabled == perCameraLooksEnabled()) return;
    ActiveViewLook state = takeCameraLookSnapshot();
    if (enabled) {
        state.perCameraLooks = true;
        // The flag is installed before the active camera is entered again, so that this already
        // happens with looks enabled.
        installCameraLookSnapshot(state);
        reenterActiveCameraLook("on");
    } else {
        if (lookOnScreen()) {
            noteCameraSwitch();
            // The shared look returns while the feature is still on; after that, edits apply to
            // the shared values.
            restoreSharedLook();
            if (b().refreshAfterStateChange) b().refreshAfterStateChange(kLookEnvironment | kLookPost);
        }
        // Taken again because restoring the shared look may have changed the state; installing the
        // earlier snapshot would bring the old one back.
        state = takeCameraLookSnapshot();
        state.perCameraLooks = false;
        installCameraLookSnapshot(state);
    }
    log_stream::writeLine(std::string("VIEW ENVIRONMENT ENABLED ") + (enabled ? "1" : "0"));
    setStatus(enabled ? "Per-camera look on: environment, exposure and color changes are remembered for the active camera."
                      : "Per-camera look off: changes apply to every camera (stored camera looks are kept, not used).");
    lookChanged();
}

// Copies the look on screen into the group or clears it. An index past the end, or no bound
// groups, does nothing.
void setGroupLook(std::size_t group, bool set) {
    if (!b().groups || group >= b().groups->size()) return;
    CameraGroup& g = (*b().groups)[group];
    if (set && b().lighting) {
        static SunLocation none;
        g.viewOverrides.environment = makeViewLook(*b().lighting, b().sun ? *b().sun : none);
        // The post part comes from a copy that the savedLighting callback may adjust, while the
        // environment above is taken from the current lighting directly.
        LightingSettings saved = *b().lighting;
        if (b().savedLighting) b().savedLighting(saved);
        g.viewOverrides.post = makePostLook(saved);
    } else {
        g.viewOverrides = ViewOverrides{};
    }
    // The stored pictures of the group's cameras may show the previous look, so they are emptied.
    // Membership is tested by address, which needs findGroup to return a pointer into this same
    // list.
    if (std::vector<CameraBookmark>* cameras = boundSavedCameras())
        for (CameraBookmark& c : *cameras)
            if (findGroup(c, *b().groups) == &g) c.thumbnailPng.clear();
    log_stream::Line("VIEW ENVIRONMENT GROUP").text("group", g.name).field("set", set ? 1 : 0).write();
    setStatus(set ? "Group " + g.name + ": its cameras use this environment, exposure and color where they have none of their own."
                  : "Group " + g.name + ": look cleared (its cameras use the shared one, or their own).");
    const std::optional<std::size_t> active = activeCard();
    // Only an active camera of this group needs entering again, since the change cannot alter what
    // the others show now.
    if (active && findGroup(savedCameras()[*active], *b().groups) == &g) reenterActiveCameraLook("group");
    lookChanged();
}

}  // namespace cameras
