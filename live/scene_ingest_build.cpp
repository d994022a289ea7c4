// The mesh build workers: each takes a queued MESH entry, writes the model's block in the
// renderer's layout and publishes it as built (and ready when it may be shown).
#include "live/scene_ingest_server.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/process/log_stream.h"

namespace scene_ingest {

// Looks for known words in the text, ignoring ASCII case. checkSegmentMesh passes a plain mesh's
// id, handleMeshRecord a proxy's label.
std::uint32_t keywordColour(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    struct Row { std::initializer_list<const char*> words; std::uint32_t colour; };
    static const Row kRows[] = {{{"rock", "boulder", "stone"}, 0x53616B},
                                {{"trunk", "bark"}, 0x192839},
                                {{"am210"}, 0x507834},
                                {{"mt_pm", "leaf", "grass", "blossom"}, 0x204712}};
    // Row order decides when several words occur: "Stone_Bark" takes 0x53616B from the first row,
    // not 0x192839. An empty text matches nothing and gets the colour below.
    for (const Row& row : kRows)
        for (const char* word : row.words)
            if (lower.find(word) != std::string::npos) return row.colour;
    return 0x74818B;
}

// Fills one newly allocated block from the job's entry. A block entry is copied as it stands; for
// another mesh the positions are scaled and the colour words and corner normals computed. Unusable
// input throws, and meshBuildWorker reports it.
scene_blocks::BuiltMesh checkSegmentMesh(MeshBuildJob& job) {
    const scene_stream::EntryArray* p = job.entry.find(1);
    const scene_stream::EntryArray* f = job.entry.find(2);
    if (p == nullptr || f == nullptr) throw std::runtime_error("no vertices / faces");
    const std::uint64_t v64 = p->count / 3, f64 = f->count / 3;
    if (v64 > 0xFFFFFFFFull || f64 > 0xFFFFFFFFull) throw std::runtime_error("too many vertices / faces");
    const auto V = static_cast<std::uint32_t>(v64), F = static_cast<std::uint32_t>(f64);
    const scene_blocks::BuiltMesh built = job.store->allocate(V, F);
    unsigned char* positionsOut = built.block;
    // Positions, faces, words, records and normals follow one another in this order; the start of
    // one array depends on the sizes of those before it.
    unsigned char* facesOut = positionsOut + scene_blocks::align64(12ull * V);
    unsigned char* wordsOut = facesOut + scene_blocks::align64(12ull * F);
    unsigned char* recordsOut = wordsOut + scene_blocks::align64(4ull * F);
    unsigned char* normalsOut = recordsOut + scene_blocks::align64(16ull * F);
    if (job.block) {
        std::memcpy(positionsOut, p->data, 12ull * V);
    } else {
        // A proxy's scale comes on top of the unit factor: with scale 2 and 0.01 units to metres,
        // an input of 50 becomes 1.
        const float factor = job.proxy ? job.proxyScale : 1.0f;
        const auto* in = reinterpret_cast<const float*>(p->data);
        auto* out = reinterpret_cast<float*>(positionsOut);
        for (std::uint64_t i = 0; i < 3ull * V; ++i) out[i] = in[i] * factor * job.unitsToMeters;
    }
    std::memcpy(facesOut, f->data, 12ull * F);
    const auto* indices = reinterpret_cast<const std::uint32_t*>(f->data);
    // The largest index decides: a loop without an exit in it runs at memory speed.
    std::uint32_t largest = 0;
    for (std::uint64_t i = 0; i < 3ull * F; ++i) largest = std::max(largest, indices[i]);
    // Without faces the test is skipped, so an empty mesh passes; with faces but no vertices,
    // index 0 is already outside and the mesh is refused.
    if (F > 0 && largest >= V) throw std::runtime_error("a face index is outside the vertices");
    if (job.block) {
        // No null test is needed on these lookups: handleMeshRecord has refused a block entry that
        // lacks one of the three arrays or holds it in another size.
        std::memcpy(wordsOut, job.entry.find(24)->data, 4ull * F);
        std::memcpy(recordsOut, job.entry.find(25)->data, 16ull * F);
        std::memcpy(normalsOut, job.entry.find(26)->data, 12ull * F);
        return built;
    }
    auto* words = reinterpret_cast<std::uint32_t*>(wordsOut);
    if (job.proxy) {
        std::uint32_t shades[11];
        for (int k = 0; k <= 10; ++k) {
            // The shades run from 75 % to 100 % of the label colour, cut to whole channel values:
            // a channel of 139 gives 104 at k = 0.
            const double factor = 0.75 + 0.025 * k;
            std::uint32_t shade = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const std::uint32_t value = (job.labelColour >> (8 * ch)) & 0xFF;
                shade |= static_cast<std::uint32_t>(std::trunc(value * factor)) << (8 * ch);
            }
            shades[k] = shade;
        }
        const scene_stream::EntryArray* ids = job.entry.find(5);
        const bool perFace = ids != nullptr && ids->count == F;
        const auto* id = perFace ? reinterpret_cast<const std::uint32_t*>(ids->data) : nullptr;
        // As 7 and 11 share no factor, ids 0 to 10 reach eleven different shades: id 1 takes shade
        // 7, id 2 shade 3. Without one id per face the whole proxy takes the darkest shade.
        for (std::uint64_t j = 0; j < F; ++j) words[j] = shades[perFace ? (id[j] * 7u) % 11u : 0];
    } else {
        const std::uint32_t colour = keywordColour(job.id);
        for (std::uint64_t j = 0; j < F; ++j) words[j] = colour;
    }
    const scene_stream::EntryArray* normals = job.entry.find(3);
    const scene_stream::EntryArray* corners = job.entry.find(4);
    bool table = normals != nullptr && corners != nullptr && corners->count == 3ull * F && normals->count >= 3;
    const std::uint64_t N = table ? normals->count / 3 : 0;
    if (table) {
        const auto* k = reinterpret_cast<const std::int32_t*>(corners->data);
        // A single corner index that is negative or past the last normal drops the table for the
        // whole mesh, and the normals then come from the faces.
        for (std::uint64_t i = 0; i < 3ull * F && table; ++i) table = k[i] >= 0 && static_cast<std::uint64_t>(k[i]) < N;
    }
    auto* normalWords = reinterpret_cast<std::uint32_t*>(normalsOut);
    const int status = encodeCornerNormals(
        F, reinterpret_cast<const float*>(p->data), V, indices,
        table ? reinterpret_cast<const float*>(normals->data) : nullptr, N,
        table ? reinterpret_cast<const std::uint32_t*>(corners->data) : nullptr, normalWords);
    if (status != 0) {
        // Failed normals do not fail the mesh. Some words may already be written, so the array is
        // zeroed whole and the fallback is counted when the mesh is published.
        std::memset(normalWords, 0, 12ull * F);
        job.normalFallback = true;
    }
    return built;
}

