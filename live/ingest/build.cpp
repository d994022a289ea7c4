// The mesh build workers: each takes a queued MESH entry, writes the model's block in the
// renderer's layout and publishes it as built (and ready when it may be shown).
#include "live/ingest/server.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "app/process/log_stream.h"
#include "live/ingest/block_pool.h"

namespace scene_ingest {

// Tests the rows in order and by substring, so the first match wins: "Rock_Bark" takes the colour
// of the rock row, and so does "shamrock". Just ASCII letters are lowered, and a name without a
// match gets the default at the end.
std::uint32_t keywordColour(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    struct Row { std::initializer_list<const char*> words; std::uint32_t colour; };
    static const Row kRows[] = {{{"rock", "boulder", "stone"}, 0x53616B},
                                {{"trunk", "bark"}, 0x192839},
                                {{"am210"}, 0x507834},
                                {{"mt_pm", "leaf", "grass", "blossom"}, 0x204712}};
    for (const Row& row : kRows)
        for (const char* word : row.words)
            if (lower.find(word) != std::string::npos) return row.colour;
    return 0x74818B;
}

namespace {

struct BlockParts {
    unsigned char *positions, *faces, *words, *records, *normals;
};

// The five parts lie back to back, each start rounded up to 64 bytes. With 10 vertices and 4
// faces, positions take 120 bytes, faces start at 128, words at 192, records at 256 and normals at
// 320. clearUnwritten, meshBlockTargets and checkSegmentMesh take their offsets from here, so a
// change of layout belongs here and must match what the store allocates.
BlockParts partsOf(const scene_blocks::BuiltMesh& built) {
    BlockParts b{};
    b.positions = built.block;
    b.faces = b.positions + scene_blocks::align64(12ull * built.vertexCount);
    b.words = b.faces + scene_blocks::align64(12ull * built.faceCount);
    b.records = b.words + scene_blocks::align64(4ull * built.faceCount);
    b.normals = b.records + scene_blocks::align64(16ull * built.faceCount);
    return b;
}

// The largest index decides: a loop without an exit in it runs at memory speed.
std::uint32_t largestIndexSse2(const std::uint32_t* indices, std::uint64_t count) {
    std::uint64_t i = 0;
    std::uint32_t largest = 0;
#if defined(__SSE2__)
    // Unsigned order is signed order with the top bit flipped (SSE2 compares signed only).
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    // INT32_MIN is unsigned 0 after the flip, so top starts as the smallest value; 0xFFFFFFFF
    // flips to 0x7FFFFFFF, the largest signed one.
    __m128i top = flip;
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i)), flip);
        const __m128i greater = _mm_cmpgt_epi32(v, top);
        // SSE2 has no 32-bit maximum: the mask takes v where it is greater and the old top
        // elsewhere.
        top = _mm_or_si128(_mm_and_si128(greater, v), _mm_andnot_si128(greater, top));
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(top, flip));
    for (std::uint32_t lane : lanes) largest = std::max(largest, lane);
#endif
    // Handles the last one to three indices, or the whole array without SSE2. An empty array gives
    // 0.
    for (; i < count; ++i) largest = std::max(largest, indices[i]);
    return largest;
}

#if defined(__x86_64__)
// Sixteen at a time with AVX2's unsigned maximum, in two independent chains.
__attribute__((target("avx2"))) std::uint32_t largestIndexAvx2(const std::uint32_t* indices, std::uint64_t count) {
    // Compiled for AVX2 whatever the build's own target, so it may be called just after the
    // processor check in largestIndex.
    std::uint64_t i = 0;
    __m256i top0 = _mm256_setzero_si256(), top1 = _mm256_setzero_si256();
    for (; i + 16 <= count; i += 16) {
        top0 = _mm256_max_epu32(top0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices + i)));
        top1 = _mm256_max_epu32(top1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices + i + 8)));
    }
    alignas(32) std::uint32_t lanes[8];
    // The two chains join here, and the last loop takes the up to 15 indices that did not fill a
    // step.
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_max_epu32(top0, top1));
    std::uint32_t largest = 0;
    for (std::uint32_t lane : lanes) largest = std::max(largest, lane);
    for (; i < count; ++i) largest = std::max(largest, indices[i]);
    return largest;
}
#endif

std::uint32_t largestIndex(const std::uint32_t* indices, std::uint64_t count) {
#if defined(__x86_64__)
    // Asked once, on the first call; later calls reuse the answer.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return largestIndexAvx2(indices, count);
#endif
    return largestIndexSse2(indices, count);
}

