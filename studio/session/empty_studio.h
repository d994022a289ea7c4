#pragma once
// The empty studio: the shell without a scene until the user opens a project.

#include <optional>

#include "app/records/studio_project.h"

struct SessionInputs;

// Shows the empty studio; the project to open (its scene read into the inputs'
// prefetched scene), or none when the user quit.
std::optional<StudioProject> startEmptyStudio(SessionInputs& inputs);
