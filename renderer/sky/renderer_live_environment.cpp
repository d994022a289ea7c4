// A new environment map for a running renderer: the map and its importance table from the
// folder an environment preparation wrote, checked whole before anything changes.

#include <string>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "renderer/sky/environment.h"
#include "renderer/sky/live_environment_files.h"

void Renderer::loadLiveEnvironment(const std::filesystem::path& folder, bool validateOnly) {
    LiveEnvironmentFiles files = readLiveEnvironmentFiles(folder);
    if (validateOnly) return;
    sky::replaceEnvironmentMap(sky_, std::move(files.map), std::move(files.entries), 1);
    restartAccumulation(false);
    log_stream::writeLine("LIVE ENVIRONMENT map=" + log_stream::escapeValue(folder.string()));
}
