/*
 * Turns a scene's geometry into a collision world on a detached thread. buildWorldInBackground
 * copies the scene's arrays while buildWorldFrom moves them out; both hand the snapshot to
 * startBuild, whose thread derives the per-face exclusions and the mesh and instance rows before
 * the builder runs. WorldBuildHold parks such threads on a gate that startBuild picks up when the
 * build is started. Caller and thread share the WorldJob, so its world and error may be read only
 * once done is true.
 */
#include "ui/navigation/walk/world_job.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "scene/asset.h"
#include "scene/partial_file.h"

namespace walk {

namespace {

// Bit 30 of a face record's last word: the face never collides.
constexpr std::uint32_t kNoCollision = 0x40000000u;
constexpr std::size_t kFaceRecordWords = 4;
// More faces than this and the collision bits are read on several threads.
constexpr std::uint64_t kParallelFaceCount = 1048576;

// Everything the build reads, owned by the job's thread.
struct Snapshot {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> faceRecords;
    std::vector<AssetMesh> meshes;
    std::vector<RaytracingInstanceDesc> instances;
};

// Yields one byte per face, taken from the fourth word of its record: face 2 is decided by word 4
// * 2 + 3 = 11. Trailing words that do not fill a record are ignored.
std::vector<std::uint8_t> collisionExclusions(const std::vector<std::uint32_t>& faceRecords) {
    const std::uint64_t faces = faceRecords.size() / kFaceRecordWords;
    std::vector<std::uint8_t> excluded(faces);
    auto range = [&](std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t f = first; f < end; ++f)
            excluded[f] = (faceRecords[kFaceRecordWords * f + 3] & kNoCollision) ? 1 : 0;
    };
    // hardware_concurrency may return 0 when the count is unknown; the clamp lifts that to 1,
    // which the divisions by threads below rely on.
    const unsigned threads = faces > kParallelFaceCount ? std::clamp(std::thread::hardware_concurrency(), 1u, 8u) : 1u;
    std::vector<std::thread> workers;
    // If starting a worker throws, this destructor joins those already running. Destroying a
    // joinable std::thread would end the process.
    struct Joiner {
        std::vector<std::thread>& all;
        ~Joiner() {
            for (auto& t : all) t.join();
        }
    } joiner{workers};
    // Each slice ends where the next begins, so no face is skipped and no two threads write the
    // same byte. With 1048577 faces and 2 threads, the worker takes 524288 up to 1048577 and the
    // calling thread 0 up to 524288.
    for (unsigned k = 1; k < threads; ++k) workers.emplace_back(range, k * faces / threads, (k + 1) * faces / threads);
    range(0, faces / threads);
    return excluded;
}

void buildFromSnapshot(WorldJob& job, const Snapshot& snap) {
    const std::vector<std::uint8_t> excluded = collisionExclusions(snap.faceRecords);
    std::vector<MeshRow> meshes(snap.meshes.size());
    for (std::size_t m = 0; m < meshes.size(); ++m)
        meshes[m] = {snap.meshes[m].firstVertex, snap.meshes[m].firstTriangle, snap.meshes[m].vertexCount,
                     snap.meshes[m].triangleCount};
    std::vector<InstanceRow> instances(snap.instances.size());
    for (std::size_t i = 0; i < instances.size(); ++i) {
        std::memcpy(instances[i].transform, snap.instances[i].transform, sizeof instances[i].transform);
        instances[i].mesh = snap.instances[i].instanceId();
    }
    // The input holds bare pointers into the snapshot and the vectors above, so these must stay
    // alive and keep their size until buildCollisionWorld returns.
    BuildInput input;
    input.vertices = snap.positions.data();
    input.vertexCount = snap.positions.size() / 3;
    input.indices = snap.indices.data();
    input.indexCount = snap.indices.size();
    input.excluded = excluded.data();
    input.excludedCount = excluded.size();
    input.meshes = meshes.data();
    input.meshCount = meshes.size();
    input.instances = instances.data();
    input.instanceCount = instances.size();
    job.world = buildCollisionWorld(input, studioBuildOptions());
}

std::mutex g_holdMutex;
std::shared_ptr<WorldBuildHold::Gate> g_heldGate;  // the standing hold's gate, if any

}  // namespace

struct WorldBuildHold::Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
};

WorldBuildHold::WorldBuildHold() : gate_(std::make_shared<Gate>()) {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    // A newer hold replaces the standing gate; builds started earlier keep waiting on the gate
    // they copied.
    g_heldGate = gate_;
}

WorldBuildHold::~WorldBuildHold() { release(); }

void WorldBuildHold::release() {
    {
        std::lock_guard<std::mutex> lock(g_holdMutex);
        // Clears the standing gate only if it is still this hold's own. Otherwise ending an older
        // hold would let later builds slip past a newer one.
        if (g_heldGate == gate_) g_heldGate.reset();
    }
    {
        std::lock_guard<std::mutex> lock(gate_->mutex);
        // The destructor calls release() again after an explicit one; the second call stops here.
        if (gate_->open) return;
        gate_->open = true;
    }
    gate_->opened.notify_all();
}

BuildOptions studioBuildOptions() {
    BuildOptions options{0.5f, 16, 100000.0f, 20000, 0.5f, 1.0f, 0};
    // Integer halving turns 0 or 1 into 0, which max raises to one thread; 8 gives 4.
    options.threads = std::max(std::thread::hardware_concurrency() / 2, 1u);
    return options;
}

namespace {

void startBuild(const std::shared_ptr<WorldJob>& job, std::shared_ptr<Snapshot> snap) {
    std::shared_ptr<WorldBuildHold::Gate> gate;
    {
        std::lock_guard<std::mutex> lock(g_holdMutex);
        gate = g_heldGate;
    }
    // Capturing the shared pointers by value keeps job, snapshot and gate alive even when the
    // caller drops the job or the hold is destroyed first.
    std::thread([job, snap, gate] {
        session_writer::setBelowNormalPriority();
        if (gate) gate->wait();
        try {
            buildFromSnapshot(*job, *snap);
        } catch (const std::exception& e) {
            job->world.reset();
            job->error = e.what();
        } catch (...) {
            job->world.reset();
            job->error = "unknown error";
        }
        // Set after a failure as well, so a poller is not left waiting and recognises the failure
        // by the empty world.
        job->done.exchange(true);
    }).detach();
}

}  // namespace

std::shared_ptr<WorldJob> buildWorldInBackground(const Asset& scene) {
    auto job = std::make_shared<WorldJob>();
    // The snapshot carries instances and face records too: without them no instance would
    // place a mesh and every world would be empty.
    auto snap = std::make_shared<Snapshot>();
    snap->positions = scene.positions;
    snap->indices = scene.indices;
    snap->faceRecords = scene.faceRecords;
    snap->meshes = scene.meshes;
    snap->instances = scene.instances;
    startBuild(job, std::move(snap));
    return job;
}

std::shared_ptr<WorldJob> makeWorldJob() { return std::make_shared<WorldJob>(); }

void buildWorldFrom(const std::shared_ptr<WorldJob>& job, Asset& scene) {
    auto snap = std::make_shared<Snapshot>();
    snap->positions = std::move(scene.positions);
    snap->indices = std::move(scene.indices);
    snap->faceRecords = std::move(scene.faceRecords);
    snap->meshes = std::move(scene.meshes);
    snap->instances = std::move(scene.instances);
    startBuild(job, std::move(snap));
}

}  // namespace walk
