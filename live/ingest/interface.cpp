// What the studio reads and takes out of the ingest server, each under the state lock.
#include "live/ingest/server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <execution>

#include "app/process/log_stream.h"
#include "app/process/switches.h"

namespace scene_ingest {

namespace {

// Reads a time in milliseconds. Digits at the start are enough, so "250ms" gives 250; a negative
// number gives the fallback, as an unset switch does.
std::int64_t directTime(const char* name, std::int64_t fallback) {
    const std::optional<std::string> text = switches::text(name);
    if (!text) return fallback;
    // Fifteen characters hold at most fifteen digits, which always fit a long long, so strtoll
    // cannot overflow.
    const std::string value = text->substr(0, 15);
    char* end = nullptr;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    // Text that does not start with a number means 0, so the wait it controls is over immediately.
    if (end == value.c_str()) return 0;
    return v < 0 ? fallback : v;
}

std::chrono::milliseconds firstQuiet() {
    // Read at the first call and then fixed for the life of the process.
    static const std::int64_t v = directTime("HALCYTE_DIRECT_QUIET_MS", 1000);
    return std::chrono::milliseconds(v);
}
std::chrono::milliseconds rebuildQuiet() {
    static const std::int64_t v = directTime("HALCYTE_DIRECT_REBUILD_QUIET_MS", 1500);
    return std::chrono::milliseconds(v);
}
std::chrono::milliseconds rebuildInterval() {
    static const std::int64_t v = directTime("HALCYTE_DIRECT_REBUILD_MS", 4000);
    return std::chrono::milliseconds(v);
}

std::uint64_t meshBytes(const ModelRecord& m) {
    return scene_blocks::blockSize(m.vertices, m.faces);
}

}  // namespace

// The caller must hold stateMutex_. The pointers lead into the model's block and nothing is
// copied, so whoever keeps the mesh must also keep the store alive, which is why sceneView hands
// out both.
IngestMesh Server::meshOf(std::uint32_t model) const {
    const ModelRecord& m = models_[model];
    IngestMesh mesh;
    mesh.model = model;
    mesh.vertexCount = m.vertices;
    mesh.faceCount = m.faces;
    unsigned char* b = m.block_;
    // The sections lie one after another, each length passed through align64, in an order that
    // must match the code that fills the block. For 100 vertices and 200 faces the lengths before
    // alignment are 1200 bytes of positions, 2400 of indices, 800 of layers and 3200 of records,
    // with the normals last.
    const std::uint64_t V = m.builtVertices, F = m.builtFaces;
    if (b != nullptr) {
        mesh.positions = reinterpret_cast<const float*>(b);
        b += scene_blocks::align64(12 * V);
        mesh.faces = reinterpret_cast<const std::uint32_t*>(b);
        b += scene_blocks::align64(12 * F);
        mesh.faceLayers = reinterpret_cast<const std::uint32_t*>(b);
        b += scene_blocks::align64(4 * F);
        mesh.faceRecords = b;
        b += scene_blocks::align64(16 * F);
        mesh.faceNormals = reinterpret_cast<const std::uint32_t*>(b);
    }
    mesh.geometryId = m.id;
    return mesh;
}

// Copies everything under one lock, so the fields belong to the same moment and readyToShow can
// weigh them without holding it.
IngestProgress Server::progress() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    IngestProgress p;
    p.begun = begun_;
    p.committed = committed_;
    bool anyAccepted = false, allEnded = true;
    for (const auto& c : connections_)
        if (c->accepted) {
            anyAccepted = true;
            allEnded = allEnded && c->ended;
        }
    // allEnded starts out true, so without anyAccepted a server that no producer has reached yet
    // would report its producers gone.
    p.producersGone = anyAccepted && allEnded;
    p.failed = failed_;
    p.retired = retired_;
    p.failure = failure_;
    p.generation = generation_;
    p.instances = static_cast<std::uint32_t>(placed_.size());
    p.showable = showable_;
    p.meshesBuilt = meshesBuilt_;
    p.buildsInFlight = buildsInFlight_;
    p.facesBuilt = facesBuilt_;
    p.expectedInstances = expectedInstances_;
    p.hintMeshes = hintMeshes_;
    p.hintVertices = hintVertices_;
    p.hintFaces = hintFaces_;
    p.hintInstances = hintInstances_;
    p.begunAt = begunAt_;
    p.changedAt = changedAt_;
    p.statusText = statusText_;
    p.whole = whole_;
    p.readyMeshes = static_cast<std::uint32_t>(readyQueue_.size());
    p.replaced = replacedCount_;
    return p;
}

