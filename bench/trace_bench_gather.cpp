// The surface gather from separate tables against packed triangle records (trace_bench_gather.h).

#include "bench/trace_bench_gather.h"

#include <sys/resource.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace trace_bench_gather {

namespace {

// User plus system time of the whole process, summed over its threads, so the difference across a
// parallel_for is the work of all workers and not the elapsed time.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// 36 + 16 + 12 bytes fill the 64 exactly, without padding. The alignment keeps a record from
// straddling two cache lines, so one prefetch covers it.
struct alignas(64) Packed {
    float corner[9];
    std::uint32_t face[4];
    std::uint32_t normals[3];
};
static_assert(sizeof(Packed) == 64, "one cache line per triangle");

constexpr std::size_t kBatch = 64;

// A sum of what was gathered, so that no load is left out.
std::uint32_t fold(const float* corners, const std::uint32_t* face, const std::uint32_t* normals) {
    std::uint32_t s = face[0] ^ face[1] ^ face[2] ^ face[3] ^ normals[0] ^ normals[1] ^ normals[2];
    // Floats are added as raw bits, so the wrapping integer sum is exact and comes out the same in
    // whatever order threads finish.
    for (int k = 0; k < 9; ++k) {
        std::uint32_t b;
        std::memcpy(&b, &corners[k], 4);
        s += b;
    }
    return s;
}

}  // namespace

// Each hit's instance and primitive must lie within the tables, as nothing here checks them. With
// zero repeats both times stay at 1e30.
Figures measure(const Tables& t, const std::vector<HitRef>& hits, std::uint32_t repeats) {
    // The packed records, built as a scene build would: mesh by mesh.
    std::unique_ptr<Packed[]> packed(new Packed[t.triangles]);
    for (std::uint32_t mesh = 0; mesh < t.meshes; ++mesh) {
        // meshFirst holds a (vertex, triangle) pair per mesh: mesh 0 starts at entry 1 and ends at
        // entry 3, the first triangle of mesh 1. The last mesh has no successor and ends at the
        // total.
        const std::uint64_t end = mesh + 1 < t.meshes ? t.meshFirst[2 * mesh + 3] : t.triangles;
        for (std::uint64_t tri = t.meshFirst[2 * mesh + 1]; tri < end; ++tri) {
            Packed& p = packed[tri];
            // Indices count from the mesh's first vertex, which is added in 64 bits so that the
            // multiplication by 3 cannot wrap.
            for (int k = 0; k < 3; ++k)
                std::memcpy(&p.corner[3 * k], &t.positions[3 * (std::uint64_t(t.meshFirst[2 * mesh]) + t.indices[3 * tri + k])], 12);
            std::memcpy(p.face, &t.faceRecords[4 * tri], 16);
            std::memcpy(p.normals, &t.normals[3 * tri], 12);
        }
    }

    std::atomic<std::uint32_t> sink{0};
    // Rounded up: 130 hits make 3 batches, the last with n = 2.
    const std::size_t batches = (hits.size() + kBatch - 1) / kBatch;
    auto separate = [&] {
        tbb::parallel_for(std::size_t(0), batches, [&](std::size_t b) {
            const std::size_t first = b * kBatch, n = std::min(kBatch, hits.size() - first);
            std::uint32_t tri[kBatch], vertex[kBatch], corners[kBatch][3], face[kBatch][4], normals[kBatch][3];
            float pos[kBatch][9];
            // Three passes let the prefetches of a whole batch overlap. This one finds each hit's
            // scene-wide triangle and requests its table rows.
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint32_t mesh = t.instanceToMesh[hits[first + k].instance];
                vertex[k] = t.meshFirst[2 * mesh];
                tri[k] = t.meshFirst[2 * mesh + 1] + hits[first + k].primitive;
                __builtin_prefetch(&t.indices[3 * std::uint64_t(tri[k])]);
                __builtin_prefetch(&t.faceRecords[4 * std::uint64_t(tri[k])]);
                __builtin_prefetch(&t.normals[3 * std::uint64_t(tri[k])]);
            }
            // The vertex addresses are known only once the index triple is read, hence a second
            // round of prefetches before the positions are loaded.
            for (std::size_t k = 0; k < n; ++k) {
                std::memcpy(corners[k], &t.indices[3 * std::uint64_t(tri[k])], 12);
                std::memcpy(face[k], &t.faceRecords[4 * std::uint64_t(tri[k])], 16);
                std::memcpy(normals[k], &t.normals[3 * std::uint64_t(tri[k])], 12);
                for (int c = 0; c < 3; ++c) __builtin_prefetch(&t.positions[3 * (std::uint64_t(vertex[k]) + corners[k][c])]);
            }
            std::uint32_t s = 0;
            for (std::size_t k = 0; k < n; ++k) {
                for (int c = 0; c < 3; ++c) std::memcpy(&pos[k][3 * c], &t.positions[3 * (std::uint64_t(vertex[k]) + corners[k][c])], 12);
                s += fold(pos[k], face[k], normals[k]);
            }
            // Relaxed order is enough: only the total matters, and parallel_for returns after its
            // batches are done.
            sink.fetch_add(s, std::memory_order_relaxed);
        });
    };
    // The corners are in the record itself, so the dependent vertex fetch and its pass fall away.
    auto packedGather = [&] {
        tbb::parallel_for(std::size_t(0), batches, [&](std::size_t b) {
            const std::size_t first = b * kBatch, n = std::min(kBatch, hits.size() - first);
            std::uint32_t tri[kBatch];
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint32_t mesh = t.instanceToMesh[hits[first + k].instance];
                tri[k] = t.meshFirst[2 * mesh + 1] + hits[first + k].primitive;
                __builtin_prefetch(&packed[tri[k]]);
            }
            std::uint32_t s = 0;
            for (std::size_t k = 0; k < n; ++k) {
                Packed p;
                std::memcpy(&p, &packed[tri[k]], sizeof p);
                s += fold(p.corner, p.face, p.normals);
            }
            sink.fetch_add(s, std::memory_order_relaxed);
        });
    };
    Figures f;
    f.separateCpuSeconds = f.packedCpuSeconds = 1e30;
    // One untimed round of each, so that first-touch costs stay out of the figures.
    separate();
    packedGather();
    for (std::uint32_t r = 0; r < repeats; ++r) {
        double c = cpuSeconds();
        separate();
        f.separateCpuSeconds = std::min(f.separateCpuSeconds, cpuSeconds() - c);
        c = cpuSeconds();
        packedGather();
        f.packedCpuSeconds = std::min(f.packedCpuSeconds, cpuSeconds() - c);
    }
    f.packedBytes = t.triangles * sizeof(Packed);
    // Both gathers fold the same values, so this is 2 * (repeats + 1) times one round's sum,
    // modulo 2^32; 3 repeats give 8 times. Compare checksums only between runs with equal repeats.
    f.checksum = sink.load();
    return f;
}

}  // namespace trace_bench_gather