// Every per-face word the same value.
void fillWords(std::uint32_t* words, std::uint64_t count, std::uint32_t value) {
    std::uint64_t j = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    for (; j + 4 <= count; j += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(words + j), v);
#endif
    for (; j < count; ++j) words[j] = value;
}

// Positions in place: each coordinate times the scale, then times the units.
void scalePositions(float* values, std::uint64_t count, float factor, float units) {
    std::uint64_t i = 0;
#if defined(__SSE2__)
    // Factor and units are multiplied in one after the other, here and in the tail, so a
    // coordinate rounds the same way wherever it falls. Joining them into one number first could
    // change the last bit.
    const __m128 f = _mm_set1_ps(factor), u = _mm_set1_ps(units);
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(values + i, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(values + i), f), u));
#endif
    for (; i < count; ++i) values[i] = values[i] * factor * units;
}

// A block in memory an earlier store wrote is cleared where this build leaves bytes unset:
// the padding after each part and, unless the producer sent them, the face records.
void clearUnwritten(const scene_blocks::BuiltMesh& built, bool recordsSent) {
    // Memory fresh from the kernel already reads as zeros, so there is nothing to clear.
    if (!built.recycled) return;
    const BlockParts b = partsOf(built);
    const std::uint64_t V = built.vertexCount, F = built.faceCount;
    const std::pair<unsigned char*, std::uint64_t> parts[] = {
        {b.positions, 12 * V}, {b.faces, 12 * F}, {b.words, 4 * F}, {b.records, 16 * F}, {b.normals, 12 * F}};
    // Arrays already read into the block are left alone. With 4 faces the words use 16 bytes, and
    // the 48 bytes after them are zeroed.
    for (const auto& [at, bytes] : parts)
        if (at == b.records && !recordsSent)
            scene_blocks::clearSectionBytes(at, scene_blocks::align64(bytes));  // without touching its pages
        else
            std::memset(at + bytes, 0, scene_blocks::align64(bytes) - bytes);
}

// An array the entry read may have put in its place already.
void copyIntoBlock(unsigned char* to, const unsigned char* from, std::uint64_t bytes) {
    // memcpy must not be given overlapping ranges, and equal pointers overlap.
    if (to != from) std::memcpy(to, from, bytes);
}

}  // namespace

// Says where in the block each array belongs, so that a reader can put it straight into place and
// copyIntoBlock has nothing left to do. Kinds 24 to 26 are added just for an entry sent as a
// finished block, since otherwise the build makes those parts itself.
std::vector<scene_stream::ArrayTarget> meshBlockTargets(const scene_blocks::BuiltMesh& built, bool block) {
    if (built.block == nullptr) return {};
    const BlockParts b = partsOf(built);
    const std::uint64_t V = built.vertexCount, F = built.faceCount;
    std::vector<scene_stream::ArrayTarget> targets = {{1, b.positions, 12 * V}, {2, b.faces, 12 * F}};
    if (block) targets.insert(targets.end(), {{24, b.words, 4 * F}, {25, b.records, 16 * F}, {26, b.normals, 12 * F}});
    return targets;
}

// Reserves a block from the sizes in the entry's table. A mismatch with the given counts returns
// an empty reservation, which is not an error: checkSegmentMesh then allocates for itself.
ReservedBlock Server::reserveMeshBlock(const std::shared_ptr<scene_blocks::Store>& store,
                                      const scene_stream::EntryLayout& layout, std::uint32_t vertices,
                                      std::uint32_t faces, bool block) {
    // Only an entry the MESH handler will accept and queue: anything else reads as before.
    if (!layout.tableError.empty()) return {};
    const scene_stream::EntryArray* p = scene_stream::findArray(layout.arrays, 1);
    const scene_stream::EntryArray* f = scene_stream::findArray(layout.arrays, 2);
    if (p == nullptr || f == nullptr || p->bytes / 12 != vertices || f->bytes / 12 != faces) return {};
    // The ready-made parts must have exactly 4, 16 and 12 bytes per face: 400, 1600 and 1200 for
    // 100 faces.
    if (block)
        for (const auto& [kind, size] : {std::pair<std::uint32_t, std::uint64_t>{24, 4}, {25, 16}, {26, 12}}) {
            const scene_stream::EntryArray* a = scene_stream::findArray(layout.arrays, kind);
            if (a == nullptr || a->bytes != size * faces) return {};
        }
    try {
        return ReservedBlock(store, store->allocate(vertices, faces));
    } catch (const std::exception&) {
        return {};  // the build reserves it again and reports why it cannot
    }
}

