#include "scene/parallel_scene_read.h"

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "scene/crc32.h"
#include "scene/scene_read_context.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <tbb/parallel_for.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <thread>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kCrcSplitBytes = 64ull << 20;
constexpr std::uint64_t kJobBytes = 32ull << 20;
constexpr std::uint64_t kPositionJobBytes = 0x1FFFFF8ull;  // a whole number of 12-byte positions
constexpr std::uint64_t kInstancesPerJob = 645277;          // 33,554,404 bytes of 52-byte rows

// Runs body(worker) for workers 0..n-1 in a oneTBB arena of n threads.
template <typename Body>
void forkJoin(unsigned n, const Body& body) {
    if (n <= 1) {
        body(0u);
        return;
    }
    tbb::task_arena arena(static_cast<int>(n));
    arena.execute([&] {
        tbb::parallel_for(0u, n, [&](unsigned w) { body(w); }, tbb::static_partitioner());
    });
}

bool readAt(int fd, void* destination, std::uint64_t bytes, std::uint64_t offset) {
    char* out = static_cast<char*>(destination);
    while (bytes > 0) {
        std::uint64_t piece = std::min(bytes, kJobBytes);
        ssize_t n = ::pread(fd, out, piece, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        bytes -= static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

void adviseHugePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    if (bytes < 2 * kHuge || !data) return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
}

unsigned sceneWorkerCount() {
    // The threads this process may run on (its affinity), not every processor of the machine.
    unsigned n = static_cast<unsigned>(std::max(1, tbb::info::default_concurrency()));
    return std::clamp(n, 1u, 8u);
}

std::uint32_t parallelCrc32(const void* data, std::uint64_t size) {
    auto crcSwitch = switches::text("HALCYTE_PARALLEL_CRC");
    const bool splitAllowed = !(crcSwitch && !crcSwitch->empty() && (*crcSwitch)[0] == '0');
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    unsigned n = sceneWorkerCount();
    if (!splitAllowed || size < kCrcSplitBytes || n < 2) return crc32_ieee::update(0, bytes, size);
    std::vector<std::uint64_t> bounds(n + 1);
    for (unsigned i = 0; i < n; ++i) bounds[i] = (i * (size / n)) & ~std::uint64_t(7);
    bounds[n] = size;
    std::vector<std::uint32_t> crcs(n, 0);
    forkJoin(n, [&](unsigned i) { crcs[i] = crc32_ieee::update(0, bytes + bounds[i], bounds[i + 1] - bounds[i]); });
    std::uint32_t crc = crcs[0];
    for (unsigned i = 1; i < n; ++i) {
        std::uint64_t length = bounds[i + 1] - bounds[i];
        if (length) crc = crc32_ieee::combine(crc, crcs[i], length);
    }
    return crc;
}

std::vector<GeometryJob> buildGeometryJobs(const std::vector<MeshHead>& meshHeads, std::uint64_t instanceCount) {
    std::vector<GeometryJob> jobs;
    std::uint64_t offset = 16, firstVertex = 0, firstTriangle = 0;
    auto split = [&](std::uint64_t at, std::uint64_t bytes, std::uint64_t destination, std::uint64_t elementBytes,
                     std::uint64_t limit, std::uint32_t mesh, std::uint32_t kind) {
        while (bytes > 0) {
            std::uint64_t n = std::min(bytes, limit);
            jobs.push_back({at, n, destination, mesh, kind, 0});
            at += n;
            destination += n / elementBytes;
            bytes -= n;
        }
    };
    for (std::uint32_t m = 0; m < meshHeads.size(); ++m) {
        std::uint64_t v = meshHeads[m].vertices, t = meshHeads[m].triangles;
        std::uint64_t o = offset + 8;
        split(o, 12 * v, 3 * firstVertex, 4, kPositionJobBytes, m, 0);
        o += 12 * v;
        split(o, 12 * t, 3 * firstTriangle, 4, kJobBytes, m, 1);
        o += 12 * t;
        split(o, 4 * t, firstTriangle, 4, kJobBytes, m, 2);
        offset += 8 + 12 * v + 16 * t;
        firstVertex += v;
        firstTriangle += t;
    }
    for (std::uint64_t first = 0; first < instanceCount; first += kInstancesPerJob) {
        std::uint64_t count = std::min(kInstancesPerJob, instanceCount - first);
        jobs.push_back({offset + 52 * first, 52 * count, first, 0, 3, first});
    }
    return jobs;
}

GeometryReadResult readSceneGeometryParallel(const std::filesystem::path& sceneFile,
                                             const std::vector<MeshHead>& meshHeads,
                                             std::uint64_t instanceCount, Asset& asset) {
    GeometryReadResult result;
    asset.meshes.clear();
    asset.meshes.reserve(meshHeads.size());
    std::uint64_t vertices = 0, triangles = 0;
    for (const MeshHead& h : meshHeads) {
        asset.meshes.push_back({static_cast<std::uint32_t>(vertices), static_cast<std::uint32_t>(triangles),
                                h.vertices, h.triangles});
        vertices += h.vertices;
        triangles += h.triangles;
    }
    {
        // Page-zeroing of the big arrays overlaps.
        tbb::task_group sizing;
        sizing.run([&] { sizeLargeArray(asset.positions, 3 * vertices); });
        sizing.run([&] { sizeLargeArray(asset.indices, 3 * triangles); });
        sizing.run([&] { sizeLargeArray(asset.faceColours, triangles); });
        asset.instances.assign(instanceCount, RaytracingInstanceDesc{});
        sizing.wait();
    }
    int fd = ::open(sceneFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return result;

    const std::vector<GeometryJob> jobs = buildGeometryJobs(meshHeads, instanceCount);
    std::atomic<std::uint64_t> nextJob{0};
    std::atomic<bool> failure{false}, badIndex{false}, badInstance{false};
    const std::uint32_t meshCount = static_cast<std::uint32_t>(meshHeads.size());

    forkJoin(sceneWorkerCount(), [&](unsigned) {
        std::vector<unsigned char> scratch;
        try {
            for (;;) {
                if (failure.load(std::memory_order_relaxed)) return;
                std::uint64_t j = nextJob.fetch_add(1);
                if (j >= jobs.size()) return;
                const GeometryJob& job = jobs[j];
                void* destination = nullptr;
                switch (job.kind) {
                case 0: destination = asset.positions.data() + job.destination; break;
                case 1: destination = asset.indices.data() + job.destination; break;
                case 2: destination = asset.faceColours.data() + job.destination; break;
                default:
                    scratch.resize(job.bytes);
                    destination = scratch.data();
                }
                if (!readAt(fd, destination, job.bytes, job.offset)) {
                    failure.exchange(true);
                    return;
                }
                if (job.kind == 1) {
                    const std::uint32_t* idx = asset.indices.data() + job.destination;
                    std::uint64_t count = job.bytes / 4;
                    std::uint32_t largest = count ? *std::max_element(idx, idx + count) : 0;
                    if (count && largest >= meshHeads[job.mesh].vertices) badIndex.exchange(true);
                } else if (job.kind == 3) {
                    std::uint64_t count = job.bytes / 52;
                    for (std::uint64_t i = 0; i < count; ++i) {
                        const unsigned char* row = scratch.data() + 52 * i;
                        std::uint32_t mesh;
                        std::memcpy(&mesh, row, 4);
                        if (mesh >= meshCount) {
                            badInstance.exchange(true);
                            continue;
                        }
                        RaytracingInstanceDesc& d = asset.instances[job.firstInstance + i];
                        std::memcpy(d.transform, row + 4, 48);
                        d.idAndMask = (mesh & 0xFFFFFFu) | 0xFF000000u;
                    }
                }
            }
        } catch (...) {
            failure.exchange(true);
        }
    });
    ::close(fd);
    result.badIndex = badIndex.load();
    result.badInstance = badInstance.load();
    result.ok = !failure.load();
    return result;
}

namespace scene_parallel_detail {

void forkJoin(unsigned n, const std::function<void(unsigned)>& body) { ::forkJoin(n, body); }

}  // namespace scene_parallel_detail

void readSceneArray(std::ifstream& in, const std::filesystem::path& path, void* destination, std::uint64_t bytes,
                    std::uint32_t* crc) {
    const unsigned n = sceneWorkerCount();
    if (bytes < kCrcSplitBytes || n < 2 || !in.is_open() || !in.good()) {
        readSceneBytes(in, destination, bytes);
        if (crc) *crc = parallelCrc32(destination, bytes);
        return;
    }
    const std::streampos start = in.tellg();
    requireSceneBytes(in, bytes);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || start < 0) {
        if (fd >= 0) ::close(fd);
        in.setstate(std::ios::failbit);
        throwSceneFileError(in);
    }
    const std::uint64_t offset = static_cast<std::uint64_t>(start);
    const std::uint64_t jobs = (bytes + kJobBytes - 1) / kJobBytes;
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> failure{false};
    unsigned char* out = static_cast<unsigned char*>(destination);
    std::vector<std::uint32_t> jobCrcs(crc ? jobs : 0);
    forkJoin(n, [&](unsigned) {
        for (;;) {
            if (failure.load(std::memory_order_relaxed)) return;
            const std::uint64_t j = next.fetch_add(1);
            if (j >= jobs) return;
            const std::uint64_t at = j * kJobBytes, size = std::min(kJobBytes, bytes - at);
            if (!readAt(fd, out + at, size, offset + at)) failure.exchange(true);
            else if (crc) jobCrcs[j] = crc32_ieee::update(0, out + at, size);
        }
    });
    ::close(fd);
    if (failure.load()) {
        in.setstate(std::ios::failbit);
        throwSceneFileError(in);
    }
    in.seekg(static_cast<std::streamoff>(offset + bytes));
    if (crc) {
        std::uint32_t value = jobCrcs[0];
        for (std::uint64_t j = 1; j < jobs; ++j)
            value = crc32_ieee::combine(value, jobCrcs[j], std::min(kJobBytes, bytes - j * kJobBytes));
        *crc = value;
    }
}

bool assetTimingEnabled() {
    auto v = switches::text("HALCYTE_ASSET_TIMING");
    return v && !v->empty() && v->size() <= 3 && (*v)[0] == '1';
}

void logAssetTiming(std::chrono::steady_clock::time_point& mark, const char* phase) {
    if (!assetTimingEnabled()) return;
    auto now = std::chrono::steady_clock::now();
    double ms = std::chrono::duration<double, std::milli>(now - mark).count();
    log_stream::writeLine(std::string("ASSET TIMING ") + phase + " ms=" + log_stream::formatDefault(ms));
    mark = now;
}

void noteDegradedPayload(Asset& asset, const std::filesystem::path& file, const std::string& reason,
                         const std::string& detail) {
    std::string text = file.filename().string() + ": " + reason;
    if (!detail.empty()) text += " (" + detail + ")";
    log_stream::writeLine("SCENE PAYLOAD DEGRADED " + log_stream::escapeValue(text));
    asset.notices.push_back(std::move(text));
}

std::uint32_t readOpticsFaceChecksum(const std::filesystem::path& folder) {
    std::ifstream in = openSceneFile(folder / "material-optics.bin");
    if (!in.is_open()) return 0;
    unsigned char head[16] = {};
    in.read(reinterpret_cast<char*>(head), 16);
    std::uint32_t checksum;
    std::memcpy(&checksum, head + 12, 4);
    return checksum;
}
