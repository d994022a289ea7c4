#pragma once
// What every opened scene does with the documents: the current document follows the scene, and
// a Live Link scene of another host document takes the settings last saved for that document.

#include "app/records/studio_project.h"

namespace documents {

// Called once for every scene the session opens, after the scene is up. `live`: the scene
// belongs to a Live Link session.
void autoApplySessionSettings(const StudioProject& project, bool live);

}  // namespace documents
