/*
 * Reads large scene arrays with several workers and checks each piece as it arrives. For geometry,
 * mesh heads become jobs (file ranges), jobs become pieces, and the callback given to fillPieces
 * validates indices and unpacks instance rows. readScenePieces does the same for a single array,
 * going through the stream when the array is small or there is one worker, and leaves the stream
 * just past the array. Piece checksums are joined into the checksum of the whole. The remaining
 * helpers log timings, record dropped payloads and fetch the face checksum.
 */
#include "scene/parallel_scene_read.h"

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "platform/os/crc32.h"
#include "scene/scene_read_context.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <numeric>
#include <unistd.h>

namespace {

constexpr std::uint64_t kCrcSplitBytes = 64ull << 20;
constexpr std::uint64_t kPiecewiseReadBytes = 8ull << 20;  // smaller arrays are read in one call
constexpr std::uint64_t kJobBytes = 32ull << 20;
// 33,554,424 bytes or 2,796,202 positions, the most that fit in 32 MiB without splitting one.
constexpr std::uint64_t kPositionJobBytes = 0x1FFFFF8ull;  // a whole number of 12-byte positions
constexpr std::uint64_t kInstancesPerJob = 645277;          // 33,554,404 bytes of 52-byte rows

// The largest of `count` words (0 for none), in four independent lanes.
std::uint32_t largestWord(const std::uint32_t* words, std::uint64_t count) {
    // Separate maxima keep the lanes independent, which lets the compiler vectorise the loop. Up
    // to three leftover words go to lane a: of 10 words, two rounds take 8 and the tail takes 2.
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    std::uint64_t k = 0;
    for (; k + 4 <= count; k += 4) {
        a = std::max(a, words[k]);
        b = std::max(b, words[k + 1]);
        c = std::max(c, words[k + 2]);
        d = std::max(d, words[k + 3]);
    }
    for (; k < count; ++k) a = std::max(a, words[k]);
    return std::max(std::max(a, b), std::max(c, d));
}

// Puts the geometry pieces (and their jobs alongside) in the order the workers take them.
// In file order the workers would all be in one array at a time, waiting on its growth;
// taking the arrays side by side, at the same fraction of each, keeps all three growing.
// Instance rows come last.
void orderForGrowth(std::vector<FillPiece>& pieces, std::vector<std::uint32_t>& pieceJob) {
    // Progress is where a piece ends as a fraction of its array: bytes 100 to 200 of a 400-byte
    // array give 0.5. Array pieces reach 1.0 at most, so 2.0 sorts instance rows behind them.
    auto progress = [](const FillPiece& p) {
        return p.array ? static_cast<double>(p.destination + p.bytes - p.array->data()) / static_cast<double>(p.array->bytes())
                       : 2.0;
    };
    std::vector<std::size_t> order(pieces.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Sorts indices rather than pieces so that one permutation can be applied to both vectors.
    // Being stable, it keeps file order among equal fractions.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return progress(pieces[a]) < progress(pieces[b]); });
    std::vector<FillPiece> ordered(order.size());
    std::vector<std::uint32_t> orderedJob(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        ordered[i] = pieces[order[i]];
        orderedJob[i] = pieceJob[order[i]];
    }
    pieces.swap(ordered);
    pieceJob.swap(orderedJob);
}

}  // namespace

std::uint32_t parallelCrc32(const void* data, std::uint64_t size) {
    auto crcSwitch = switches::text("HALCYTE_PARALLEL_CRC");
    // Only a value starting with '0' turns splitting off; unset or empty leaves it on.
    const bool splitAllowed = !(crcSwitch && !crcSwitch->empty() && (*crcSwitch)[0] == '0');
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    unsigned n = sceneWorkerCount();
    if (!splitAllowed || size < kCrcSplitBytes || n < 2) return crc32_ieee::update(0, bytes, size);
    std::vector<std::uint64_t> bounds(n + 1);
    // Inner bounds are rounded down to 8 bytes and the last part takes the remainder. For
    // 67,108,869 bytes and 3 workers the bounds are 0, 22,369,616, 44,739,240 and 67,108,869.
    for (unsigned i = 0; i < n; ++i) bounds[i] = (i * (size / n)) & ~std::uint64_t(7);
    bounds[n] = size;
    std::vector<std::uint32_t> crcs(n, 0);
    scene_parallel_detail::forkJoin(
        n, [&](unsigned i) { crcs[i] = crc32_ieee::update(0, bytes + bounds[i], bounds[i + 1] - bounds[i]); });
    std::uint32_t crc = crcs[0];
    // Parts must be joined from left to right, each with its own length, because a CRC depends on
    // the position of the bytes.
    for (unsigned i = 1; i < n; ++i) {
        std::uint64_t length = bounds[i + 1] - bounds[i];
        if (length) crc = crc32_ieee::combine(crc, crcs[i], length);
    }
    return crc;
}

// The offsets follow the file layout: 16 bytes, then per mesh 8 bytes, positions, indices and
// colours, then the instance rows. A first mesh with 4 vertices and 2 triangles has positions at
// 24, indices at 72 and colours at 96, and the next mesh starts at 104.
std::vector<GeometryJob> buildGeometryJobs(const std::vector<MeshHead>& meshHeads, std::uint64_t instanceCount) {
    std::vector<GeometryJob> jobs;
    std::uint64_t offset = 16, firstVertex = 0, firstTriangle = 0;
    // `destination` counts elements, not bytes, so `limit` has to be a multiple of elementBytes or
    // the division would lose a remainder. An empty array produces no job.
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
        // Kind 3 jobs cover rows of many meshes, so their mesh field is just 0; the mesh is read
        // from each row.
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
    GrowingArray positions(asset.positions, 3 * vertices);
    GrowingArray indices(asset.indices, 3 * triangles);
    GrowingArray colours(asset.faceColours, triangles);
    asset.instances.assign(instanceCount, RaytracingInstanceDesc{});
    int fd = ::open(sceneFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return result;

    // Each job (one array range of one mesh, or a run of instance rows) in pieces.
    const std::vector<GeometryJob> jobs = buildGeometryJobs(meshHeads, instanceCount);
    std::vector<FillPiece> pieces;
    std::vector<std::uint32_t> pieceJob;
    for (std::uint32_t j = 0; j < jobs.size(); ++j) {
        const GeometryJob& job = jobs[j];
        GrowingArray* array = job.kind == 0 ? &positions : job.kind == 1 ? &indices : job.kind == 2 ? &colours : nullptr;
        // Addresses are taken from data() before the arrays have grown, so that storage must not
        // move while the workers fill it.
        if (array) appendFillPieces(pieces, array->data() + 4 * job.destination, array, job.bytes, job.offset, 4);
        else appendFillPieces(pieces, nullptr, nullptr, job.bytes, job.offset, 52);
        // Extends pieceJob with j for just the pieces this job added, keeping both vectors the
        // same length.
        pieceJob.resize(pieces.size(), j);
    }
    // Has to happen before fillPieces, whose callback looks up both vectors by the same index.
    orderForGrowth(pieces, pieceJob);

    // Several workers may set these at once. They only go from false to true and are read after
    // the workers have finished.
    std::atomic<bool> badIndex{false}, badInstance{false};
    const std::uint32_t meshCount = static_cast<std::uint32_t>(meshHeads.size());
    const bool ok = fillPieces(fd, pieces, [&](std::size_t i, const unsigned char* data) {
        const FillPiece& piece = pieces[i];
        const GeometryJob& job = jobs[pieceJob[i]];
        if (job.kind == 1) {
            const auto* words = reinterpret_cast<const std::uint32_t*>(data);  // the piece lies in asset.indices
            // Indices are relative to their own mesh: with 4 vertices, 3 is valid and 4 is not.
            // Testing the largest word settles the whole piece.
            if (largestWord(words, piece.bytes / 4) >= meshHeads[job.mesh].vertices) badIndex.store(true);
        } else if (job.kind == 3) {
            // The division is exact because instance pieces are cut in units of 52 bytes. A piece
            // 5,200 bytes into a job that starts at row 645,277 begins at row 645,377.
            const std::uint64_t first = job.firstInstance + (piece.fileOffset - job.offset) / 52;
            for (std::uint64_t k = 0; k < piece.bytes / 52; ++k) {
                const unsigned char* row = data + 52 * k;
                std::uint32_t mesh;
                std::memcpy(&mesh, row, 4);
                if (mesh >= meshCount) {
                    badInstance.store(true);
                    // A bad row keeps its default description, and the rest of the piece is still
                    // unpacked.
                    continue;
                }
                RaytracingInstanceDesc& d = asset.instances[first + k];
                std::memcpy(d.transform, row + 4, 48);
                // The mesh index goes in the low 24 bits and a full visibility mask in the top 8:
                // mesh 5 gives 0xFF000005.
                d.idAndMask = (mesh & 0xFFFFFFu) | 0xFF000000u;
            }
        }
    });
    ::close(fd);
    result.badIndex = badIndex.load();
    result.badInstance = badInstance.load();
    // `ok` reports only the reading; bad indices or instances are told by the other two fields, so
    // a caller needs all three.
    result.ok = ok;
    return result;
}

namespace scene_parallel_detail {

// `crc` may be null and `check` empty. In the piecewise path `check` is called from the workers,
// in no fixed order, with the byte offset of its piece, so it must tolerate concurrent calls.
void readScenePieces(std::ifstream& in, const std::filesystem::path& path, unsigned char* destination,
                     GrowingArray* array, std::uint64_t bytes, std::uint64_t unit, std::uint32_t* crc,
                     const ArrayPieceCheck& check) {
    const unsigned n = sceneWorkerCount();
    if (bytes < kPiecewiseReadBytes || n < 2 || !in.is_open() || !in.good()) {
        // The stream read writes straight to `destination`, so the array must reach its full size
        // first.
        if (array) array->growTo(bytes);
        readSceneBytes(in, destination, bytes);
        if (crc) *crc = parallelCrc32(destination, bytes);
        if (check) check(destination, 0, bytes);
        return;
    }
    const std::streampos start = in.tellg();
    requireSceneBytes(in, bytes);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || start < 0) {
        if (fd >= 0) ::close(fd);
        // The failure may have happened on the descriptor, which the stream knows nothing of, so
        // it is marked failed before the error helper examines it.
        in.setstate(std::ios::failbit);
        throwSceneFileError(in);
    }
    const std::uint64_t offset = static_cast<std::uint64_t>(start);
    std::vector<FillPiece> pieces;
    appendFillPieces(pieces, destination, array, bytes, offset, unit);
    // One entry per piece, so workers write their results without a lock.
    std::vector<std::uint32_t> pieceCrcs(crc ? pieces.size() : 0);
    const bool ok = fillPieces(fd, pieces, [&](std::size_t i, const unsigned char* data) {
        // The piece is still in this core's cache: check it now rather than in a second pass.
        if (crc) pieceCrcs[i] = crc32_ieee::update(0, data, pieces[i].bytes);
        if (check) check(data, static_cast<std::uint64_t>(data - destination), pieces[i].bytes);
    });
    ::close(fd);
    if (!ok) {
        in.setstate(std::ios::failbit);
        throwSceneFileError(in);
    }
    // The descriptor reads did not move the stream; without this seek the next read would start at
    // the array again.
    in.seekg(static_cast<std::streamoff>(offset + bytes));
    if (crc) *crc = combinePieceCrcs(pieces, pieceCrcs);
}

}  // namespace scene_parallel_detail

void readSceneArray(std::ifstream& in, const std::filesystem::path& path, void* destination, std::uint64_t bytes,
                    std::uint32_t* crc) {
    // With no GrowingArray, the destination must already have room for all the bytes. Unit 1
    // allows a piece to end at any byte.
    scene_parallel_detail::readScenePieces(in, path, static_cast<unsigned char*>(destination), nullptr, bytes, 1, crc, {});
}

bool assetTimingEnabled() {
    auto v = switches::text("HALCYTE_ASSET_TIMING");
    // On for values of one to three characters that start with '1'.
    return v && !v->empty() && v->size() <= 3 && (*v)[0] == '1';
}

void logAssetTiming(std::chrono::steady_clock::time_point& mark, const char* phase) {
    if (!assetTimingEnabled()) return;
    auto now = std::chrono::steady_clock::now();
    double ms = std::chrono::duration<double, std::milli>(now - mark).count();
    log_stream::writeLine(std::string("ASSET TIMING ") + phase + " ms=" + log_stream::formatDefault(ms));
    // Moved forward so that the next phase is timed from here; `mark` stays unchanged while timing
    // is off.
    mark = now;
}

void noteDegradedPayload(Asset& asset, const std::filesystem::path& file, const std::string& reason,
                         const std::string& detail) {
    std::string text = file.filename().string() + ": " + reason;
    if (!detail.empty()) text += " (" + detail + ")";
    log_stream::writeLine("SCENE PAYLOAD DEGRADED " + log_stream::escapeValue(text));
    // The asset keeps the unescaped text. The move comes last because the log line above still
    // needs it.
    asset.notices.push_back(std::move(text));
}

std::uint32_t readOpticsFaceChecksum(const std::filesystem::path& folder) {
    std::ifstream in = openSceneFile(folder / "material-optics.bin");
    if (!in.is_open()) return 0;
    // Zero-filled, so a file of 12 bytes or fewer yields 0, the same result as a missing one.
    unsigned char head[16] = {};
    in.read(reinterpret_cast<char*>(head), 16);
    std::uint32_t checksum;
    std::memcpy(&checksum, head + 12, 4);
    return checksum;
}
