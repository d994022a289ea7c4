/*
 * Compresses a session's albedo and surface layers into one cache file. compress() plans the
 * arrays, optionally installs a reuse index, reserves the front of the output and then runs up to
 * two passes that share one running file offset. In a pass, workers read and encode layers in
 * parallel while the calling thread writes the results in layer order. A CRC over part of the
 * materials file runs alongside and is collected before the cache is finished.
 */
#include "tools/texc/session_compress.h"

#include "tools/texc/cache_writer.h"
#include "tools/texc/layer_encoders.h"
#include "tools/texc/pass_reports.h"
#include "tools/texc/reuse_index.h"
#include "tools/texc/texc_files.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace texc {
namespace {

using Clock = std::chrono::steady_clock;
using LayerJob = std::function<LayerResult(const ReadHandle& file, std::uint32_t layer)>;

void say(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Shared by the workers and the writing thread; the mutex guards the fields that change while
// workers run. Layers below next have been handed out, those below written are in the file, and
// results holds encoded layers waiting for their turn.
struct PassState {
    std::mutex mutex;
    std::condition_variable cv;
    bool failed = false;
    std::string error;
    std::uint32_t next = 0, count = 0, written = 0, window = 0;
    std::map<std::uint32_t, LayerResult> results;
};

std::vector<std::uint32_t> readLayerTexels(const ReadHandle& file, std::uint64_t dataOffset, std::uint32_t size,
                                           std::uint32_t layer, double& readMs) {
    const auto t0 = Clock::now();
    // Widened to 64 bits because 32768 * 32768 * 4 is already 2^32. At size 1024 a layer takes
    // 4194304 bytes, so layer 3 starts 12582912 bytes after dataOffset.
    const std::uint64_t bytes = std::uint64_t(size) * size * 4;
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(size) * size);
    readAt(file, dataOffset + bytes * layer, texels.data(), bytes);
    readMs = msBetween(t0, Clock::now());
    return texels;
}

// Appends one layer after another to the targets, moving offset along, and fills summaries and
// hashes in layer order. A failure in a worker ends the pass with an exception once the workers
// have been joined.
PassStats runPass(const std::filesystem::path& source, std::uint32_t count, std::uint32_t threads, std::uint32_t size,
                  OutputFile& out, std::uint64_t& offset, const std::vector<CacheArray*>& targets,
                  std::vector<LayerResult>& summaries, std::vector<std::uint64_t>& hashes, const LayerJob& job) {
    const auto start = Clock::now();
    PassStats stats;
    PassState st;
    st.count = count;
    // Limits how far encoding may run ahead of writing, and so how many finished layers wait in
    // memory. With 8 threads and 10 layers written, workers may take layers up to 33.
    st.window = 3 * threads;
    auto worker = [&] {
        std::unique_ptr<ReadHandle> file;
        try {
            // Each worker reads through its own handle.
            file = std::make_unique<ReadHandle>(openForRead(source));
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(st.mutex);
            st.failed = true;
            st.error = e.what();
            st.cv.notify_all();
            return;
        }
        for (;;) {
            std::uint32_t i;
            {
                std::unique_lock<std::mutex> lock(st.mutex);
                // Failure and the end of the layers also satisfy the wait, otherwise workers
                // blocked on a full window would not wake to leave.
                st.cv.wait(lock, [&] { return st.failed || st.next >= st.count || st.next < st.written + st.window; });
                if (st.failed || st.next >= st.count) return;
                i = st.next++;
            }
            try {
                // The job runs without the lock, so layers are encoded in parallel.
                LayerResult r = job(*file, i);
                std::lock_guard<std::mutex> lock(st.mutex);
                st.results.emplace(i, std::move(r));
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> lock(st.mutex);
                // The loop then returns to the wait, sees the flag and leaves, as do the other
                // workers.
                st.failed = true;
                st.error = e.what();
            }
            st.cv.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (std::uint32_t t = 0; t < threads; ++t) workers.emplace_back(worker);

    for (std::uint32_t i = 0; i < count; ++i) {
        LayerResult r;
        {
            std::unique_lock<std::mutex> lock(st.mutex);
            // Layers may finish in any order, but waiting for exactly layer i keeps the file
            // layout independent of thread timing.
            st.cv.wait(lock, [&] { return st.failed || st.results.count(i) != 0; });
            if (st.failed) break;
            r = std::move(st.results.at(i));
            st.results.erase(i);
        }
        const auto w0 = Clock::now();
        appendLayerChains(out, offset, targets, r);
        summaries.push_back(r.summary());
        hashes.push_back(r.contentHash);
        stats.writeMs += msBetween(w0, Clock::now());
        stats.sourceBytes += std::uint64_t(size) * size * 4;
        {
            std::lock_guard<std::mutex> lock(st.mutex);
            // Moves the window on by one layer; the notification below wakes workers waiting for
            // it.
            st.written = i + 1;
        }
        st.cv.notify_all();
        if ((i + 1) % 100 == 0) say("  " + std::to_string(i + 1) + "/" + std::to_string(count) + " layers\n");
        // These times are summed over all workers, so they can exceed the wall time of the pass.
        stats.readMs += r.readMs;
        stats.mipMs += r.mipMs;
        stats.encodeMs += r.encodeMs;
        stats.analyzeMs += r.analyzeMs;
    }
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        if (!st.failed) st.written = count;
    }
    st.cv.notify_all();
    for (std::thread& t : workers) t.join();
    // The workers have been joined, so the state can be read without the lock.
    if (st.failed) throw std::runtime_error("Compression failed: " + st.error);
    stats.wallMs = msBetween(start, Clock::now());
    return stats;
}

}  // namespace

int compress(const Options& o) {
    const auto start = Clock::now();
    const MaterialsSource materials = readMaterialsSource(o.session);
    SurfaceSource surfaceSource;
    const bool haveSurface = !o.skipSurface && readSurfaceSource(o.session, materials, surfaceSource);
    // Zero means all layers; a larger request than the source holds is cut to its count.
    const std::uint32_t layers = o.layers > 0 ? std::min(o.layers, materials.layers) : materials.layers;
    const std::uint32_t size = materials.size;

    CacheWriter writer(o);
    // The plan comes before the reuse index, which is matched against the planned surface formats.
    buildArrayPlan(writer, materials, haveSurface ? &surfaceSource : nullptr, layers);
    if (writer.surfacePlanned) writer.surfaceFlags = surfaceSource.flags;

    if (!o.reuse.empty()) {
        // Reuse is optional: on an error, or when nothing matches, no index is installed and the
        // run encodes all layers.
        try {
            auto index = std::make_unique<ReuseIndex>();
            if (loadReuseIndex(*index, o.reuse, size, o, writer.surfaceFormats)) setActiveReuseIndex(std::move(index));
        } catch (const std::exception& e) {
            say(std::string("reuse: ") + e.what() + ", encoding every layer\n");
        }
    }

    const std::filesystem::path output = o.out.empty() ? o.session / "materials.k4bc" : o.out;
    PartialOutput out(output);
    const std::uint64_t dataStart = dataStartFor(static_cast<std::uint32_t>(writer.arrays.size()), layers);
    // The region before dataStart depends only on the array and layer counts, so it can be
    // reserved before any chain is written.
    out.writeZeros(0, dataStart);
    std::uint64_t offset = dataStart;

    const std::filesystem::path materialsPath = materials.path;
    const std::uint64_t faceBytes = 16ull * materials.faceRecords;
    // The path and byte count are captured by value, so the task does not depend on this
    // function's locals.
    std::future<std::uint32_t> faceCrc =
        std::async(std::launch::async, [materialsPath, faceBytes] { return fileRangeCrc32(materialsPath, 16, faceBytes); });

    say("k4texc: " + std::to_string(layers) + " layers @ " + std::to_string(size) + ", " + std::to_string(o.threads) +
        " threads\n");
    // The face CRC task is waited for before leaving, also when a pass fails.
    struct WaitForCrc {
        std::future<std::uint32_t>& f;
        ~WaitForCrc() {
            // After get() the future is no longer valid and must not be waited on.
            if (f.valid()) f.wait();
        }
    } waitForCrc{faceCrc};

    if (writer.albedoPlanned) {
        say("albedo pass\n");
        std::vector<LayerResult> summaries;
        std::vector<std::uint64_t> hashes;
        const PassStats stats = runPass(
            materials.path, layers, o.threads, size, out, offset, {&writer.arrays.front()}, summaries, hashes,
            [&](const ReadHandle& file, std::uint32_t i) {
                double readMs = 0;
                const std::vector<std::uint32_t> texels = readLayerTexels(file, materials.dataOffset, size, i, readMs);
                LayerResult r = encodeAlbedoLayer(texels, size, i, o);
                r.readMs += readMs;
                return r;
            });
        writeAlbedoReport(writer, summaries, hashes, stats, layers, size);
    }
    if (writer.surfacePlanned) {
        say("surface pass\n");
        std::vector<LayerResult> summaries;
        std::vector<std::uint64_t> hashes;
        const std::vector<std::uint32_t> formats = writer.surfaceFormats;
        const PassStats stats = runPass(
            surfaceSource.path, layers, o.threads, size, out, offset, surfaceArrays(writer), summaries, hashes,
            [&](const ReadHandle& file, std::uint32_t i) {
                double readMs = 0;
                const std::vector<std::uint32_t> texels = readLayerTexels(file, surfaceSource.dataOffset, size, i, readMs);
                LayerResult r = encodeSurfaceLayer(texels, size, surfaceSource.flags[i], i, o, formats);
                r.readMs += readMs;
                return r;
            });
        writeSurfaceReport(writer, summaries, hashes, stats, layers, size);
    }

    const std::uint32_t reused = reusedLayerCount();
    FinishArgs args;
    args.dataStart = dataStart;
    // Having moved past the last chain, the offset is now the file size.
    args.fileSize = offset;
    // Blocks until the CRC task is done and rethrows its exception, if any, before the cache is
    // finished.
    args.faceCrc = faceCrc.get();
    args.layers = layers;
    args.size = size;
    args.start = start;
    args.reusedLayers = reused;
    finishCache(writer, out, args);
    return 0;
}

}  // namespace texc
