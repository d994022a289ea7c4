#pragma once
// The studio session: one open project from its opening to the user's quit or the next
// project. Everything runs on the UI thread: pump, requests, idle or draw, pacing.

#include <optional>

#include "app/records/studio_project.h"
#include "studio/session/inputs.h"

std::optional<StudioProject> studioSession(SessionInputs& inputs, StudioProject project);
