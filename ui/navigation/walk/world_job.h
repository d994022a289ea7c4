#pragma once
// The background build of a scene's collision world: a snapshot of the scene's geometry is
// taken at once and a detached thread builds the world from it, publishing the result (or the
// error text) before it sets `done`.

#include <atomic>
#include <memory>
#include <string>

#include "ui/navigation/walk/world.h"

class Asset;

namespace walk {

struct WorldJob {
    std::atomic<bool> done{false};
    std::shared_ptr<CollisionWorld> world;  // empty when the build failed
    std::string error;
};

// Copies the geometry of `scene` and starts the build; throws only when the thread cannot start.
std::shared_ptr<WorldJob> buildWorldInBackground(const Asset& scene);

// The options the studio builds its worlds with.
BuildOptions studioBuildOptions();

}  // namespace walk
