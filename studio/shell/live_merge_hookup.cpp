/*
 * Fills the tables of callables through which the live merge reads and changes the panel, the
 * materials and the hidden objects. The merge logic itself sits behind host_link; the code here
 * only fetches state for it, shows its menu and passes commands on. All of it works on the one
 * shared merge state and hook table. hookUpLiveMerge sets up the shared hooks once per shell,
 * while installLiveMergeOnPanel has to run for each new Light Mix panel, as buildLightsTab does.
 */
#include "studio/shell/live_merge_hookup.h"

#include <chrono>

#include "live/host_link/light_mix_apply.h"
#include "live/host_link/merge_commands.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/status_bar.h"
#include "studio/shell/studio_shell.h"
#include "ui/cameras/camera_link.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/environment_source_controls.h"
#include "ui/lighting/lightmix/light_mix_tab.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_refresh.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_writeback.h"
#include "ui/materials/material_writeback_state.h"
#include "ui/materials/saved_overrides.h"
#include "ui/objects/objects_model.h"
#include "ui/objects/objects_visibility.h"
#include "ui/states/undo_brackets.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/themed_menu.h"

namespace studio {

namespace {

// Reads as 0 while there is no status bar, the same value as a link that is off.
int linkState() {
    const StudioShellState& s = shellState();
    return s.statusBar ? s.statusBar->snapshot.liveLinkState : 0;
}

void installMaterialOverrides(const std::vector<MaterialOverride>& list) {
    materials::MaterialEditorState& e = materials::materialEditor();
    // An unchanged list ends here, so it causes neither a post to the renderer nor a refresh.
    if (list == e.overrides) return;
    // Resolving can throw. The assignment happens only after it succeeds, so on failure the editor
    // keeps its former overrides and the status line shows the reason.
    try {
        e.overrides = materials::resolveSavedMaterialOverrides(list);
    } catch (const std::exception& error) {
        setStatusMessage(error.what());
        return;
    }
    // The resolved list is posted, not the one passed in. The callable may be unset, and the
    // editor's lists are refreshed either way.
    if (materials::materialEditorHost().postOverrides) materials::materialEditorHost().postOverrides(e.overrides);
    materials::refreshSceneMaterialList();
    materials::refreshMaterialEditorControls();
}

// Builds the menu depth first: a submenu is filled before it is attached to its parent. A
// separator mark outranks a submenu, and a submenu outranks a command, so the greyed and ticked
// marks count only on plain entries.
void appendEntries(wl::MenuHandle menu, const std::vector<host_link::MergeMenuEntry>& entries,
                   std::vector<wl::MenuHandle>& submenus) {
    for (const host_link::MergeMenuEntry& e : entries) {
        if (e.separator) {
            wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
        } else if (!e.sub.empty()) {
            wl::MenuHandle sub = wl::createPopupMenu();
            submenus.push_back(sub);
            appendEntries(sub, e.sub, submenus);
            wl::appendMenu(menu, wl::MF_POPUP, reinterpret_cast<std::uintptr_t>(sub), e.text);
        } else {
            wl::appendMenu(menu,
                           wl::MF_STRING | (e.greyed ? wl::MF_GRAYED : 0u) | (e.ticked ? wl::MF_CHECKED : 0u),
                           static_cast<std::uintptr_t>(e.command), e.text);
        }
    }
}

void showLiveMergeMenu(int tab, wl::WindowHandle button) {
    host_link::MergeState& s = host_link::mergeState();
    const host_link::MergeHooks& h = host_link::mergeHooks();
    const std::vector<host_link::MergeMenuEntry> entries = host_link::buildLiveMergeMenu(s, h, tab);
    wl::MenuHandle menu = wl::createPopupMenu();
    // When no menu can be created, no command is run at all.
    if (!menu) return;
    std::vector<wl::MenuHandle> submenus;
    appendEntries(menu, entries, submenus);
    wl::Rect r{};
    wl::getWindowRect(button, r);
    // TPM_RETURNCMD makes the call return the chosen id instead of posting it to the window. A
    // dismissed menu gives 0, which is passed on below like any other result.
    const std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, r.left, r.bottom, 0, shellState().main);
    wl::destroyMenu(menu);
    host_link::runLiveMergeMenuCommand(s, h, tab, static_cast<int>(chosen));
}

}  // namespace