// Lists each drawable model once and lets the instances refer to it by its position in
// view.meshes. The view shares ownership of the store, which keeps the mesh pointers valid even
// after retire.
IngestSceneView Server::sceneView() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    IngestSceneView view;
    view.store = store_;
    view.generation = generation_;
    if (retired_) {
        view.store.reset();
        return view;
    }
    std::unordered_map<std::uint32_t, std::uint32_t> position;
    for (std::size_t i = 0; i < placed_.size(); ++i) {
        const IngestInstance& r = placed_[i];
        const ModelRecord& m = models_[r.model];
        if (!r.shown || !m.built || m.vertices == 0 || m.faces == 0) continue;
        // emplace leaves an existing entry alone and returns it. Instances of models 7, 3, 7 give
        // the meshes 7, 3 and the mesh positions 0, 1, 0.
        auto [it, inserted] = position.emplace(r.model, static_cast<std::uint32_t>(view.meshes.size()));
        if (inserted) {
            view.meshes.push_back(meshOf(r.model));
            view.vertices += m.vertices;
            view.faces += m.faces;
        }
        // The second value is the index in placed_, not in this list, so it still identifies the
        // instance when earlier ones were skipped.
        view.instances.push_back({it->second, static_cast<std::uint32_t>(i), r.transform});
    }
    return view;
}

std::shared_ptr<scene_blocks::Store> Server::store() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return store_;
}

// Removes meshes from the front of the queue, so each queue entry is handed out once. After retire
// the result is empty.
std::vector<IngestMesh> Server::takeReadyMeshes(std::uint64_t maximum, std::uint64_t budget) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    std::vector<IngestMesh> out;
    std::uint64_t total = 0;
    while (out.size() < maximum && !retired_ && !readyQueue_.empty()) {
        const std::uint64_t size = meshBytes(models_[readyQueue_.front()]);
        // The first mesh is taken whatever its size, since one larger than the budget would
        // otherwise block the queue for good. With a budget of 100 and sizes 60, 30, 20, the first
        // two are taken and the third waits.
        if (!out.empty() && total + size > budget) break;
        out.push_back(meshOf(readyQueue_.front()));
        readyQueue_.pop_front();
        total += size;
    }
    return out;
}

std::vector<IngestInstance> Server::instances(std::uint32_t first, std::uint32_t maximum) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    std::vector<IngestInstance> out;
    for (std::uint64_t i = first; i < placed_.size() && out.size() < maximum; ++i) out.push_back(placed_[i]);
    return out;
}

// Returns each instance as it is now, not as it was when the replace came in, and empties the list
// so the next call brings only newer replaces.
std::vector<ReplacedInstance> Server::takeReplacedInstances() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    std::vector<ReplacedInstance> out;
    for (std::uint32_t id : replacedInstances_) out.push_back({id, placed_[id]});
    replacedInstances_.clear();
    return out;
}

