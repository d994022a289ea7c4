// The streamer's set-up and teardown: the checks, the tiled arrays, the mapped cache, the
// units, the packed tails and pinned slices with their base upload, the buffers shared with
// the kernels, and the worker's start.

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "gpu/fence_wait.h"
#include "textures/tiled_streamer.h"

namespace texture_streaming {

namespace {

// Adds the prefix that the header promises, so callers supply only the rest of the sentence.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error("texture streaming: " + text); }
void check(sgpu::HRESULT hr, const char* step) {
    if (sgpu::failed(hr)) fail(step);
}

// Rounds up to a multiple of 512, so mips placed one after another in the ring all start aligned:
// 1 gives 512, 512 stays, 513 gives 1024.
std::uint64_t align512(std::uint64_t x) { return (x + 511) & ~std::uint64_t(511); }

// One clock for the whole process, built on first use. An empty function means that the steady
// clock is read instead.
std::function<double()>& clock() {
    static std::function<double()> nowMs;
    return nowMs;
}

// The set-up's command list, allocator and fence, used only inside the constructor.
struct BaseUpload {
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    sgpu::Ref<sgpu::CommandList> list;
    sgpu::Ref<sgpu::Fence> fence;
    sgpu::Ref<sgpu::Event> event;
    // `value` is the last fence value signalled; `offset` is the next free byte of the ring and
    // returns to 0 after each submission.
    std::uint64_t value = 0, offset = 0;
};
// Lets recordBaseUploads and uploadBase reach the constructor's local BaseUpload. It is set only
// while the constructor's try block runs, and being per thread it keeps streamers built on
// different threads apart.
thread_local BaseUpload* base = nullptr;

}  // namespace

// The room one mip takes in an upload buffer. One row with a pitch of 256 takes 512 bytes; 256
// rows with a pitch of 2048 take exactly 524288.
std::uint64_t StreamArray::mipBytes(std::uint32_t mip) const {
    return align512(std::uint64_t(rowsOfMip[mip]) * footprints[mip].footprint.rowPitch);
}

// Affects every streamer in the process. Each one takes its start time from the clock at
// construction, so a clock set later would be measured against an origin from the former one.
void TiledStreamer::setClock(std::function<double()> nowMs) { clock() = std::move(nowMs); }

double TiledStreamer::msSinceStart() const {
    const double now = clock() ? clock()()
                               : std::chrono::duration<double, std::milli>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
    return now - startMs_;
}

// The order is fixed by what each step reads: arrays need the cache tables, units need the arrays,
// the ring's size needs the units, and the base upload needs the ring and the mapped file. If a
// step throws, the destructor does not run, but members already built release what they own.
TiledStreamer::TiledStreamer(sgpu::Device* device, sgpu::CommandQueue* queue, const StreamerOptions& options,
                             std::uint64_t vramBytes)
    : device_(device), queue_(sgpu::Ref<sgpu::CommandQueue>::share(queue)), vramBytes_(vramBytes) {
    // msSinceStart subtracts startMs_, so it must be 0 for the next call to return the plain clock
    // reading.
    startMs_ = 0;
    startMs_ = msSinceStart();
    const texture_bc::CacheFile* cache = options.cache.get();
    // A missing cache, a negative index and an index past the table all end here, before the index
    // is used.
    if (!cache || options.albedoArray < 0 || static_cast<std::size_t>(options.albedoArray) >= cache->arrays.size())
        fail("no albedo array");
    cache_ = *cache;
    slotCount_ = std::max<std::uint32_t>(options.headerRecords, 1);
    finestMip_ = options.albedoMipSkip;
    albedoFormat_ = options.albedoFormat;
    pinnedSlices_ = options.layerBytes;

    sgpu::FeatureDataOptions features;
    if (!device_) fail("feature query");
    check(device_->checkFeatureSupport(sgpu::Feature::Options, &features, sizeof features), "feature query");
    if (features.tiledResourcesTier < sgpu::TiledResourcesTier::Tier2) fail("tiled resources tier 2 required");

    // The cast gives null both when there is no donor and when the donor is another kind of
    // Streamer; either way fresh arrays are created.
    const auto* donor = dynamic_cast<const TiledStreamer*>(options.donor.get());
    if (donor && adoptFrom(donor, options)) {
        // The albedo resources and heaps are shared with the donor by reference, while the free
        // lists and counters are copied and continue here. This spares the albedo textures a
        // second upload. Only the cache index is replaced, because it must refer to the new cache.
        arrays_.push_back(donor->arrays_[0]);
        arrays_[0].cacheArray = options.albedoArray;
        pool_.heaps = donor->pool_.heaps;
        pool_.freeLists = donor->pool_.freeLists;
        usedTiles_ = donor->usedTiles_;
        packedTiles_ = donor->packedTiles_;
        peakTiles_ = donor->peakTiles_;
        adopted_ = true;
    } else {
        // Cleared so that setUpUnits does not copy mips and tiles from a donor that was not
        // adopted.
        donor = nullptr;
        std::vector<std::uint32_t> layers(cache_.arrays[static_cast<std::size_t>(options.albedoArray)].layerCount);
        // Albedo slices follow the cache one to one: slice i shows layer i.
        for (std::uint32_t i = 0; i < layers.size(); ++i) layers[i] = i;
        createArray(options.albedoArray, options.albedoFormat, true, layers);
    }
    // The surface arrays come as a pair over the same layer list, so slice i of both belongs to
    // one texture. If either array or the list is missing, neither is created and both indices
    // stay -1.
    if (options.surfaceArray >= 0 && options.roughnessArray >= 0 && !options.compactedLayers.empty()) {
        const std::uint32_t width = cache_.arrays[static_cast<std::size_t>(options.albedoArray)].size;
        // A surface unit uses one mip number for both arrays, which works only if mip m has the
        // same size in each.
        if (static_cast<std::size_t>(options.surfaceArray) >= cache_.arrays.size() ||
            static_cast<std::size_t>(options.roughnessArray) >= cache_.arrays.size() ||
            cache_.arrays[static_cast<std::size_t>(options.surfaceArray)].size != width ||
            cache_.arrays[static_cast<std::size_t>(options.roughnessArray)].size != width)
            fail("surface arrays differ in size");
        // Taken before createArray appends, so it is the index the new array will get.
        surfaceA_ = static_cast<int>(arrays_.size());
        createArray(options.surfaceArray, texture_bc::kFormatBc5, false, options.compactedLayers);
        surfaceB_ = static_cast<int>(arrays_.size());
        createArray(options.roughnessArray, texture_bc::kFormatBc4, false, options.compactedLayers);
    }
    mapCache();
    setUpUnits(donor);

    // The ring: twice the largest unit's missing standard mips, at least 256 MiB.
    std::uint64_t largest = 0;
    for (const StreamUnit& u : units_) {
        if (adopted_ && u.kind == 0) continue;
        std::uint64_t bytes = 0;
        // For a unit without adopted content residentMip is still its full standard count, so this
        // adds up all its standard mips. The test against the array's own count leaves out mips
        // that lie in that array's packed tail.
        for (std::uint32_t m = 0; m < u.residentMip; ++m)
            for (int a : arraysOf(u))
                if (m < arrays_[static_cast<std::size_t>(a)].standardMips) bytes += arrays_[static_cast<std::size_t>(a)].mipBytes(m);
        largest = std::max(largest, bytes);
    }
    // Rounded up to whole 64 KiB steps: a largest unit of 200 MiB gives a ring of 400 MiB, one of
    // 100 MiB gets the minimum of 256 MiB.
    ringSize_ = (std::max<std::uint64_t>(2 * largest, 256ull << 20) + kTileBytes - 1) / kTileBytes * kTileBytes;
    ring_ = createStreamBuffer(ringSize_, sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead, false);
    void* ringAddress = nullptr;
    check(ring_->map(0, nullptr, &ringAddress), "ring map");
    ringAddress_ = static_cast<std::uint8_t*>(ringAddress);

    BaseUpload upload;
    check(device_->createCommandAllocator(sgpu::CommandListType::Direct, upload.allocator.put()), "allocator");
    check(device_->createCommandList(0, sgpu::CommandListType::Direct, upload.allocator.get(), nullptr, upload.list.put()),
          "command list");
    check(device_->createFence(0, sgpu::FenceFlags::None, upload.fence.put()), "fence");
    upload.event = sgpu::Event::create();
    base = &upload;
    try {
        // Must come before the table is copied below: pinning changes what units hold, and
        // writeNibble is called for each unit in here.
        recordBaseUploads(donor);

        std::vector<sgpu::ResourceBarrier> barriers;
        // An adopted albedo array, at index 0, is left out because it was not created here and is
        // not in the copy-destination state these transitions start from.
        for (std::size_t a = adopted_ ? 1 : 0; a < arrays_.size(); ++a)
            for (const auto& r : arrays_[a].resources)
                barriers.push_back(sgpu::ResourceBarrier::transition(r.get(), sgpu::ResourceStates::CopyDest,
                                                                     sgpu::ResourceStates::NonPixelShaderResource));
        // Each slot has one 4-byte residency word and 8 bytes of feedback, so 1000 slots take 4000
        // and 8000 bytes.
        const std::uint64_t tableBytes = std::uint64_t(slotCount_) * 4, feedbackBytes = std::uint64_t(slotCount_) * 8;
        residency_ = createStreamBuffer(tableBytes, sgpu::HeapType::Default, sgpu::ResourceStates::CopyDest, false);
        residencyUpload_ = createStreamBuffer(tableBytes, sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead, false);
        feedback_ = createStreamBuffer(feedbackBytes, sgpu::HeapType::Default, sgpu::ResourceStates::CopyDest, true);
        feedbackReset_ = createStreamBuffer(feedbackBytes, sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead, false);
        feedbackReadback_ = createStreamBuffer(feedbackBytes, sgpu::HeapType::Readback, sgpu::ResourceStates::CopyDest, false);
        void* p = nullptr;
        check(feedbackReset_->map(0, nullptr, &p), "feedback reset map");
        // Every feedback entry starts with all bits set; the copy recorded below brings that
        // pattern into the GPU buffer.
        std::memset(p, 0xFF, feedbackBytes);
        feedbackReset_->unmap(0, nullptr);
        check(residencyUpload_->map(0, nullptr, &p), "residency map");
        std::memcpy(p, table_.data(), tableBytes);
        residencyUpload_->unmap(0, nullptr);
        upload.list->copyBufferRegion(feedback_.get(), 0, feedbackReset_.get(), 0, feedbackBytes);
        upload.list->copyBufferRegion(residency_.get(), 0, residencyUpload_.get(), 0, tableBytes);
        barriers.push_back(sgpu::ResourceBarrier::transition(feedback_.get(), sgpu::ResourceStates::CopyDest,
                                                             sgpu::ResourceStates::UnorderedAccess));
        barriers.push_back(sgpu::ResourceBarrier::transition(residency_.get(), sgpu::ResourceStates::CopyDest,
                                                             sgpu::ResourceStates::NonPixelShaderResource));
        // Recorded after all copies, since a resource must remain a copy destination until its
        // last copy.
        upload.list->resourceBarrier(static_cast<std::uint32_t>(barriers.size()), barriers.data());
        // Submits what is still recorded and waits for it, so the base content is on the GPU
        // before the worker starts and before `upload` is destroyed.
        uploadBase();
    } catch (...) {
        // `upload` disappears as the exception leaves the constructor, so the pointer to it must
        // not survive.
        base = nullptr;
        throw;
    }
    base = nullptr;
    // The GPU buffer was just filled from table_, so there is no change left to upload.
    tableDirty_ = false;
    setupMs_ = msSinceStart();

    // Started only now because the loop works on the members set up above. It captures `this`,
    // which stays valid because the destructor joins the thread.
    worker_ = std::thread([this] { workerLoop(); });
    log_stream::writeLine("TEXTURE STREAMING on " + logStats());
}

TiledStreamer::~TiledStreamer() {
    {
        // Setting the flag under the mutex keeps a worker that tests it under the same mutex from
        // missing the wake-up between its test and its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    workReady_.notify_all();
    ringFreed_.notify_all();
    // The worker must have ended before the ring it can write to is unmapped and the members it
    // uses are destroyed.
    if (worker_.joinable()) worker_.join();
    if (ring_ && ringAddress_) ring_->unmap(0, nullptr);
}

TiledStreamer::FileView::~FileView() {
    // `bytes` is null if the constructor failed before the file was mapped; there is nothing to
    // unmap then.
    if (bytes) ::munmap(const_cast<std::uint8_t*>(bytes), size);
}

// Appends one array with its reserved resources, tiling and upload layout, but with no tiles
// mapped. Slice i takes its content from cache layer layers[i]. The array joins arrays_ only at
// the end, so a failed check leaves that vector unchanged.
void TiledStreamer::createArray(int cacheArray, std::uint32_t format, bool srgb, const std::vector<std::uint32_t>& layers) {
    StreamArray a;
    a.format = format;
    switch (format) {
    // With `srgb` the resource and its view get different numbers: 71 becomes 70 for the resource
    // and 72 for the view. Without it both stay 71.
    case 71: a.resourceFormat = srgb ? 70 : 71, a.viewFormat = srgb ? 72 : 71; break;
    case 77: a.resourceFormat = srgb ? 76 : 77, a.viewFormat = srgb ? 78 : 77; break;
    // This format and the next ignore `srgb`.
    case 80: a.resourceFormat = a.viewFormat = 80; break;
    case 83: a.resourceFormat = a.viewFormat = 83; break;
    default: fail("unsupported format");
    }
    if (layers.empty() || layers.size() > texture_bc::kMaxLayers) fail("invalid slice count");
    const texture_bc::ArrayEntry& entry = cache_.arrays[static_cast<std::size_t>(cacheArray)];
    // The layer list can come from the options, so each number is checked against the cache's
    // table before it is stored.
    for (std::uint32_t l : layers)
        if (l >= cache_.layers[static_cast<std::size_t>(cacheArray)].size()) fail("invalid slice count");
    a.sliceCount = static_cast<std::uint32_t>(layers.size());
    a.width = entry.size;
    a.mipCount = entry.mipCount;
    a.cacheArray = cacheArray;
    a.layers = layers;
    // 5000 slices, for example, become resources of 2048, 2048 and 904 slices.
    for (std::uint32_t first = 0; first < a.sliceCount; first += kSlicesPerResource) {
        const std::uint32_t slices = std::min(kSlicesPerResource, a.sliceCount - first);
        sgpu::ResourceDesc desc = sgpu::ResourceDesc::texture2D(static_cast<sgpu::Format>(a.resourceFormat), a.width, a.width,
                                                                static_cast<std::uint16_t>(slices),
                                                                static_cast<std::uint16_t>(a.mipCount));
        // A reserved texture needs a layout made of 64 KiB tiles.
        desc.layout = sgpu::TextureLayout::UndefinedSwizzle64KB;
        sgpu::Ref<sgpu::Resource> r;
        // This reserves address space only; memory arrives when pool tiles are bound. The first
        // use is the base upload, hence the copy-destination state.
        check(device_->createReservedResource(desc, sgpu::ResourceStates::CopyDest, nullptr, r.put()), "reserved texture array");
        r->setName("texture streaming array");
        a.resources.push_back(r);
    }
    a.firstResource = a.resources[0];

    std::uint32_t total = 0, count = a.mipCount;
    sgpu::PackedMipInfo packed;
    sgpu::TileShape shape;
    std::vector<sgpu::SubresourceTiling> tilings(a.mipCount);
    // Asks only for the mips of slice 0, whose tiling stands for all slices. `count` goes in as
    // the room in `tilings` and comes back as the number of entries written.
    device_->getResourceTiling(a.firstResource.get(), &total, &packed, &shape, &count, 0, tilings.data());
    a.standardMips = packed.numStandardMips;
    a.packedTiles = packed.numTilesForPackedMips;
    // Standard and packed mips must add up to the whole chain, a packed tail must have tiles to
    // bind, and every standard mip needs a tiling entry, or the loop below would read entries that
    // were not filled.
    if (std::uint32_t(packed.numStandardMips) + packed.numPackedMips != a.mipCount ||
        (packed.numPackedMips > 0 && a.packedTiles == 0) || count < a.standardMips)
        fail("unexpected tiling");
    for (std::uint32_t m = 0; m < a.standardMips; ++m) {
        // A mip 4 tiles wide, 4 high and 1 deep counts 16 tiles.
        a.tilesOfMip.push_back(tilings[m].widthInTiles * tilings[m].heightInTiles * tilings[m].depthInTiles);
        a.widthInTilesOfMip.push_back(tilings[m].widthInTiles);
    }
    a.footprints.resize(a.mipCount);
    a.rowsOfMip.resize(a.mipCount);
    a.rowBytesOfMip.resize(a.mipCount);
    std::uint64_t bytes = 0;
    // The layouts are computed as if slice 0 started at offset 0 of a buffer. The upload keeps
    // their row pitch but puts in its own ring offset.
    device_->getCopyableFootprints(a.firstResource->getDesc(), 0, a.mipCount, 0, a.footprints.data(), a.rowsOfMip.data(),
                                   a.rowBytesOfMip.data(), &bytes);
    for (std::uint32_t m = a.standardMips; m < a.mipCount; ++m) a.packedBytes += a.mipBytes(m);
    arrays_.push_back(std::move(a));
}

sgpu::Ref<sgpu::Resource> TiledStreamer::createStreamBuffer(std::uint64_t size, sgpu::HeapType heap,
                                                            sgpu::ResourceStates state, bool unorderedAccess) {
    sgpu::HeapProperties properties;
    properties.type = heap;
    const sgpu::ResourceDesc desc = sgpu::ResourceDesc::buffer(
        std::max<std::uint64_t>(size, 256), unorderedAccess ? sgpu::ResourceFlags::AllowUnorderedAccess : sgpu::ResourceFlags::None);
    sgpu::Ref<sgpu::Resource> r;
    check(device_->createCommittedResource(properties, sgpu::HeapFlags::None, desc, state, nullptr, r.put()), "buffer allocation");
    r->setName("texture streaming buffer");
    return r;
}

// Maps the whole file read-only, then compares the header, the array entries and the layer tables
// byte for byte with the copies in cache_.
void TiledStreamer::mapCache() {
    // The cache is opened again by path: whatever lies there now must be the file the loader
    // read, or its offsets would be read from another file.
    texture_bc::FileHandle file;
    try {
        file = texture_bc::openForRead(cache_.path);
    } catch (const std::exception&) {
        fail("cannot open " + cache_.path.string());
    }
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) fail("cannot map the cache");
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Tested before mapping, so the header comparison below stays within the mapped range.
    if (size != cache_.header.fileSize || size < texture_bc::kHeaderBytes) fail("cache changed");
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
    if (view == MAP_FAILED) fail("cannot map a view of the cache");
    // file_ takes the mapping over at once, so a later failure still unmaps it. The mapping does
    // not depend on the descriptor staying open.
    file_.bytes = static_cast<const std::uint8_t*>(view);
    file_.size = size;
    const std::uint8_t* bytes = file_.bytes;
    bool same = std::memcmp(bytes, &cache_.header, texture_bc::kHeaderBytes) == 0;
    for (std::size_t a = 0; same && a < cache_.arrays.size(); ++a) {
        const std::uint64_t at = texture_bc::kHeaderBytes + a * texture_bc::kArrayEntryBytes;
        // The bounds test stands before memcmp, so an entry beyond the end of the file counts as a
        // change and is not read. The layer tables below are handled the same way, and an empty
        // one matches without a comparison.
        same = at + texture_bc::kArrayEntryBytes <= size &&
               std::memcmp(bytes + at, &cache_.arrays[a], texture_bc::kArrayEntryBytes) == 0;
        const std::uint64_t table = cache_.arrays[a].layerTableOffset;
        const std::uint64_t length = cache_.layers[a].size() * std::uint64_t(texture_bc::kLayerEntryBytes);
        same = same && table + length <= size && (length == 0 || std::memcmp(bytes + table, cache_.layers[a].data(), length) == 0);
    }
    if (!same) fail("cache changed");
}

// Creates one unit per albedo slice, then one per surface slice, and fills the maps from slot to
// unit. A unit whose slot lies beyond slotCount_ still exists but cannot be found by slot.
void TiledStreamer::setUpUnits(const TiledStreamer* donor) {
    albedoUnitOfSlot_.assign(slotCount_, -1);
    surfaceUnitOfSlot_.assign(slotCount_, -1);
    const StreamArray& albedo = arrays_[0];
    for (std::uint32_t i = 0; i < albedo.sliceCount; ++i) {
        StreamUnit u;
        u.kind = 0;
        u.slice = i;
        u.slot = i + 1;
        u.residentMip = static_cast<std::uint8_t>(albedo.standardMips);
        u.mipTiles.resize(albedo.standardMips);
        u.pinned = i < pinnedSlices_.size() && pinnedSlices_[i] != 0;
        if (donor) {
            // Unit i is albedo slice i in the donor as well. Its mips, tiles and pin are taken
            // over as they are, and the pin replaces the one read from pinnedSlices_.
            const StreamUnit& d = donor->units_[i];
            u.residentMip = d.residentMip;
            u.mipTiles = d.mipTiles;
            u.packedTileList = d.packedTileList;
            u.pinned = d.pinned;
        }
        if (u.slot < slotCount_) albedoUnitOfSlot_[u.slot] = static_cast<int>(units_.size());
        units_.push_back(std::move(u));
    }
    if (surfaceA_ >= 0) {
        const StreamArray& a = arrays_[static_cast<std::size_t>(surfaceA_)];
        const StreamArray& b = arrays_[static_cast<std::size_t>(surfaceB_)];
        // The two arrays can have different numbers of standard mips, so the unit's tile lists
        // must cover the longer run.
        const std::uint32_t standard = std::max(a.standardMips, b.standardMips);
        for (std::uint32_t i = 0; i < a.sliceCount; ++i) {
            StreamUnit u;
            u.kind = 1;
            u.slice = i;
            // Follows the cache layer, not the slice: with layers {4, 9}, slice 1 gets slot 10 and
            // so shares it with the albedo of layer 9.
            u.slot = a.layers[i] + 1;
            u.residentMip = static_cast<std::uint8_t>(standard);
            u.mipTiles.resize(standard);
            if (u.slot < slotCount_) surfaceUnitOfSlot_[u.slot] = static_cast<int>(units_.size());
            units_.push_back(std::move(u));
        }
    }
    jobOfUnit_.assign(units_.size(), nullptr);
    table_.assign(slotCount_, 0);
}

// Gives every unit its base content: it maps the packed tail, tries to map all mips of a pinned
// unit, and records the copies from the cache through the ring into the texture. Submitting is
// left to uploadBase, which runs here when the ring is full and once more from the constructor.
void TiledStreamer::recordBaseUploads(const TiledStreamer* donor) {
    (void)donor;
    for (StreamUnit& u : units_) {
        // An adopted albedo texture already has its tiles and content; only the pin count and the
        // new residency table have to learn of it.
        if (adopted_ && u.kind == 0) {
            if (u.pinned) ++pinnedCount_;
            writeNibble(u);
            continue;
        }
        const std::vector<int> unitArrays = arraysOf(u);
        for (int ai : unitArrays) {
            const StreamArray& a = arrays_[static_cast<std::size_t>(ai)];
            if (a.packedTiles == 0) continue;
            TileList tiles;
            // A packed tail is the texture's only guaranteed content: without it the streamer
            // cannot stand behind the residency it advertises, so the whole arrays take over.
            if (!mapTiles(a.packedTiles, true, tiles)) fail("packed tail tiles");
            sgpu::Resource* r = a.resourceOf(u.slice);
            const std::uint32_t sub = a.localSubresource(u.slice, a.standardMips);
            // The mapping goes to the same queue as the copies and ahead of them, so the tiles are
            // in place when the copies run.
            texture_tiles::bindPackedTiles(queue_.get(), r, sub, tiles, pool_);
            u.packedTileList.insert(u.packedTileList.end(), tiles.begin(), tiles.end());
            packedTiles_ += a.packedTiles;
        }
        if (u.pinned) {
            // Finest mapped mip first from the coarse end: a mip whose tiles cannot be had
            // stays unmapped, and the unit then streams like any other.
            while (u.residentMip > 0 && mapUnitMip(u, u.residentMip - 1u)) --u.residentMip;
            // A unit that got only part of its mips keeps them but loses the pin, so pinnedCount_
            // counts complete textures only.
            if (u.residentMip == 0) ++pinnedCount_;
            else u.pinned = false;
        }
        for (int ai : unitArrays) {
            const StreamArray& a = arrays_[static_cast<std::size_t>(ai)];
            // Mips the unit holds: the packed tail, and every standard mip from residentMip.
            for (std::uint32_t m = std::min<std::uint32_t>(u.residentMip, a.standardMips); m < a.mipCount; ++m) {
                // The start is limited by the array's own standard count: if a surface unit starts
                // at mip 9 and this array has 8 standard mips, copying begins at mip 8, the first
                // of its packed tail.
                const std::uint64_t size = a.mipBytes(m);
                // Submits first when this mip no longer fits. uploadBase waits for the GPU and
                // returns the offset to 0, so no bytes are overwritten before their copy has run.
                if (base->offset + size > ringSize_) uploadBase();
                copyMipRows(a, u.slice, m, ringAddress_ + base->offset);
                sgpu::TextureCopyLocation dst, src;
                dst.resource = a.resourceOf(u.slice);
                dst.subresourceIndex = a.localSubresource(u.slice, m);
                src.resource = ring_.get();
                src.type = sgpu::TextureCopyType::PlacedFootprint;
                src.placedFootprint = a.footprints[m];
                // The stored footprint counts from offset 0 of slice 0, so it is moved to where
                // the rows were just written.
                src.placedFootprint.offset = base->offset;
                base->list->copyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
                base->offset += size;
            }
        }
        writeNibble(u);
    }
}

// Submits the recorded copies, blocks until the GPU has run them and reopens the list for more. It
// may be called only while `base` is set.
void TiledStreamer::uploadBase() {
    BaseUpload& b = *base;
    check(b.list->close(), "close");
    sgpu::CommandList* lists[] = {b.list.get()};
    queue_->executeCommandLists(1, lists);
    // The value rises with each submission, so the signal of an earlier one cannot end this wait.
    check(queue_->signal(b.fence.get(), ++b.value), "signal");
    check(b.fence->setEventOnCompletion(b.value, b.event.get()), "fence event");
    gpu::waitForFence(device_, b.fence.get(), b.value, b.event.get(), "Texture streaming base upload", 0);
    // Commands must have finished before their allocator is reset, and the ring may be refilled
    // from 0 only then, so both steps follow the wait.
    check(b.allocator->reset(), "allocator reset");
    check(b.list->reset(b.allocator.get(), nullptr), "list reset");
    b.offset = 0;
}

}  // namespace texture_streaming
