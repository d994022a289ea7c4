/*
 * Builds a cache from a stream of messages on an input handle, without a finished session folder
 * to read texels from. Albedo layers are encoded on a pipeline and appended to a spill file,
 * because the start of the data depends on a layer count that arrives only with the albedo end
 * message. That message opens the real output, starts a thread that copies the spill into it, and
 * opens the surface pipeline. Surface layers are then appended behind the albedo data, and the
 * finish message supplies the source paths and completes the cache. Messages outside this order
 * throw, except an early albedo request, which is ignored.
 */
#include "tools/texc/stream_mode.h"

#include "tools/texc/cache_writer.h"
#include "tools/texc/early_albedo.h"
#include "tools/texc/layer_encoders.h"
#include "tools/texc/layer_pipeline.h"
#include "tools/texc/pass_reports.h"
#include "tools/texc/reuse_index.h"
#include "tools/texc/report_text.h"
#include "tools/texc/session_sources.h"
#include "tools/texc/texc_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace texc {
namespace {

using Clock = std::chrono::steady_clock;

// Each message goes out in one call, since the early albedo thread reports through here as well.
void say(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

long long msSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The head of each message, read as raw bytes, so its numbers are in the machine's byte order. The
// parameters depend on the type: a layer count for albedo end, a source layer for an albedo copy,
// flags for a surface layer, flags and a texel value for a surface fill, and two text lengths for
// finish and the early albedo request.
struct Header {
    char magic[4];
    std::uint32_t type, paramA, paramB;
};
// Padding would make the read loop take too many bytes and lose its place in the stream.
static_assert(sizeof(Header) == 16);

using Texels = std::shared_ptr<std::vector<std::uint32_t>>;

// A surface layer of a cache without surface arrays (--skip-surface): counted, not encoded.
LayerResult unplannedSurface(std::uint32_t layer, std::uint32_t flags) {
    LayerResult r;
    r.layer = layer;
    r.surfaceFlags = flags;
    return r;
}

// The state of one run. The calling thread reads messages and numbers the layers, the pipelines
// encode and store them, and two extra threads copy the spill and build the early cache. There is
// no mutex: the threads are ordered by draining a pipeline, by joins and by copyDone_.
class StreamRun {
public:
    StreamRun(const Options& o, std::uint32_t size, int input) : o_(o), size_(size), input_(input), writer_(o) {}

    // Also covers an exception from run(), where a thread left joinable would end the process when
    // destroyed.
    ~StreamRun() { cleanUp(); }

    int run();

private:
    // Joins every thread and removes the spill file; the partial output removes itself
    // unless it was committed.
    void cleanUp();
    std::string readText(std::uint64_t a, std::uint64_t b, const char* truncated, const char* tooLong, std::string& second);
    Texels readLayer();
    void albedoEnd(std::uint32_t count);
    void finish();
    void earlyAlbedoRequest(const std::string& output, const std::string& materials);

    void spillAlbedoLayer(LayerResult& r);
    void writeSurfaceLayer(LayerResult& r);
    void copyAlbedoSpill();
    void readSources();

    const Options o_;
    const std::uint32_t size_;
    const int input_;
    Clock::time_point t0_ = Clock::now();
    CacheWriter writer_;
    std::filesystem::path spillPath_;
    OutputFile spill_;
    // Bytes written to the spill so far. Fixed once the albedo pipeline is drained, after which
    // the copy thread reads it.
    std::uint64_t spillBytes_ = 0;
    std::unique_ptr<PartialOutput> out_;
    // outPos_ is where the next surface chain goes; dataStart_ is where the albedo data begins.
    std::uint64_t outPos_ = 0, dataStart_ = 0;

    // The counts are of layers received, not yet of layers stored. L_ stays 0 until albedo end has
    // been accepted.
    std::uint32_t albedoCount_ = 0, surfaceCount_ = 0, L_ = 0;
    bool albedoEnded_ = false;
    std::string materialsText_, surfaceText_;
    std::uint32_t faceRecords_ = 0;

    // Summaries and hashes grow together, one entry per stored layer, so the index is the layer
    // number.
    std::vector<LayerResult> albedoSummaries_, surfaceSummaries_;
    std::vector<std::uint64_t> albedoHashes_, surfaceHashes_;
    PassStats albedoStats_, surfaceStats_;
    Clock::time_point albedoStart_, surfaceStart_;

    std::promise<int> copyPromise_;
    // Shared because the surface writer, the early albedo thread and finish() each wait on it.
    std::shared_future<int> copyDone_ = copyPromise_.get_future().share();
    long long copyEndMs_ = 0;
    double surfaceWaitMs_ = 0;
    bool surfaceWaited_ = false;
    std::thread copyThread_, earlyThread_;
    bool earlyStarted_ = false;

    std::unique_ptr<LayerPipeline> albedoPipeline_, surfacePipeline_;
};

// The pipelines go first because their callbacks write to spill_ and out_, then the threads that
// use the same files. A surface callback waiting for the copy cannot hang here, since the copy
// thread sets a value or an exception on either path. The spill is closed before removal, and the
// error code swallows the normal case that it is already gone.
void StreamRun::cleanUp() {
    albedoPipeline_.reset();
    surfacePipeline_.reset();
    if (copyThread_.joinable()) copyThread_.join();
    if (earlyThread_.joinable()) earlyThread_.join();
    spill_.close();
    if (!spillPath_.empty()) {
        std::error_code ec;
        std::filesystem::remove(spillPath_, ec);
    }
    out_.reset();
}

// Reads two texts sent back to back, returns the first and puts the other in second. With a = 5
// and b = 3 it reads 8 bytes, returns the first 5 and leaves the last 3 in second. Either part may
// be empty.
std::string StreamRun::readText(std::uint64_t a, std::uint64_t b, const char* truncated, const char* tooLong,
                                std::string& second) {
    // Both lengths are bounded before anything is allocated (their sum cannot wrap in 64 bits).
    if (a > kMaxStreamText || b > kMaxStreamText) throw std::runtime_error(tooLong);
    std::string text(static_cast<std::size_t>(a + b), '\0');
    if (!text.empty() && !readAll(input_, text.data(), text.size())) throw std::runtime_error(truncated);
    second = text.substr(static_cast<std::size_t>(a));
    return text.substr(0, static_cast<std::size_t>(a));
}

// Each layer gets its own buffer, held by a shared pointer so that the queued task keeps it alive
// after the read loop has moved on.
Texels StreamRun::readLayer() {
    auto texels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(size_) * size_);
    if (!readAll(input_, texels->data(), texels->size() * 4)) throw std::runtime_error("stream: truncated layer");
    return texels;
}

// Appends one albedo layer to the spill and adds its timings and hash to the totals. It numbers a
// copy by how many layers are already stored, so results must arrive in the order they were
// submitted.
void StreamRun::spillAlbedoLayer(LayerResult& r) {
    const auto w0 = Clock::now();
    const std::uint32_t number = static_cast<std::uint32_t>(albedoSummaries_.size());
    CacheArray& albedo = writer_.arrays.front();
    // Empty chains mark a result from an albedo copy message, and r.layer then names the source,
    // not the layer itself.
    if (r.chains.empty()) {
        // A copy of an earlier layer: its stored bytes, statistics and hash.
        const std::uint32_t from = r.layer;
        if (from >= albedo.layers.size()) throw std::runtime_error("stream: cannot read back albedo layer");
        const texture_bc::LayerEntry source = albedo.layers[from];
        EncodedChain chain;
        chain.format = source.format;
        chain.flags = source.flags;
        chain.blocks.resize(source.dataSize);
        try {
            const ReadHandle back = openForRead(spillPath_);
            // Offsets still count from the start of the spill here; albedoEnd shifts them only
            // after the last albedo layer is stored.
            readAt(back, source.dataOffset, chain.blocks.data(), source.dataSize);
        } catch (const std::exception&) {
            throw std::runtime_error("stream: cannot read back albedo layer");
        }
        // This overwrites r with the source's summary, so the layer's own number has to be set
        // afterwards. The copy gets its own stored bytes, which lets a later layer copy from it in
        // turn.
        r = albedoSummaries_[from];
        r.layer = number;
        r.contentHash = albedoHashes_[from];
        r.chains.push_back(std::move(chain));
    }
    appendLayerChains(spill_, spillBytes_, {&albedo}, r);
    albedoStats_.writeMs += msBetween(w0, Clock::now());
    albedoStats_.readMs += r.readMs;
    albedoStats_.mipMs += r.mipMs;
    albedoStats_.encodeMs += r.encodeMs;
    albedoStats_.analyzeMs += r.analyzeMs;
    albedoStats_.sourceBytes += std::uint64_t(size_) * size_ * 4;
    albedoSummaries_.push_back(r.summary());
    albedoHashes_.push_back(r.contentHash);
}

void StreamRun::writeSurfaceLayer(LayerResult& r) {
    // Only the first surface layer waits for the albedo copy. Until then encoded surface layers
    // cannot be stored, although their encoding may go on.
    if (!surfaceWaited_) {
        const auto w = Clock::now();
        copyDone_.get();  // a failed copy fails the surface writer with its message
        surfaceWaitMs_ = msBetween(w, Clock::now());
        surfaceWaited_ = true;
    }
    const auto w0 = Clock::now();
    appendLayerChains(*out_, outPos_, surfaceArrays(writer_), r);
    surfaceStats_.writeMs += msBetween(w0, Clock::now());
    surfaceStats_.readMs += r.readMs;
    surfaceStats_.mipMs += r.mipMs;
    surfaceStats_.encodeMs += r.encodeMs;
    surfaceStats_.analyzeMs += r.analyzeMs;
    surfaceStats_.sourceBytes += std::uint64_t(size_) * size_ * 4;
    surfaceSummaries_.push_back(r.summary());
    surfaceHashes_.push_back(r.contentHash);
}

// Body of copyThread_. It zero-fills the space before the data, then moves the spill behind it in
// pieces: with a 4-byte buffer, 10 bytes would go as 4, 4 and 2. Nothing may escape as an
// exception, because that would end the process, so failures travel through the promise.
void StreamRun::copyAlbedoSpill() {
    try {
        out_->writeZeros(0, dataStart_);
        const ReadHandle spill = openForRead(spillPath_);
        // At least 1 byte, so the buffer is never empty, and never more than kMaxStreamRead.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kMaxStreamRead, std::max<std::uint64_t>(spillBytes_, 1))));
        for (std::uint64_t done = 0; done < spillBytes_;) {
            const std::uint64_t n = std::min<std::uint64_t>(spillBytes_ - done, buffer.size());
            try {
                readAt(spill, done, buffer.data(), n);
            } catch (const std::exception&) {
                throw std::runtime_error("stream: albedo spill read failed");
            }
            out_->write(dataStart_ + done, buffer.data(), n);
            done += n;
        }
        if (out_->failed()) throw std::runtime_error("stream: albedo write failed");
        std::error_code ec;
        // A failed removal is ignored; cleanUp tries again.
        std::filesystem::remove(spillPath_, ec);
        // Must come before set_value: finish() reads this field without a lock after waiting for
        // the copy.
        copyEndMs_ = msSince(t0_, Clock::now());
        copyPromise_.set_value(0);
    } catch (...) {
        copyPromise_.set_exception(std::current_exception());
    }
}

// Switches the run from albedo to surface input. The count must equal the layers and copies
// received, which catches a sender that lost or repeated one.
void StreamRun::albedoEnd(std::uint32_t count) {
    if (count != albedoCount_) throw std::runtime_error("stream: albedo layer count differs");
    if (albedoEnded_) throw std::runtime_error("stream: albedo end received twice");
    // A cache holds 1 to 65535 layers; the reader refuses anything else.
    if (count < 1 || count > texture_bc::kMaxLayers) throw std::runtime_error("stream: albedo layer count must be 1 to 65535");
    const auto a = Clock::now();
    // Every albedo layer must be in the spill before its size, entries and statistics are used
    // below.
    albedoPipeline_->waitIdle();
    albedoPipeline_->close();
    const auto b = Clock::now();
    albedoStats_.wallMs = msBetween(albedoStart_, b);
    L_ = count;
    for (CacheArray& array : writer_.arrays) array.entry.layerCount = L_;
    // Closing can reveal a write error, so it is checked before anything is copied from the file.
    if (!spill_.close()) throw std::runtime_error("stream: albedo spill write failed");
    out_ = std::make_unique<PartialOutput>(o_.out);
    dataStart_ = dataStartFor(static_cast<std::uint32_t>(writer_.arrays.size()), L_);
    // The thread uses out_, dataStart_ and spillBytes_ and reopens the spill by path, so all of
    // these must be final and the spill closed first.
    copyThread_ = std::thread([this] { copyAlbedoSpill(); });
    albedoEnded_ = true;
    // Turns spill offsets into output offsets: with dataStart_ at 4096, a layer at 100 moves to
    // 4196.
    for (texture_bc::LayerEntry& e : writer_.arrays.front().layers) e.dataOffset += dataStart_;
    // Surface data is placed behind the albedo before the copy has finished; the wait in
    // writeSurfaceLayer keeps the writes in order.
    outPos_ = dataStart_ + spillBytes_;
    writeAlbedoReport(writer_, albedoSummaries_, albedoHashes_, albedoStats_, L_, size_);
    surfaceStart_ = Clock::now();
    // Twice the thread count but at least 2, so 8 threads give 16.
    const std::uint32_t window = std::max<std::uint32_t>(2, 2 * o_.threads);
    surfacePipeline_ = std::make_unique<LayerPipeline>(o_.threads, window, [this](std::uint32_t, LayerResult& r) { writeSurfaceLayer(r); });
    albedoPipeline_.reset();
    say("k4texc stream: albedo end received at " + std::to_string(msSince(t0_, a)) + " ms, encoded at " +
        std::to_string(msSince(t0_, b)) + " ms, surface input open at " + std::to_string(msSince(t0_, Clock::now())) +
        " ms\n");
}

// Starts a side job that builds an albedo-only cache from the output while surface layers are
// still coming in. It is optional: a request that is too early or repeated is only reported, and
// so is a standard exception during the build. The main cache goes on either way.
void StreamRun::earlyAlbedoRequest(const std::string& output, const std::string& materials) {
    if (!albedoEnded_ || earlyStarted_) {
        say("k4texc stream: early albedo request out of phase, ignored\n");
        return;
    }
    earlyStarted_ = true;
    EarlyAlbedoSource s;
    s.file = out_->path();
    s.sharing = true;
    // Counts the header space and albedo data only, as surface data may already be growing behind
    // them.
    s.fileSize = dataStart_ + spillBytes_;
    s.entry = writer_.arrays.front().entry;
    // A copy taken after albedoEnd has shifted the offsets, so the thread needs no access to
    // writer_.
    s.layers = writer_.arrays.front().layers;
    s.materials = materials;
    s.output = output;
    std::shared_future<int> copied = copyDone_;
    earlyThread_ = std::thread([s = std::move(s), copied] {
        const auto start = Clock::now();
        try {
            // The albedo bytes are in the output only after this. A failed copy is rethrown here
            // and reported below. The time printed includes this wait.
            copied.get();
            buildEarlyAlbedoCache(s);
            say("k4texc stream: early albedo cache written in " + general(msBetween(start, Clock::now())) + " ms\n");
        } catch (const std::exception& e) {
            say(std::string("k4texc stream: early albedo cache not written: ") + e.what() + "\n");
        }
    });
}

// Checks the two source files against what was streamed and records their header, time and size in
// the cache entries. The files hold only headers and records here, as the texels came through the
// stream. Call it after all surface layers have been received, because it indexes surfaceFlags up
// to L_.
void StreamRun::readSources() {
    const std::filesystem::path materials = materialsText_;
    std::uint8_t head[16];
    std::uint64_t time = 0, fileSize = 0;
    {
        const ReadHandle m = openForRead(materials);
        readAt(m, 0, head, 16);
        time = fileTimeOf(m);
        fileSize = fileSizeOf(m);
    }
    std::uint32_t w[4];
    std::memcpy(w, head, 16);
    if (!isPgmMagic(head) || w[2] != size_ || w[3] != L_) throw std::runtime_error("stream: materials.bin does not match the layers");
    if (fileSize != 16 + 16ull * w[1]) throw std::runtime_error("stream: materials.bin is not payload-free");
    if (writer_.albedoPlanned) {
        texture_bc::ArrayEntry& e = writer_.arrays.front().entry;
        // Records the size the file would have with its texels, the same sum readMaterialsSource
        // demands. With 10 records, size 512 and 3 layers, the file on disk has 176 bytes and
        // 3145904 are recorded.
        e.sourceSize = 16 + 16ull * w[1] + std::uint64_t(L_) * size_ * size_ * 4;
        e.sourceTime = time;
        std::memcpy(e.sourceHeader, head, 16);
    }
    faceRecords_ = w[1];
    std::vector<CacheArray*> surfaces = surfaceArrays(writer_);
    // Without surface arrays the surface path is not opened, so it may be empty.
    if (surfaces.empty()) return;
    const std::filesystem::path surface = surfaceText_;
    const ReadHandle s = openForRead(surface);
    std::uint8_t sh[16];
    readAt(s, 0, sh, 16);
    const std::uint64_t stime = fileTimeOf(s), ssize = fileSizeOf(s);
    if (ssize != 16 + 16ull * L_) throw std::runtime_error("stream: surface-maps.bin is not payload-free");
    std::uint32_t sw[4];
    std::memcpy(sw, sh, 16);
    if ((std::memcmp(sh, "SFP1", 4) != 0 && std::memcmp(sh, "SFP2", 4) != 0) || sw[1] != size_ || sw[2] != L_)
        throw std::runtime_error("stream: surface-maps.bin does not match the layers");
    std::vector<std::uint8_t> records(16ull * L_);
    readAt(s, 16, records.data(), records.size());
    for (std::uint32_t i = 0; i < L_; ++i) {
        std::uint32_t flags;
        std::memcpy(&flags, records.data() + 16ull * i, 4);
        // The flags sent with each layer steered its encoding, so a different value in the file
        // would describe another layer.
        if (flags != writer_.surfaceFlags[i]) throw std::runtime_error("stream: surface flags differ from surface-maps.bin");
    }
    for (CacheArray* a : surfaces) {
        // Again the size with texels: 3 layers at 512 give 16 + 3 x (1048576 + 16) = 3145792.
        a->entry.sourceSize = 16 + std::uint64_t(L_) * (std::uint64_t(size_) * size_ * 4 + 16);
        a->entry.sourceTime = stime;
        std::memcpy(a->entry.sourceHeader, sh, 16);
    }
}

// Ends the run: it joins the early albedo thread, drains the surface pipeline, confirms the copy,
// then writes the reports, checks the sources and completes the cache. The sources come late
// because their entries must be filled in before finishCache.
void StreamRun::finish() {
    if (!albedoEnded_) throw std::runtime_error("stream: finish before the albedo layer count");
    if (earlyThread_.joinable()) earlyThread_.join();
    if (surfaceCount_ != L_) throw std::runtime_error("stream: surface layer count differs");
    const auto c = Clock::now();
    surfacePipeline_->waitIdle();
    surfacePipeline_->close();
    copyThread_.join();
    // Rethrows a copy failure. A second get is allowed because the future is shared.
    copyDone_.get();
    surfaceStats_.wallMs = msBetween(surfaceStart_, Clock::now());
    say("k4texc stream: albedo copied at " + std::to_string(copyEndMs_) + " ms (own thread; surface writer waited " +
        std::to_string(static_cast<long long>(surfaceWaitMs_)) + " ms)\n");
    say("k4texc stream: finish received at " + std::to_string(msSince(t0_, c)) + " ms, surface encoded at " +
        std::to_string(msSince(t0_, Clock::now())) + " ms\n");
    if (!surfaceArrays(writer_).empty())
        writeSurfaceReport(writer_, surfaceSummaries_, surfaceHashes_, surfaceStats_, L_, size_);
    readSources();
    FinishArgs args;
    args.dataStart = dataStart_;
    args.fileSize = outPos_;
    // Covers the records behind the 16-byte header. faceRecords_ is set by readSources, so this
    // must follow it.
    args.faceCrc = fileRangeCrc32(materialsText_, 16, 16ull * faceRecords_);
    args.layers = L_;
    args.size = size_;
    args.start = t0_;
    args.reusedLayers = reusedLayerCount();
    finishCache(writer_, *out_, args);
}

// Plans the arrays, opens the spill, then handles messages until finish. Failures are exceptions,
// and the destructor clears up after them.
int StreamRun::run() {
    if (size_ != 512 && size_ != 1024 && size_ != 2048) throw std::runtime_error("stream: --size must be 512, 1024 or 2048");
    if (o_.out.empty()) throw std::runtime_error("stream: output path missing");
    MaterialsSource materials;
    // Only the size is known at this point; layer counts, source sizes and times are filled in by
    // albedoEnd and readSources.
    materials.size = size_;
    SurfaceSource surface;
    surface.size = size_;
    buildArrayPlan(writer_, materials, o_.skipSurface ? nullptr : &surface, 0);
    if (!o_.reuse.empty()) {
        // Reuse only saves work, so an index that fails to load is reported and the run continues
        // without it.
        try {
            auto index = std::make_unique<ReuseIndex>();
            if (loadReuseIndex(*index, o_.reuse, size_, o_, writer_.surfaceFormats)) setActiveReuseIndex(std::move(index));
        } catch (const std::exception& e) {
            say(std::string("reuse: ") + e.what() + ", encoding every layer\n");
        }
    }
    spillPath_ = withSuffix(o_.out, ".albedo.partial");
    if (!spill_.open(spillPath_)) throw std::runtime_error("Cannot write " + narrow(spillPath_));
    const std::uint32_t window = std::max<std::uint32_t>(2, 2 * o_.threads);
    albedoStart_ = Clock::now();
    albedoPipeline_ = std::make_unique<LayerPipeline>(o_.threads, window, [this](std::uint32_t, LayerResult& r) { spillAlbedoLayer(r); });
    say("k4texc stream: layers @ " + std::to_string(size_) + ", " + std::to_string(o_.threads) + " threads\n");

    const std::vector<std::uint32_t> formats = writer_.surfaceFormats;
    bool finished = false;
    while (!finished) {
        Header h;
        // Input that ends without a finish message is an error, so a sender that stops halfway
        // does not produce a cache.
        if (!readAll(input_, &h, sizeof h)) throw std::runtime_error("stream: input ended before finish");
        if (std::memcmp(h.magic, "K4SQ", 4) != 0) throw std::runtime_error("stream: bad message");
        if (h.type < 1 || h.type > 7) throw std::runtime_error("stream: unknown message");
        switch (h.type) {
        case kAlbedoLayer:
        case kSurfaceLayer: {
            // Albedo layers are accepted only before albedo end, and surface layers only after it.
            if ((h.type == kAlbedoLayer) != !albedoEnded_) throw std::runtime_error("stream: layer out of phase");
            Texels texels = readLayer();
            if (h.type == kAlbedoLayer) {
                // Numbered on arrival, so a layer's number does not depend on which worker
                // finishes first.
                const std::uint32_t layer = albedoCount_++;
                albedoPipeline_->submit([this, texels, layer] { return encodeAlbedoLayer(*texels, size_, layer, o_); });
            } else {
                if (surfaceCount_ >= L_) throw std::runtime_error("stream: more surface layers than albedo layers");
                const std::uint32_t layer = surfaceCount_++;
                writer_.surfaceFlags.push_back(h.paramA);
                // The task gets its own copy, since surfaceFlags keeps growing in this thread
                // while workers run.
                const std::uint32_t flags = h.paramA;
                surfacePipeline_->submit([this, texels, layer, flags, formats] {
                    return formats.empty() ? unplannedSurface(layer, flags)
                                           : encodeSurfaceLayer(*texels, size_, flags, layer, o_, formats);
                });
            }
            break;
        }
        case kAlbedoCopy: {
            // The source must come earlier in the stream: with 3 layers received, 0 to 2 are
            // valid.
            if (L_ != 0 || albedoEnded_ || h.paramA >= albedoCount_) throw std::runtime_error("stream: bad albedo copy");
            ++albedoCount_;
            const std::uint32_t from = h.paramA;
            // Does no encoding, but goes through the pipeline to keep its place in the order;
            // spillAlbedoLayer fetches the stored bytes.
            albedoPipeline_->submit([from] {
                LayerResult r;
                r.layer = from;
                return r;
            });
            break;
        }
        case kAlbedoEnd: albedoEnd(h.paramA); break;
        case kSurfaceFill: {
            if (!albedoEnded_) throw std::runtime_error("stream: layer out of phase");
            if (surfaceCount_ >= L_) throw std::runtime_error("stream: more surface layers than albedo layers");
            const std::uint32_t layer = surfaceCount_++;
            writer_.surfaceFlags.push_back(h.paramA);
            const std::uint32_t flags = h.paramA, value = h.paramB;
            surfacePipeline_->submit([this, layer, flags, value, formats] {
                if (formats.empty()) return unplannedSurface(layer, flags);
                // A fill carries no texels in the stream. The full layer is built from one value
                // inside the task, so queued fills take little memory.
                const std::vector<std::uint32_t> texels(static_cast<std::size_t>(size_) * size_, value);
                return encodeSurfaceLayer(texels, size_, flags, layer, o_, formats);
            });
            break;
        }
        case kFinish:
            materialsText_ = readText(h.paramA, h.paramB, "stream: truncated finish", "stream: finish text too long", surfaceText_);
            finished = true;
            break;
        case kEarlyAlbedoRequest: {
            std::string materialsPath;
            const std::string output = readText(h.paramA, h.paramB, "stream: truncated early albedo request",
                                                "stream: early albedo request text too long", materialsPath);
            earlyAlbedoRequest(output, materialsPath);
            break;
        }
        default: break;
        }
    }
    finish();
    return 0;
}

}  // namespace

// The run object lives on this stack frame, so threads are joined and the spill removed before the
// caller sees a result or an exception.
int stream(const Options& options, std::uint32_t size, int input) {
    StreamRun run(options, size, input);
    return run.run();
}

}  // namespace texc
