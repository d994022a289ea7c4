#pragma once
// The viewport's hold on the open scene's collision world: the background build it comes
// from, the world once the build delivered it, and the visibility changes made meanwhile.
// UI thread only.

#include <cstdint>
#include <memory>

#include "ui/navigation/walk/world_job.h"

namespace walk {

// A new build for the open scene (empty when the scene ends): the old job and world go at once.
// The viewport's side of the change is installWalkCollisionWorld (mode.h).
void replaceWalkJob(std::shared_ptr<WorldJob> job);
// Takes the world over once its build is done (logging its statistics or the failure), and
// replays the visibility changes recorded while it was built.
void pollWalkCollisionWorld();
// The installed world; empty while the build runs, after a failure or without a scene.
std::shared_ptr<CollisionWorld> installedWalkWorld();
// The current build; empty without a scene.
std::shared_ptr<WorldJob> currentWalkJob();
// Objects hidden or shown in the studio: applied to the world, or kept until it arrives.
void setWalkInstancesVisible(std::uint32_t first, std::uint32_t count, bool visible);

}  // namespace walk