// Fills one block from the entry and returns it, throwing on input it cannot use; meshBuildWorker
// turns the throw into an error report. Positions and faces are copied and the indices checked
// first. Then the sent parts are copied, or colours and normals are made and the positions scaled
// last.
scene_blocks::BuiltMesh checkSegmentMesh(MeshBuildJob& job) {
    const scene_stream::EntryArray* p = job.entry.find(1);
    const scene_stream::EntryArray* f = job.entry.find(2);
    if (p == nullptr || f == nullptr) throw std::runtime_error("no vertices / faces");
    const std::uint64_t v64 = p->count / 3, f64 = f->count / 3;
    // The counts are narrowed to 32 bits below; without this check a larger one would wrap round
    // to a small mesh.
    if (v64 > 0xFFFFFFFFull || f64 > 0xFFFFFFFFull) throw std::runtime_error("too many vertices / faces");
    const auto V = static_cast<std::uint32_t>(v64), F = static_cast<std::uint32_t>(f64);
    // A reservation is used just when its counts match the entry's, because the offsets of the
    // parts depend on them. Otherwise a new block is allocated.
    const bool reserved = job.built.block != nullptr && job.built.vertexCount == V && job.built.faceCount == F;
    const scene_blocks::BuiltMesh built = reserved ? job.built : job.store->allocate(V, F);
    const BlockParts out = partsOf(built);
    clearUnwritten(built, job.block);
    // Positions may already lie in the block as sent: they are scaled there once the normals,
    // which take them as sent, are done.
    copyIntoBlock(out.positions, p->data, 12ull * V);
    copyIntoBlock(out.faces, f->data, 12ull * F);
    const auto* indices = reinterpret_cast<const std::uint32_t*>(out.faces);
    // Comes before the normals are made, which take these indices together with the positions.
    // With 3 vertices index 2 passes and 3 throws. The F > 0 test lets a mesh without vertices or
    // faces through: its largest index is 0, which would count as outside 0 vertices.
    if (F > 0 && largestIndex(indices, 3ull * F) >= V) throw std::runtime_error("a face index is outside the vertices");
    // A finished block is taken as sent: no colours or normals are made and the positions are not
    // scaled here.
    if (job.block) {
        copyIntoBlock(out.words, job.entry.find(24)->data, 4ull * F);
        copyIntoBlock(out.records, job.entry.find(25)->data, 16ull * F);
        copyIntoBlock(out.normals, job.entry.find(26)->data, 12ull * F);
        return built;
    }
    auto* words = reinterpret_cast<std::uint32_t*>(out.words);
    if (job.proxy) {
        std::uint32_t shades[11];
        // Eleven shades from 75 to 100 percent of the label colour, each channel cut to a whole
        // number: 128 gives 96 at k = 0, 108 at k = 4 (from 108.8) and 128 at k = 10. The top byte
        // stays 0.
        for (int k = 0; k <= 10; ++k) {
            const double factor = 0.75 + 0.025 * k;
            std::uint32_t shade = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const std::uint32_t value = (job.labelColour >> (8 * ch)) & 0xFF;
                shade |= static_cast<std::uint32_t>(std::trunc(value * factor)) << (8 * ch);
            }
            shades[k] = shade;
        }
        const scene_stream::EntryArray* ids = job.entry.find(5);
        // Without exactly one id per face the ids are ignored, and the whole mesh takes the
        // darkest shade.
        const bool perFace = ids != nullptr && ids->count == F;
        const auto* id = perFace ? reinterpret_cast<const std::uint32_t*>(ids->data) : nullptr;
        // 7 and 11 share no factor, so neighbouring ids get shades that lie apart: ids 0, 1, 2 and
        // 3 take shades 0, 7, 3 and 10.
        if (perFace)
            for (std::uint64_t j = 0; j < F; ++j) words[j] = shades[(id[j] * 7u) % 11u];
        else
            fillWords(words, F, shades[0]);
    } else {
        fillWords(words, F, keywordColour(job.id));
    }
    const scene_stream::EntryArray* normals = job.entry.find(3);
    const scene_stream::EntryArray* corners = job.entry.find(4);
    // The sent normals are used just when there is one index per face corner and at least one
    // whole normal.
    bool table = normals != nullptr && corners != nullptr && corners->count == 3ull * F && normals->count >= 3;
    const std::uint64_t N = table ? normals->count / 3 : 0;
    if (table) {
        const auto* k = reinterpret_cast<const std::int32_t*>(corners->data);
        // Read as signed, so a negative index is rejected. One index out of range drops the whole
        // table, and the encoder then gets null pointers in its place.
        for (std::uint64_t i = 0; i < 3ull * F && table; ++i) table = k[i] >= 0 && static_cast<std::uint64_t>(k[i]) < N;
    }
    auto* normalWords = reinterpret_cast<std::uint32_t*>(out.normals);
    auto* positions = reinterpret_cast<float*>(out.positions);
    const int status = encodeCornerNormals(
        F, positions, V, indices, table ? reinterpret_cast<const float*>(normals->data) : nullptr, N,
        table ? reinterpret_cast<const std::uint32_t*>(corners->data) : nullptr, normalWords);
    // A failed encoding does not fail the mesh: its normals become zero, which also overwrites
    // anything half written, and the worker counts the fallback.
    if (status != 0) {
        std::memset(normalWords, 0, 12ull * F);
        job.normalFallback = true;
    }
    // A mesh that is not a proxy has just the units applied.
    const float factor = job.proxy ? job.proxyScale : 1.0f;
    const float units = job.unitsToMeters;
    scalePositions(positions, 3ull * V, factor, units);
    return built;
}

