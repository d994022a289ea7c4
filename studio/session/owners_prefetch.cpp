/*
 * Reads the owners of a scene on a background thread and hands the result over when the opening
 * asks for it. One slot holds the running or finished read together with the identity of its
 * scene. Starting fills the slot and taking empties it, so a read is used at most once. A read
 * that belongs to another scene or fails is replaced by a read on the calling thread.
 */
#include "studio/session/owners_prefetch.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "batch/project_objects.h"
#include "scene/asset.h"
#include "scene/scene_owners.h"
#include "studio/session/steps.h"

namespace {

struct OwnersRead {
    SceneObjects model;
    std::string note;
    double ms = 0;
};

// Which scene a read belongs to.
struct SceneIdentity {
    // The counts stand beside the path so that a file read again with other contents at the same
    // path does not match an older read when its counts differ.
    std::filesystem::path path;
    std::size_t instances = 0, meshes = 0;
    bool operator==(const SceneIdentity&) const = default;
};

struct Prefetch {
    SceneIdentity scene;
    std::future<OwnersRead> job;
};

// No lock guards the slot, so starting and taking have to happen on the same thread. The
// background job does not touch it.
std::optional<Prefetch>& prefetchSlot() {
    static std::optional<Prefetch> slot;
    return slot;
}

SceneIdentity identityOf(const Asset& scene, const std::filesystem::path& path) {
    return {path, scene.instances.size(), scene.meshes.size()};
}

OwnersRead readOwners(const std::filesystem::path& path, const std::vector<std::uint32_t>& meshes, std::uint32_t meshCount,
                      const std::vector<std::uint32_t>& materialKeys) {
    const auto t0 = std::chrono::steady_clock::now();
    OwnersRead read;
    read.model = loadSceneOwners(path, meshes, meshCount, &read.note, &materialKeys);
    // Measures the read itself; for a prefetched model this is the background time, not how long
    // the opening waited.
    read.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return read;
}

}  // namespace

void startOwnersPrefetch(const Asset& scene, const std::filesystem::path& scenePath) {
    const SceneIdentity identity = identityOf(scene, scenePath);
    std::optional<Prefetch>& slot = prefetchSlot();
    if (slot && slot->scene == identity && slot->job.valid()) return;
    // The mesh lists are built here and moved into the job, which therefore holds no reference to
    // the scene and does not depend on its lifetime.
    std::vector<std::uint32_t> meshes = batch::instanceMeshes(scene);
    std::vector<std::uint32_t> materialKeys = batch::meshMaterialKeys(scene);
    const auto meshCount = static_cast<std::uint32_t>(scene.meshes.size());
    // Replacing an older read waits for it to end, because the last future of a std::async job
    // blocks when it is released.
    slot = Prefetch{identity, std::async(std::launch::async,
                                         [scenePath, meshes = std::move(meshes), meshCount, keys = std::move(materialKeys)] {
                                             return readOwners(scenePath, meshes, meshCount, keys);
                                         })};
}

SceneObjects takeSceneOwners(const Asset& scene, const std::filesystem::path& scenePath, StudioShell& shell) {
    // The slot is emptied before the identity is checked, so a read for another scene is dropped
    // here too.
    std::optional<Prefetch> prefetch = std::exchange(prefetchSlot(), std::nullopt);
    std::optional<OwnersRead> read;
    bool prefetched = false;
    if (prefetch && prefetch->scene == identityOf(scene, scenePath) && prefetch->job.valid()) {
        // get() waits for a read still running and rethrows what it threw; the guarded step then
        // leaves prefetched false and the owners are read below.
        prefetched = runGuardedStep(SessionStep::ObjectsPrefetch, shell, [&] { read = prefetch->job.get(); });
    }
    if (!prefetched)
        read = readOwners(scenePath, batch::instanceMeshes(scene), static_cast<std::uint32_t>(scene.meshes.size()),
                          batch::meshMaterialKeys(scene));
    // Adding 0.5 before the cast rounds to whole milliseconds: 12.6 is logged as 13.
    log_stream::writeLine("OBJECTS LOAD source=" + read->model.source + " items=" + std::to_string(read->model.items.size()) +
                          " ms=" + std::to_string(static_cast<long long>(read->ms + 0.5)) + (prefetched ? " prefetched=1" : "") +
                          (read->note.empty() ? "" : " note=" + log_stream::escapeValue(read->note)));
    return std::move(read->model);
}
