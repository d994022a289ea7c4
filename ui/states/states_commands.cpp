/*
 * Routes a command id and its notification code to the function that carries it out. Inline rename
 * and the tab's own state commands are offered the id first, then the switch takes the rest. The
 * handlers share the selected index and the name field text in the store, and reach the studio
 * through hooks that are tested before use. An exception from a handler ends here as a status text
 * and a log line.
 */
#include "ui/states/states_commands.h"

#include <exception>

#include "app/process/log_stream.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/state_inline_rename.h"
#include "ui/states/state_transition.h"
#include "ui/states/tab_state_commands.h"

namespace {

SceneStateHooks& hooks() { return sceneStateHooks(); }
SceneStateStore& store() { return sceneStateStore(); }
// The shared empty list stands in while the hook is unset, so callers must not add to it.
std::vector<SceneState>& states() {
    static std::vector<SceneState> none;
    return hooks().sceneStates ? hooks().sceneStates() : none;
}
bool valid(int index) { return index >= 0 && static_cast<std::size_t>(index) < states().size(); }
void statesCommandsStatus(const std::string& text) {
    if (hooks().setStatus) hooks().setStatus(text);
}
void refreshTab() {
    if (hooks().refreshStatesTab) hooks().refreshStatesTab();
}

}  // namespace

bool sceneStatesCommand(int id, int code) {
    try {
        if (inlineRenameCommand(id)) return true;
        if (tabStateCommand(id, code)) return true;
        switch (id) {
            case 610:
                // An invalid list selection leaves the stored one as it was; code 2 then also
                // applies it.
                if (hooks().listSelection && valid(hooks().listSelection())) store().selected = hooks().listSelection();
                if (code == 2) applySceneStateByIndex(store().selected);
                refreshTab();
                return true;
            case 3700: chooseStateTransition(hooks().transitionMenu ? hooks().transitionMenu() : -1); return true;
            case 611: newSceneStateFromCurrent(); return true;
            case 613: updateSceneStateFromCurrent(); return true;
            case 619:
                if (code == 0x300 && hooks().nameFieldText) store().nameField = hooks().nameFieldText();
                return true;
            case 614:
                // The field is cleared only after a successful rename, so a refused name stays
                // there to be corrected.
                if (renameSceneState(store().selected, nameFieldOrNumbered(store().nameField))) store().nameField.clear();
                return true;
            case 612:
                applySceneState(store().selected);
                if (valid(store().selected))
                    statesCommandsStatus("Scene state applied: " + states()[static_cast<std::size_t>(store().selected)].name);
                return true;
            case 615: pressDeleteSceneState(); return true;
            case 3701: applySceneStateByIndex(code); return true;
            case 3702: stepSceneState(code == 1); return true;
            // The code carries milliseconds, so 500 sets 0.5 s; the curve is kept.
            case 3703: setStateTransition({static_cast<float>(code) / 1000.0f, currentStateTransition().curve}); return true;
            case 3810: dumpStateSets(); return true;
            case 935:
                if (hooks().showStateChanges) hooks().showStateChanges();
                return true;
            default:
                // These ids are claimed without doing anything.
                if (id >= 3704 && id <= 3719) return true;
                return false;
        }
    } catch (const std::exception& error) {
        // The bracket has closed on the way out; the change so far stays one step.
        statesCommandsStatus(error.what());
        log_stream::writeLine(std::string("SCENE STATE FAILED id=") + std::to_string(id) +
                              " reason=" + log_stream::escapeValue(error.what()));
        // A failed command still counts as handled.
        return true;
    }
}