// The caller must hold stateMutex_. Meshes come in the order in which placed_ first uses them, and
// adoptFaceTable relies on that order to split its table.
WholeScene Server::wholeSceneLocked() const {
    WholeScene scene;
    if (!whole_ || failed_ || retired_ || !store_) return scene;
    std::vector<bool> listed(models_.size(), false);
    for (const IngestInstance& r : placed_) {
        if (listed[r.model]) continue;
        const ModelRecord& m = models_[r.model];
        // One unbuilt or empty model voids the whole result, where sceneView would merely leave
        // its instances out.
        if (!m.built || m.vertices == 0 || m.faces == 0) return WholeScene{};
        listed[r.model] = true;
        const IngestMesh mesh = meshOf(r.model);
        // The records lose their const here because adoptFaceTable and adoptPlanFaces write
        // through this pointer.
        scene.meshes.push_back({mesh.model, mesh.vertexCount, mesh.faceCount, const_cast<unsigned char*>(mesh.faceRecords),
                                mesh.positions, mesh.faces, mesh.faceLayers, mesh.faceNormals, mesh.geometryId});
        scene.faces += m.faces;
    }
    // A stream without instances yields no meshes and so does not count as whole.
    scene.whole = !scene.meshes.empty();
    scene.instances = static_cast<std::uint32_t>(placed_.size());
    scene.tree = tree_;
    return scene;
}

WholeScene Server::wholeScene() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return wholeSceneLocked();
}

// The table must hold 16 bytes per face, with the meshes back to back in wholeSceneLocked's order.
// The lock is held during the copy, so retire cannot drop the store while blocks are being
// written.
bool Server::adoptFaceTable(const unsigned char* table, std::uint64_t faces, std::string& error) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    const WholeScene scene = wholeSceneLocked();
    if (!scene.whole) {
        error = "the stream's scene is not whole";
        return false;
    }
    // The copies below take their lengths from the scene, so a shorter table would be read past
    // its end.
    if (faces != scene.faces) {
        error = "the face table has " + std::to_string(faces) + " faces, the stream's scene " + std::to_string(scene.faces);
        return false;
    }
    std::vector<std::uint64_t> offsets(scene.meshes.size());
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < scene.meshes.size(); ++i) {
        // Summed up front because parallel copies cannot share a running offset. Face counts 10,
        // 4, 7 give offsets 0, 10, 14, so the third mesh reads from byte 224.
        offsets[i] = offset;
        offset += scene.meshes[i].faceCount;
    }
    std::vector<std::size_t> order(scene.meshes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::for_each(std::execution::par, order.begin(), order.end(), [&](std::size_t i) {
        std::memcpy(scene.meshes[i].faceRecords, table + 16 * offsets[i], 16ull * scene.meshes[i].faceCount);
    });
    return true;
}

IngestTables Server::tables() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    IngestTables t;
    t.folder = tables_.folder;
    t.revision = tables_.revision;
    t.layers = tables_.layers;
    t.magic = tables_.magic;
    t.textureSize = tables_.textureSize;
    t.planModels = static_cast<std::uint32_t>(planMap_.size());
    // Tells in advance whether adoptPlanFaces would find a plan for every mesh; the size of the
    // plan's records is checked only there.
    if (tables_.present && directMode_ == 3) {
        const WholeScene scene = wholeSceneLocked();
        t.plansCover = scene.whole && std::all_of(scene.meshes.begin(), scene.meshes.end(), [&](const WholeSceneMesh& m) {
                           return planMap_.count(m.geometryId) != 0;
                       });
    }
    return t;
}

