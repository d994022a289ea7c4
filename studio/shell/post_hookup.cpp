/*
 * Gives the post-processing panel its access to the shell, lends the Objects tab the white balance
 * picker, and adds the panel's link to the command chain. The callables read shellState() when
 * called, so the panel sees current values.
 */
#include "studio/shell/post_hookup.h"

#include "studio/shell/shell_layout.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_pick.h"
#include "ui/states/post/post_host.h"
#include "ui/states/post/post_panel.h"
#include "ui/states/post/white_balance.h"

namespace studio {

void hookUpPostPanel() {
    PostHost& host = post_panel::postHost();
    // Empties the record first, so that no callable from an earlier hookup stays behind.
    host = PostHost{};
    host.shellWindow = [] { return shellState().main; };
    host.uiFont = [] { return shellState().uiFont; };
    host.lighting = [] { return &shellState().lighting; };
    host.sharedRow = [](int word) -> wl::WindowHandle {
        // The first row with this word wins; a word without a row gives a zero handle.
        for (const SliderSpec& row : lightingSliderTable())
            if (row.word == word) return row.row;
        return 0;
    };
    host.setStatus = [](const std::string& text) { setStatusMessage(text); };
    host.refreshLabels = [] { refreshAllLabels(); };
    host.autoExposure = [] { return shellState().autoExposure; };
    host.setAutoExposure = [](bool on) { shellState().autoExposure = on; };
    host.objectPickMode = [] { return isObjectPickMode(); };
    host.stopObjectPick = [] { setObjectPickMode(false, std::nullopt); };
    host.leftTab = [] { return shellState().leftTab; };
    host.highQualityPage = [] { return shellState().hqPage; };
    ObjectsTabHost& objects = objectsTabHost();
    // This record is shared with hookUpObjectsTab(), so only two slots are set and the rest is
    // left alone.
    objects.whiteBalancePicking = [] { return post_panel::whiteBalancePicking(); };
    objects.setWhiteBalancePicking = [](bool on) { post_panel::setWhiteBalancePicking(on); };
    removeShellCommandHandler(postCommandLink);
    appendShellCommandHandler(postCommandLink);
}

// Drops the notification code; the panel decides by id only.
int postCommandLink(wl::WindowHandle, int id, int, std::intptr_t) { return post_panel::handlePostPanelCommand(id); }

}  // namespace studio