// Call with stateMutex_ held, as meshBuildWorker does: it reads shared counters and sets the flag
// that holds back a second line. The store size is in whole MiB, rounded down, and 0 without a
// store.
void Server::logMeshesLineLocked() {
    meshesLogged_ = true;
    const std::uint64_t mb = store_ ? store_->usedBytes() / 1048576 : 0;
    log_stream::writeLine("INGEST MESHES built=" + std::to_string(meshesBuilt_) + " faces=" + std::to_string(facesBuilt_) +
                          " normal_fallbacks=" + std::to_string(normalFallbacks_) + " store_mb=" + std::to_string(mb) +
                          " unix_ms=" + std::to_string(log_stream::unixMs()));
}

// Takes a job under workMutex_, builds it with neither lock held so that other workers can go on,
// then publishes the result under stateMutex_. The nice value of 5 is set on the thread's own id,
// which on Linux lowers the priority of this thread alone.
void Server::meshBuildWorker() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 5);
    for (;;) {
        MeshBuildJob job;
        {
            std::unique_lock<std::mutex> lock(workMutex_);
            workReady_.wait(lock, [&] { return stopWorkers_ || !buildQueue_.empty(); });
            // Stopping wins over waiting work: this worker leaves jobs that are still queued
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
            // Counted down for a failed build too; otherwise the number would not return to zero
            // and the summary line would not be written.
            --buildsInFlight_;
            // After retirement the result is dropped: the model's record and the built counters
            // stay as they were.
            if (error.empty() && !retired_) {
                ModelRecord& m = models_[job.model];
                m.builtVertices = built.vertexCount;
                m.builtFaces = built.faceCount;
                m.block_ = built.block;
                m.built = true;
                ++meshesBuilt_;
                facesBuilt_ += m.faces;
                // The !m.ready test keeps a ready model from being queued again. With directMode_
                // at 2 or more, the model also needs at least one instance.
                if (m.vertices > 0 && m.faces > 0 && !m.ready && (directMode_ < 2 || m.instances > 0)) {
                    m.ready = true;
                    readyQueue_.push_back(job.model);
                }
                normalFallbacks_ += job.normalFallback ? 1 : 0;
                // Visible instances recorded before the mesh was built become showable together:
                // three of them add 3.
                if (m.visibleInstances > 0 && m.vertices > 0 && m.faces > 0) {
                    showable_ += m.visibleInstances;
                    markChangedLocked();
                }
            }
            // Tested after the counters are updated, so the line includes the build that brought
            // the number in flight to zero.
            if (buildsInFlight_ == 0 && committed_ && !meshesLogged_) logMeshesLineLocked();
        }
        // The entry's data and the store reference are let go before fail runs, which happens
        // outside the lock; job.id is still intact for the message.
        job.entry.clear();
        job.store.reset();
        if (!error.empty()) fail("mesh", job.id + ": " + error);
    }
}

}  // namespace scene_ingest
