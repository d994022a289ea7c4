/*
 * Called from the session loop; a failed load becomes a message for the environment tab instead of
 * an exception that ends the session.
 */
#include "studio/session/hdri_load_step.h"

#include <exception>

#include "renderer/renderer.h"
#include "ui/lighting/environment_preparation.h"

namespace studio {

void loadPendingHdri(Renderer& renderer, bool highQualityRender) {
    // Checked before the take, so the folder stays pending until the render ends.
    if (highQualityRender) return;
    const std::optional<std::filesystem::path> folder = environment_tab::takePendingEnvironmentFolder();
    if (!folder) return;
    try {
        renderer.loadLiveEnvironment(*folder, false);
    } catch (const std::exception& e) {
        environment_tab::reportHdriLoaded(false, e.what());
        return;
    }
    environment_tab::reportHdriLoaded(true, {});
}

}  // namespace studio