// Call with stateMutex_ held. Without a store the size is logged as 0.
void Server::logMeshesLineLocked() {
    meshesLogged_ = true;
    const std::uint64_t mb = store_ ? store_->usedBytes() / 1048576 : 0;
    log_stream::writeLine("INGEST MESHES built=" + std::to_string(meshesBuilt_) + " faces=" + std::to_string(facesBuilt_) +
                          " normal_fallbacks=" + std::to_string(normalFallbacks_) + " store_mb=" + std::to_string(mb) +
                          " unix_ms=" + std::to_string(log_stream::unixMs()));
}

// The build itself runs with no lock held: workMutex_ covers taking a job and stateMutex_
// publishing its result, so several workers can build at once.
void Server::meshBuildWorker() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 5);
    for (;;) {
        MeshBuildJob job;
        {
            std::unique_lock<std::mutex> lock(workMutex_);
            workReady_.wait(lock, [&] { return stopWorkers_ || !buildQueue_.empty(); });
            // Stop is tested before the queue, so jobs still waiting at that moment are left
            // unbuilt.
            if (stopWorkers_) return;
            job = std::move(buildQueue_.front());
            buildQueue_.pop_front();
        }
        std::string error;
        scene_blocks::BuiltMesh built;
        try {
            built = checkSegmentMesh(job);
        } catch (const std::exception& e) {
            error = e.what();
        }
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            // Counted down after a failed build too, because handleMeshRecord counted the job up;
            // otherwise the zero test below could not hold again.
            --buildsInFlight_;
            if (error.empty() && !retired_) {
                ModelRecord& m = models_[job.model];
                m.builtVertices = built.vertexCount;
                m.builtFaces = built.faceCount;
                m.block_ = built.block;
                m.built = true;
                ++meshesBuilt_;
                facesBuilt_ += m.faces;
                // The test of m.ready keeps a model from being queued twice. From directMode_ 2
                // on, a model without instances is built but not queued here.
                if (m.vertices > 0 && m.faces > 0 && !m.ready && (directMode_ < 2 || m.instances > 0)) {
                    m.ready = true;
                    readyQueue_.push_back(job.model);
                }
                normalFallbacks_ += job.normalFallback ? 1 : 0;
                // Visible instances that were placed before their mesh was built become showable
                // together at this point.
                if (m.visibleInstances > 0 && m.vertices > 0 && m.faces > 0) {
                    showable_ += m.visibleInstances;
                    markChangedLocked();
                }
            }
            // The worker that ends the last outstanding build after the commit writes the summary
            // line.
            if (buildsInFlight_ == 0 && committed_ && !meshesLogged_) logMeshesLineLocked();
        }
        job.entry.clear();
        job.store.reset();
        if (!error.empty()) fail("mesh", job.id + ": " + error);
    }
}

}  // namespace scene_ingest
