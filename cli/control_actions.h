#pragma once
// The control commands that act: open, save, quit, the control render's start, status and
// cancel, the viewport image, and the lighting and material commands.

#include "app/records/studio_project.h"
#include "cli/control_guards.h"

#include <string>

namespace control_commands {

// The live state as a project, its lighting as a save writes it.
StudioProject capturedProjectForSave();

std::string openFile(const Args& args);
std::string saveSettings(const Args& args);
std::string quit(const Args& args);
std::string startRender(const Args& args);
std::string cancelRender();
std::string saveViewport(const Args& args);

std::string lightingJson();
std::string setLighting(const Args& args);
std::string listMaterials();

}  // namespace control_commands
