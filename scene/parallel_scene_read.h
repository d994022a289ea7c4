#pragma once
// The loader's bulk work made parallel: positioned reads of the packed scene file's
// geometry and of the other large arrays (with their checksums and checks on the way),
// the face checksum, and the two scans over all face records. Each gives exactly what a
// single-threaded pass gives. Also the loader's timing lines and the degraded-payload notice.

#include "scene/array_fill.h"
#include "scene/asset.h"
#include "scene/scene_read_context.h"
#include "scene/scene_workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>


// CRC-32 of the bytes (zlib's crc32), split over workers from 64 MiB on.
std::uint32_t parallelCrc32(const void* data, std::uint64_t size);

struct GeometryJob {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    std::uint64_t destination = 0;  // element index in the target array (floats, words or instances)
    std::uint32_t mesh = 0;
    std::uint32_t kind = 0;  // 0 positions, 1 triangle indices, 2 per-triangle words, 3 instances
    std::uint64_t firstInstance = 0;
};

struct MeshHead {
    std::uint32_t vertices = 0;
    std::uint32_t triangles = 0;
};

// The job list of a packed scene file with these mesh heads and instances.
std::vector<GeometryJob> buildGeometryJobs(const std::vector<MeshHead>& meshHeads, std::uint64_t instanceCount);

struct GeometryReadResult {
    bool ok = false;
    bool badIndex = false;
    bool badInstance = false;
};

// Fills meshes, positions, indices, faceColours and instances of `asset`.
GeometryReadResult readSceneGeometryParallel(const std::filesystem::path& sceneFile,
                                             const std::vector<MeshHead>& meshHeads,
                                             std::uint64_t instanceCount, Asset& asset);

// True when some face in [0, faceCount) fails `failing(face)`.
template <typename Predicate>
bool parallelFaceScan(std::uint64_t faceCount, const Predicate& failing);

// The two face predicates (word 3 of each face record).
struct FaceAssignmentInvalid {
    const std::uint32_t* faceRecords;
    bool version1;
    std::uint32_t layerCount;
    bool operator()(std::uint64_t face) const {
        std::uint32_t w = faceRecords[face * 4 + 3];
        if ((w & 0x08000000u) && (version1 || (w & 0x30000000u))) return true;
        std::uint32_t layer = w & 0xFFFFu;
        return layer > layerCount || (layer == 0 && (w & 0x40000000u));
    }
};

struct DeltaMirrorConflict {
    const std::uint32_t* faceRecords;
    const std::uint32_t* rows;
    bool operator()(std::uint64_t face) const {
        std::uint32_t w = faceRecords[face * 4 + 3];
        std::uint32_t r = rows[(w & 0xFFFFu) * 28 + 24];
        return (r & 0x40u) && ((w & 0xF8000000u) || (r & 0x28u));
    }
};

bool assetTimingEnabled();
void logAssetTiming(std::chrono::steady_clock::time_point& mark, const char* phase);

// Logs "SCENE PAYLOAD DEGRADED <file>: <reason> (<detail>)" and keeps it in the notices.
void noteDegradedPayload(Asset& asset, const std::filesystem::path& file, const std::string& reason,
                         const std::string& detail);

// Looks at one piece of an array as soon as it is read: its bytes and their byte offset in
// the array. Pieces arrive on several workers at once, in no particular order.
using ArrayPieceCheck = std::function<void(const unsigned char* data, std::uint64_t offset, std::uint64_t bytes)>;

// Reads `bytes` from the stream's position into `destination` exactly, with positioned
// reads on several workers for large arrays, and moves the stream past them. A short file
// raises the scene-file error of the stream's read context. With `crc`, the CRC-32 of the
// bytes is computed on the way (per piece, then combined), sparing a second pass.
void readSceneArray(std::ifstream& in, const std::filesystem::path& path, void* destination, std::uint64_t bytes,
                    std::uint32_t* crc = nullptr);

namespace scene_parallel_detail {
// Reads `bytes` into `destination`, which lies at the start of `array` when that is given.
void readScenePieces(std::ifstream& in, const std::filesystem::path& path, unsigned char* destination,
                     GrowingArray* array, std::uint64_t bytes, std::uint64_t unit, std::uint32_t* crc,
                     const ArrayPieceCheck& check);
}  // namespace scene_parallel_detail

// Sizes `v` to `count` elements and fills them from the stream's position as readSceneArray
// does, growing the vector while it is read rather than zeroing it first. `check` sees every
// piece once, each a whole number of `unit` bytes from the start of the array.
template <typename T>
void readSceneVector(std::ifstream& in, const std::filesystem::path& path, std::vector<T>& v, std::uint64_t count,
                     std::uint32_t* crc = nullptr, const ArrayPieceCheck& check = {}, std::uint64_t unit = sizeof(T)) {
    requireSceneBytes(in, count * sizeof(T));  // nothing is sized from a count the file cannot hold
    GrowingArray array(v, count);
    scene_parallel_detail::readScenePieces(in, path, array.data(), &array, array.bytes(), unit, crc, check);
}

// The face checksum in the head of material-optics.bin of `folder`; 0 when unreadable.
std::uint32_t readOpticsFaceChecksum(const std::filesystem::path& folder);

template <typename Predicate>
bool parallelFaceScan(std::uint64_t faceCount, const Predicate& failing) {
    constexpr std::uint64_t kThreshold = 1048576, kBlock = 4096;
    std::atomic<std::uint8_t> found{0};
    auto scan = [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t block = begin; block < end; block += kBlock) {
            if (found.load(std::memory_order_relaxed)) return;
            const std::uint64_t blockEnd = std::min(end, block + kBlock);
            for (std::uint64_t f = block; f < blockEnd; ++f)
                if (failing(f)) {
                    found.exchange(1);
                    return;
                }
        }
    };
    const unsigned n = sceneWorkerCount();
    if (faceCount < kThreshold || n == 1) {
        scan(0, faceCount);
    } else {
        const std::uint64_t chunk = faceCount / n;
        scene_parallel_detail::forkJoin(n, [&](unsigned k) {
            scan(k * chunk, k + 1 == n ? faceCount : (k + 1) * chunk);
        });
    }
    return found.load() != 0;
}