// Checks every mesh before copying anything, so a missing or ill-fitting plan leaves all face
// records as they were. After a success the plans are gone, and a second call fails.
bool Server::adoptPlanFaces(std::string& error) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    const WholeScene scene = wholeSceneLocked();
    if (!scene.whole) {
        error = "the stream's scene is not whole";
        return false;
    }
    struct Pair { unsigned char* to; const unsigned char* from; std::uint64_t bytes; };
    std::vector<Pair> pairs;
    std::uint64_t total = 0;
    for (const WholeSceneMesh& m : scene.meshes) {
        auto it = planMap_.find(m.geometryId);
        if (it == planMap_.end()) {
            error = "model " + m.geometryId + " has no PLAN";
            return false;
        }
        const scene_stream::EntryArray* a = nullptr;
        for (const scene_stream::EntryArray& candidate : it->second.arrays)
            if (candidate.kind == 25 && candidate.channel == 0) {
                a = &candidate;
                break;
            }
        // The copy takes its length from the plan, so it must match the mesh's records exactly:
        // 1000 faces need 16000 bytes.
        if (a == nullptr || a->bytes != 16ull * m.faceCount) {
            error = "the PLAN of " + m.geometryId + " does not hold its " + std::to_string(m.faceCount) + " face records";
            return false;
        }
        pairs.push_back({m.faceRecords, a->data, a->bytes});
        total += a->bytes;
    }
    // The entries were read into memory already: nothing to prefetch.
    const auto prefetched = Clock::now();
    std::for_each(std::execution::par, pairs.begin(), pairs.end(),
                  [](const Pair& p) { std::memcpy(p.to, p.from, p.bytes); });
    const auto copied = Clock::now();
    log_stream::writeLine("INGEST PLAN FACES models=" + std::to_string(pairs.size()) +
                          " mb=" + std::to_string(total / 1048576) + " prefetch_ms=0 copy_ms=" +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(copied - prefetched).count()));
    auto released = std::make_shared<std::map<std::string, scene_stream::EntryView>>(std::move(planMap_));
    // A moved-from map is valid but unspecified, so clear makes it certainly empty for tables,
    // which reports its size.
    planMap_.clear();
    // Nothing below touches the server's state, so other callers need not wait for the thread to
    // start.
    lock.unlock();
    std::thread([released]() mutable {
        const auto start = Clock::now();
        const std::size_t views = released->size();
        released.reset();
        log_stream::writeLine("INGEST PLAN VIEWS released views=" + std::to_string(views) + " ms=" +
                              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
    }).detach();
    return true;
}

std::string Server::view() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return viewText_;
}

// Decides from one progress snapshot whether a new picture is due. A generation already shown, or
// no showable instance, means no.
bool Server::readyToShow(std::uint64_t shownGeneration, Clock::time_point lastPicture) const {
    const IngestProgress p = progress();
    if (p.failed || p.retired || p.showable == 0 || shownGeneration >= p.generation) return false;
    const bool settled = p.buildsInFlight == 0 && (p.producersGone || p.committed);
    const auto now = Clock::now();
    // A default time point means no picture has been shown yet. Later pictures need both the
    // interval and either a settled stream or a quiet spell: by default, 5 s after the last
    // picture but 1 s after the last change, an unsettled stream still waits for its 1.5 s of
    // quiet.
    if (lastPicture != Clock::time_point{})
        return now - lastPicture >= rebuildInterval() && (settled || now - p.changedAt >= rebuildQuiet());
    // An expected count of 0 cannot trigger this shortcut; the first picture then waits for a
    // settled or quiet stream.
    if (p.expectedInstances > 0 && p.instances >= p.expectedInstances && p.buildsInFlight == 0) return true;
    return settled || now - p.changedAt >= firstQuiet();
}

void Server::firstFrameShown() {
    double ms = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (firstFrameSent_) return;
        // Set under the lock before the broadcast, so two simultaneous callers cannot both send
        // it.
        firstFrameSent_ = true;
        if (begun_) ms = std::chrono::duration<double, std::milli>(Clock::now() - begunAt_).count();
    }
    char body[64];
    std::snprintf(body, sizeof body, "{\"ms\":%.1f}", ms);
    broadcastIngestReply(0x8002, body);
}

// Ends the Direct picture for good, as nothing here clears retired_. Repeated calls return early.
void Server::retire() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (retired_) return;
        retired_ = true;
        // Drops only the server's share: a caller still holding the store from sceneView or store
        // keeps its memory.
        store_.reset();
        for (ModelRecord& m : models_) {
            m.builtVertices = m.builtFaces = 0;
            // The blocks belong to the store, so a pointer kept past this point could dangle;
            // meshOf tests for null.
            m.block_ = nullptr;
        }
        readyQueue_.clear();
    }
    {
        // Taken after stateMutex_ is released, never inside it, so this function imposes no order
        // on the two locks.
        std::lock_guard<std::mutex> lock(workMutex_);
        buildQueue_.clear();
    }
    log_stream::writeLine("INGEST RETIRED (the prepared scene replaced the Direct picture)");
}

}  // namespace scene_ingest
