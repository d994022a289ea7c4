#pragma once
// Walk mode on the viewport: switching it on and off (also while the collision world is still
// being built), the 10 ms walk tick that feeds the keys to the walker and puts the camera at
// its eyes, and the walk diagnostics ("WALK ..." lines and the K4_WALK_LOG trace).

#include <memory>

#include "app/records/vector3.h"
#include "ui/navigation/walk/world_job.h"
#include "ui/navigation/walk/walker.h"

namespace walk {

// The studio loop hands over the build of the open scene's world (empty when the scene ends):
// walk mode stops without a scene, the probe's timer waits for the world, the trace opens.
void installWalkCollisionWorld(std::shared_ptr<WorldJob> job);

}  // namespace walk

namespace navigation {

void setWalkMode(bool on);
void walkTick();
bool escLeavesWalk();
bool spawnWalkerAtCamera();
void moveCameraEyeTo(Vec3f point);
// Opens the K4_WALK_LOG trace once per process (on the first world installed).
void openWalkTrace();
walk::Walker& theWalker();
// Starts the viewport timers that wait for the world (the scene-kind probe).
void startWorldTimers();
// Forgets the walk clock and trace state (tests).
void resetWalkMode();

// The scene-kind probe: from the camera, 64 rays up into the world decide interior or exterior.
void probeSceneKind();

}  // namespace navigation