void hookUpLiveMerge() {
    host_link::MergeHooks& h = host_link::mergeHooks();
    // The panel hooks look the panel up when called and never keep a pointer, because
    // rebuildLightsTab can put a new one in its place. Without a panel the readers give empty
    // lists and the setters do nothing.
    h.panelExists = [] { return lightmix::currentLightMixPanel() != nullptr; };
    h.lightValues = [] {
        const lightmix::LightMixPanel* p = lightmix::currentLightMixPanel();
        return p ? p->model.savedValues : std::vector<LightOverride>{};
    };
    h.restoreLightValues = [](const std::vector<LightOverride>& values) {
        if (lightmix::LightMixPanel* p = lightmix::currentLightMixPanel()) p->restoreLightValues(values);
    };
    h.viewerLights = [] {
        const lightmix::LightMixPanel* p = lightmix::currentLightMixPanel();
        return p ? p->model.viewerLights : std::vector<ViewerLight>{};
    };
    h.setViewerLights = [](const std::vector<ViewerLight>& lights) {
        if (lightmix::LightMixPanel* p = lightmix::currentLightMixPanel()) p->setViewerLights(lights);
    };
    h.instanceGroups = [] {
        std::vector<std::vector<std::uint32_t>> groups;
        if (const lightmix::LightMixPanel* p = lightmix::currentLightMixPanel())
            for (const lightmix::LightGroup& g : p->model.groups) groups.push_back(g.members);
        return groups;
    };
    // Material rows get ids from a base upward, by layer: layer 3 becomes the base plus 3. The
    // note shown on a row is asked for by such a row number.
    h.lightMaterialRows = [] {
        std::vector<std::pair<std::uint32_t, std::string>> rows;
        if (const lightmix::LightMixPanel* p = lightmix::currentLightMixPanel())
            for (const lightmix::LightMaterialRow& m : p->model.lightMaterials)
                rows.emplace_back(lightmix::kLightMaterialRowBase + static_cast<std::uint32_t>(m.layer), m.name);
        return rows;
    };
    // Gives -1 when the state cannot be told: no panel, an id past the last light, or no hook to
    // ask.
    h.hostLightState = [](std::uint32_t id) {
        const lightmix::LightMixPanel* p = lightmix::currentLightMixPanel();
        if (!p || id >= p->model.lightCount() || !p->model.lightEnabledHook) return -1;
        return p->model.lightEnabledHook(id);
    };
    h.refreshPanel = [] {
        if (lightmix::LightMixPanel* p = lightmix::currentLightMixPanel()) p->refresh();
    };
    h.materialOverrides = [] { return materials::materialEditor().overrides; };
    h.installMaterialOverrides = installMaterialOverrides;
    h.materialChangesToApply = [] { return materials::countMaterialChangesToApply(); };
    h.applyMaterialChanges = [] { materials::applyMaterialChanges(); };
    h.hiddenObjectKeys = [] { return hiddenObjectKeys(); };
    h.applyHiddenObjects = [](const std::vector<std::string>& keys, const std::string& label) {
        applyHiddenObjects(keys, label);
    };
    h.hiddenKeyOfInstance = [](std::uint32_t instance) { return hiddenObjectKeyOfInstance(instance); };
    h.setStatus = [](const std::string& text) { setStatusMessage(text); };
    h.hostName = [] { return cameras::currentHostDisplayName(); };
    h.refreshEnvironmentTexts = [] { environment_tab::refreshEnvironmentSourceTexts(); };
    h.beginUnrecorded = [] { beginUnrecordedChange(); };
    h.endUnrecorded = [] { endUnrecordedChange(); };
    h.linkState = linkState;
    // The steady clock never runs backwards, so differences between two readings hold even when
    // the system time is changed. A single reading is no time of day.
    h.nowMs = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    };
    // Only Yes confirms; every other way of closing the box counts as a refusal.
    h.confirm = [](const std::string& caption, const std::string& text) {
        return themedMessageBox(shellState().main, text.c_str(), caption.c_str(), wl::MB_YESNO | wl::MB_ICONQUESTION) ==
               wl::IDYES;
    };
    EnvironmentHost& env = environment_tab::environmentHost();
    env.showLiveLinkTabMenu = showLiveMergeMenu;
    env.liveLinkButtonCaption = [](int tab) { return host_link::liveLinkButtonCaption(host_link::mergeState(), tab); };
    env.liveLinkSummaryCaption = [](int tab) {
        return host_link::liveLinkSummaryCaption(host_link::mergeState(), host_link::mergeHooks(), tab);
    };
    env.editsAllowedWhileLinked = [] { return host_link::mergeState().editsAllowedWhileLinked; };
    // The callable remembers the last materials lock itself, starting from unlocked at each
    // hookup. Calls that repeat the same lock therefore cost no refresh. Tab 1 is Lights and 2 is
    // Materials here, the reverse of the shell's rightTab.
    env.tabLocked = [materialsLocked = false](int tab, bool locked) mutable {
        // The material editor reads the lock as it refreshes: a change needs one.
        if (tab == 2 && locked != materialsLocked) {
            materialsLocked = locked;
            materials::refreshMaterialEditor();
        }
        lightmix::LightMixPanel* p = lightmix::currentLightMixPanel();
        // The panel holds its own lock flag, so a newly built panel is compared by its own value
        // and not by what an older one had.
        if (tab != 1 || !p || p->model.lockedToHost == locked) return;
        p->model.lockedToHost = locked;
        p->refresh();
    };
    // Taken out first so that hooking up again leaves a single entry in the chain.
    removeShellCommandHandler(liveMergeCommandLink);
    appendShellCommandHandler(liveMergeCommandLink);
}

void installLiveMergeOnPanel(lightmix::LightMixPanel& panel) {
    // These hooks capture nothing of the panel. They read the shared merge state at each call, so
    // they stay current as the link and the edits change.
    panel.applyAvailable = [] { return host_link::canApplyLightMix(host_link::mergeState(), host_link::mergeHooks()); };
    panel.hostName = [] { return cameras::currentHostDisplayName(); };
    panel.unappliedCount = [] {
        return host_link::pendingLightMixChangeCount(host_link::mergeState(), host_link::mergeHooks());
    };
    panel.applyToHost = [] { host_link::applyLightMixToHost(host_link::mergeState(), host_link::mergeHooks()); };
    panel.rowNote = [](std::uint32_t row) {
        return host_link::lightMixBadgeText(host_link::mergeState(), host_link::mergeHooks(), row);
    };
}

int liveMergeCommandLink(wl::WindowHandle, int id, int high, std::intptr_t) {
    // Only the low 16 bits of high are kept, so -1 arrives as 65535.
    return host_link::handleLiveMergeCommand(host_link::mergeState(), host_link::mergeHooks(), id, high & 0xFFFF);
}

}  // namespace studio
