#pragma once
// The background build of a scene's collision world: a snapshot of the scene's geometry is
// taken at once and a detached thread builds the world from it, publishing the result (or the
// error text) before it sets `done`.

#include <atomic>
#include <condition_variable>
#include <mutex>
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
// A build started while a WorldBuildHold stands waits for that hold's end before it builds.
std::shared_ptr<WorldJob> buildWorldInBackground(const Asset& scene);
// The same in two steps, for a scene that is released once the job is started: the job exists
// (and can be installed) first, and buildWorldFrom takes the scene's geometry over, leaving the
// scene without it, and starts the build.
std::shared_ptr<WorldJob> makeWorldJob();
void buildWorldFrom(const std::shared_ptr<WorldJob>& job, Asset& scene);

// Holds back the builds started while it stands: the studio holds its scene's build until the
// first frame is drawn (or the view rests without one), which the build would otherwise share
// the processors with. The hold ends at release() or with the object, whichever comes first.
class WorldBuildHold {
public:
    WorldBuildHold();
    ~WorldBuildHold();
    WorldBuildHold(const WorldBuildHold&) = delete;
    WorldBuildHold& operator=(const WorldBuildHold&) = delete;
    void release();

    struct Gate;

private:
    std::shared_ptr<Gate> gate_;
};

// The options the studio builds its worlds with.
BuildOptions studioBuildOptions();

}  // namespace walk
