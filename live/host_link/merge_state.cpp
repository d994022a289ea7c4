/*
 * Holds the process-wide state and hooks, and wraps hook calls so that a missing hook yields an
 * empty list, a default name or no action.
 */
#include "live/host_link/merge_state.h"

namespace host_link {

MergeState& mergeState() {
    static MergeState state;
    return state;
}

MergeHooks& mergeHooks() {
    static MergeHooks hooks;
    return hooks;
}

bool hasPanel(const MergeHooks& h) { return h.panelExists && h.panelExists(); }

std::vector<LightOverride> lightValuesOf(const MergeHooks& h) {
    return hasPanel(h) && h.lightValues ? h.lightValues() : std::vector<LightOverride>{};
}

std::vector<ViewerLight> viewerLightsOf(const MergeHooks& h) {
    return hasPanel(h) && h.viewerLights ? h.viewerLights() : std::vector<ViewerLight>{};
}

// Needs no panel, unlike the two light readers above.
std::vector<MaterialOverride> materialOverridesOf(const MergeHooks& h) {
    return h.materialOverrides ? h.materialOverrides() : std::vector<MaterialOverride>{};
}

std::string hostNameOf(const MergeHooks& h) { return h.hostName ? h.hostName() : std::string("the host"); }

// The environment texts are refreshed even when there is no panel.
void refreshPanelAndTexts(const MergeHooks& h) {
    if (hasPanel(h) && h.refreshPanel) h.refreshPanel();
    if (h.refreshEnvironmentTexts) h.refreshEnvironmentTexts();
}

void setStatusOf(const MergeHooks& h, const std::string& text) {
    if (h.setStatus) h.setStatus(text);
}

// States 1, 2 and 4 and a missing hook count as not connected.
bool linkConnected(const MergeHooks& h) { return h.linkState && h.linkState() == 3; }

}  // namespace host_link
