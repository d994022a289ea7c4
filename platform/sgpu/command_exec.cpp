// Execution of recorded lists on a queue's executor thread: residency and hang
// checks, breadcrumbs, copies and barriers.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/sgpu/commands.h"
#include "platform/sgpu/texel.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace sgpu {

namespace {

// Formats a state mask for messages as hexadecimal, so a value of 2048 prints as "0x800". The
// buffer holds the longest result with room to spare: two characters of prefix, eight digits and
// the terminator.
std::string stateText(ResourceStates s) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(s));
    return buf;
}

// Fills the device's removal data with the address of the touched resource and the names of
// allocations tied to it. Without removal data there is nowhere to record the fault, so it does
// nothing.
void recordPageFault(Device& device, Resource& r) {
    RemovedData* dred = device.removedData();
    if (!dred) return;
    PageFault fault;
    fault.address = reinterpret_cast<std::uintptr_t>(r.data());
    fault.existing.push_back({DredAllocationType::Resource, r.name()});
    // A freed allocation counts when its half-open range [begin, begin + size) holds the address:
    // one that began at 0x1000 with size 0x100 matches 0x10ff but not 0x1100. Several can match,
    // since memory may be reused more than once.
    for (const FreedAllocation& f : device.recentlyFreed())
        if (fault.address >= f.begin && fault.address < f.begin + f.size) fault.recentlyFreed.push_back({f.type, f.name});
    dred->setPageFault(std::move(fault));
}

// Whether a dispatch comes next after command `end - 1`, with only barriers between.
bool dispatchFollows(const Recording& rec, std::size_t end) {
    // The history is read by command index, so entry k describes command k. Both lengths bound the
    // loop, and a list that ends in barriers gives false.
    const std::vector<BreadcrumbOp>& ops = rec.breadcrumbs->history;
    for (std::size_t k = end; k < rec.commands.size() && k < ops.size(); ++k) {
        if (ops[k] == BreadcrumbOp::Dispatch) return true;
        if (ops[k] != BreadcrumbOp::ResourceBarrier) return false;
    }
    return false;
}

} // namespace

// Runs one recorded list from start to end on the calling thread. Faults and injected hangs are
// settled before the first command. After that, neighbouring commands that may run together are
// gathered into runs and the others are called one by one. The function returns nothing: a failure
// shows only as device removal and messages.
void executeRecording(Device& device, CommandQueue& queue, Recording& rec) {
    // A list that touches evicted memory faults the device, as a real one would.
    for (Resource* r : rec.resources)
        if (!r->resident()) {
            // The fault is recorded before the device is removed, so the data is already there
            // when the removal becomes visible. This return comes before the list is counted, so
            // such a list does not advance `listsExecuted`.
            recordPageFault(device, *r);
            device.message(MessageCategory::Execution, MessageSeverity::Corruption, message_id::kEvictedResource,
                           "list '" + rec.breadcrumbs->commandListName + "' used evicted resource '" + r->name() + "'");
            device.removeDevice(hr::DeviceHung, "a command list used the evicted resource '" + r->name() + "'");
            return;
        }
    FaultInjection& faults = device.faults();
    // The count is raised first, so lists are numbered from 1 and a `hangAtList` of 0 can mean
    // that no list hangs.
    std::uint64_t number = ++faults.listsExecuted;
    // The exchange takes the one-shot request and resets it in one step, so two queues running
    // lists at once cannot both hang on the same request.
    bool hang = faults.hangNextList.exchange(false) || (faults.hangAtList && number == faults.hangAtList);
    if (hang) {
        // The list never finishes; the watchdog of the device removes it after its time-out.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(device.faults().hangTimeoutMs.load());
        // The wait also ends as soon as the device is removed for another reason, so an executor
        // thread is not held for the full time-out on a device that is already gone.
        while (std::chrono::steady_clock::now() < until && succeeded(device.getDeviceRemovedReason()))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        device.removeDevice(hr::DeviceHung, "list '" + rec.breadcrumbs->commandListName + "' did not finish in time");
        return;
    }
    ExecContext cx{&device, &queue, &rec, 0, 0, {}};
    for (std::size_t i = 0; i < rec.commands.size(); ++i) {
        // Removal is looked at between commands or runs, not inside them. `lastCompleted` then
        // keeps its last value, which tells how far the list got.
        if (failed(device.getDeviceRemovedReason())) return;
        cx.index = i;
        // `builds`, `accelCopies` and `overlaps` are indexed by command and hold a job only where
        // the command is of that kind. They may be shorter than `commands`, hence the bounds test
        // before each access.
        if (i < rec.builds.size() && rec.builds[i]) {
            // A run of builds between two other commands: independent ones run together.
            std::vector<const commands::BuildJob*> run;
            std::size_t end = i;
            while (end < rec.commands.size() && end < rec.builds.size() && rec.builds[end]) run.push_back(rec.builds[end++].get());
            commands::runBuilds(cx, run);
            // The breadcrumb is a count of finished commands, not the index of the last one: a run
            // over commands 4 to 6 stores 7. Release order lets a thread that loads it with
            // acquire order also see what those commands wrote.
            rec.breadcrumbs->lastCompleted.store(static_cast<std::uint32_t>(end), std::memory_order_release);
            // The loop's own increment then moves on to `end`, the first command behind the run.
            i = end - 1;
            continue;
        }
        if (i < rec.accelCopies.size() && rec.accelCopies[i]) {
            // Likewise a run of acceleration-structure copies.
            std::vector<const commands::AccelCopyJob*> run;
            std::size_t end = i;
            while (end < rec.commands.size() && end < rec.accelCopies.size() && rec.accelCopies[end])
                run.push_back(rec.accelCopies[end++].get());
            // Builds right behind the copies, with no barrier between, may run with them.
            std::vector<const commands::BuildJob*> builds;
            // `end` carries on from the copies, so both runs count as one step. With copies at 4
            // and 5 and builds at 6 and 7, `end` becomes 8 and the breadcrumb jumps from 4 to 8.
            // The reverse order is not joined: builds before copies are taken by the branch above
            // and finish first.
            while (end < rec.commands.size() && end < rec.builds.size() && rec.builds[end])
                builds.push_back(rec.builds[end++].get());
            if (builds.empty()) commands::runAccelCopies(cx, run);
            else commands::runAccelCopiesAndBuilds(cx, run, builds);
            rec.breadcrumbs->lastCompleted.store(static_cast<std::uint32_t>(end), std::memory_order_release);
            i = end - 1;
            continue;
        }
        // A wave needs at least two neighbouring jobs. A single dispatch that could overlap falls
        // through to the plain call below.
        if (i + 1 < rec.overlaps.size() && rec.overlaps[i] && rec.overlaps[i + 1] && i + 1 < rec.commands.size()) {
            // Dispatches that may overlap, with no barrier between them: one wave.
            std::vector<const commands::DispatchJob*> run;
            std::size_t end = i;
            while (end < rec.commands.size() && end < rec.overlaps.size() && rec.overlaps[end])
                run.push_back(rec.overlaps[end++].get());
            cx.dispatchFollows = dispatchFollows(rec, end);
            commands::runDispatches(cx, run);
            rec.breadcrumbs->lastCompleted.store(static_cast<std::uint32_t>(end), std::memory_order_release);
            i = end - 1;
            continue;
        }
        // True only when this command is itself a dispatch and another comes after it with nothing
        // but barriers between. For other kinds of command the flag is cleared, so a value left by
        // an earlier dispatch does not linger.
        cx.dispatchFollows = i < rec.breadcrumbs->history.size() && rec.breadcrumbs->history[i] == BreadcrumbOp::Dispatch &&
                             dispatchFollows(rec, i + 1);
        rec.commands[i](cx);
        rec.breadcrumbs->lastCompleted.store(static_cast<std::uint32_t>(i + 1), std::memory_order_release);
    }
    // The list that reaches the count still runs to its end before the device goes: with
    // `removeAfterLists` at 3, the third list completes first. Zero turns this off. The claim is
    // made last in the condition, so a list below the count, or a run without `removeOnce`, never
    // asks for it.
    if (faults.removeAfterLists && number >= faults.removeAfterLists &&
        (!faults.removeOnce || claimOnceOnlyRemoval()))
        device.removeDevice(faults.removeReason, "removed after " + std::to_string(number) + " command lists, as injected");
}

namespace commands {

// Nanoseconds on the steady clock, which does not go backwards. Its starting point is arbitrary,
// so only differences between two readings mean anything, not the wall-clock time.
std::uint64_t timestampNow() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Decides whether a tracked state permits an access, without changing the state.
static bool stateAllows(const Resource& r, ResourceStates needed) {
    if (r.heapType() != HeapType::Default) return true; // upload and readback heaps keep their one state
    ResourceStates s = r.state();
    // From the common state, buffers (to anything) and textures (to copy and read states)
    // are promoted implicitly.
    if (s == ResourceStates::Common) return true;
    // One shared bit is enough, so a resource in several read states at once passes when the copy
    // source state is among them.
    return any(s & needed);
}

// Only reports: it returns nothing and leaves the states alone, so the copy is not held back by a
// wrong state. The two sides are tested separately, and one copy can give two messages.
void checkCopyStates(ExecContext& cx, Resource* dest, Resource* source) {
    if (!stateAllows(*dest, ResourceStates::CopyDest))
        cx.device->message(MessageCategory::Execution, MessageSeverity::Error, message_id::kResourceState,
                           "copy into '" + dest->name() + "' in state " + stateText(dest->state()) +
                               " (copy destination state expected)");
    if (!stateAllows(*source, ResourceStates::CopySource))
        cx.device->message(MessageCategory::Execution, MessageSeverity::Error, message_id::kResourceState,
                           "copy from '" + source->name() + "' in state " + stateText(source->state()) +
                               " (copy source state expected)");
}

// Copies a byte range between two resources, either of which may be reserved. The offsets and
// length are not checked here, so the caller must keep both ranges inside their resources.
void copyBytes(Resource& dest, std::uint64_t destOffset, Resource& source, std::uint64_t sourceOffset,
               std::uint64_t bytes) {
    // Without a reserved side both ranges are contiguous memory, and plain pointers will do.
    if (!dest.reserved() && !source.reserved()) {
        std::uint8_t* d = dest.data() + destOffset;
        const std::uint8_t* s = source.data() + sourceOffset;
        // Large copies between ranges that do not overlap go in pieces over the worker
        // threads: the first writes into fresh resource memory cost more than the copy.
        constexpr std::uint64_t kPiece = 1 << 20;
        // Pieces may run in any order, so a range that overlaps its source could be overwritten
        // before it is read. Such copies, and those under 4 MiB, take the single `memmove` below,
        // which handles overlap.
        if (bytes >= 4 * kPiece && (d + bytes <= s || s + bytes <= d)) {
            tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, (bytes + kPiece - 1) / kPiece),
                              [&](const tbb::blocked_range<std::uint64_t>& r) {
                                  const std::uint64_t begin = r.begin() * kPiece;
                                  // The last piece is cut to the real length: 4.5 MiB makes five
                                  // pieces, the fifth only 512 KiB.
                                  const std::uint64_t end = std::min(bytes, r.end() * kPiece);
                                  std::memcpy(d + begin, s + begin, end - begin);
                              });
            return;
        }
        std::memmove(d, s, bytes);
        return;
    }
    // Through the page tables, a tile at a time: unmapped tiles read zero and drop writes.
    while (bytes > 0) {
        // A chunk stops at whichever tile edge comes first, on either side, since the next tile
        // may lie elsewhere or be unmapped. With 100 bytes left in the destination tile and 300 in
        // the source tile, the chunk is 100, and the next one starts a new destination tile with
        // 200 left in the source.
        std::uint64_t chunk = std::min<std::uint64_t>(
            {bytes, kTileSizeInBytes - destOffset % kTileSizeInBytes, kTileSizeInBytes - sourceOffset % kTileSizeInBytes});
        std::uint8_t* d = dest.bytesAt(destOffset);
        const std::uint8_t* s = source.bytesAt(sourceOffset);
        if (d) {
            if (s) std::memmove(d, s, chunk);
            else std::memset(d, 0, chunk);
        }
        bytes -= chunk;
        destOffset += chunk;
        sourceOffset += chunk;
    }
}

// Copies the whole of one resource into another. Sizes, subresource count and format come from the
// destination and are not compared with the source, so the caller must pass a matching pair.
void copyWhole(Resource& dest, Resource& source) {
    if (dest.getDesc().dimension == ResourceDimension::Buffer) {
        copyBytes(dest, 0, source, 0, dest.getDesc().width);
        return;
    }
    for (std::uint32_t s = 0; s < dest.subresourceCount(); ++s) {
        TextureCopyPlan plan;
        plan.dest = {&dest, false, s, dest.footprint(s), dest.footprintRows(s)};
        plan.source = {&source, false, s, source.footprint(s), source.footprintRows(s)};
        FormatInfo info = formatInfo(dest.getDesc().format);
        plan.bytesPerBlock = info.bytesPerUnit;
        // Width is counted in blocks and rounded up, so a mip 10 texels wide in a format with
        // 4-texel blocks copies 3 blocks. Rows already come counted in blocks.
        plan.blocks[0] = (plan.dest.layout.footprint.width + info.blockSize - 1) / info.blockSize;
        plan.blocks[1] = plan.dest.rows;
        plan.blocks[2] = plan.dest.layout.footprint.depth;
        runTextureCopy(plan);
    }
}

// Means only that the surface is not a reserved texture. A block-tiled texture that is not
// reserved answers true here and in `blocks()`, which is why `block()` and `blockRun()` ask
// `blocks()` first.
bool Surface::linear() const { return footprint || !resource->reserved(); }
bool Surface::blocks() const { return !footprint && resource->blockTiled(); }

// Address of one block, in block coordinates (texels for uncompressed formats). The result can be
// null where a reserved resource has no memory mapped, so callers test it before use.
std::uint8_t* Surface::block(std::uint32_t bx, std::uint32_t by, std::uint32_t z) const {
    std::uint32_t bpu = formatInfo(layout.footprint.format).bytesPerUnit;
    if (blocks()) {
        // `z` plays no part here, because only 2D textures are block-tiled and each array slice is
        // a subresource of its own. With 4-byte texels, texel (5, 2) lies at (16 + 2 * 4 + 1) * 4
        // = 100 bytes into the subresource.
        const BlockTiledSubresource& b = resource->blockTiling(subresource);
        return resource->data() + b.offset + blockTiledOffset(b, bpu, bx, by);
    }
    if (linear()) {
        // Depth slices follow each other, each `rows` block rows long. With a pitch of 256, 8 rows
        // and 4-byte blocks, block (3, 2) of slice 1 lies at (8 + 2) * 256 + 12 = 2572 bytes past
        // the layout's offset.
        std::uint64_t off = layout.offset + (static_cast<std::uint64_t>(z) * rows + by) * layout.footprint.rowPitch +
                            static_cast<std::uint64_t>(bx) * bpu;
        return resource->bytesAt(off);
    }
    return resource->tiledBlockAddress(subresource, bx, by);
}

// Like `block()`, but also tells how many blocks from here on lie one after another in memory. The
// run may go past the end of the row, so callers clip it to what they still have to copy.
std::uint8_t* Surface::blockRun(std::uint32_t bx, std::uint32_t by, std::uint32_t z, std::uint32_t& run) const {
    // The starting value means no limit, which holds for a linear surface in ordinary memory.
    run = ~0u;
    if (blocks()) {
        // A row of a 4x4 block is contiguous only to the block's edge: from texel 6 two remain.
        run = 4 - (bx & 3u);
    } else if (linear()) {
        // A reserved buffer is one piece only within a tile.
        if (resource->reserved()) {
            const std::uint32_t bpu = formatInfo(layout.footprint.format).bytesPerUnit;
            const std::uint64_t off = layout.offset + (static_cast<std::uint64_t>(z) * rows + by) * layout.footprint.rowPitch +
                                      static_cast<std::uint64_t>(bx) * bpu;
            // The whole blocks left before the tile ends: 40 bytes with 8-byte blocks give 5. The
            // lower bound of 1 matters because a run of 0 would stop the caller's loop from
            // advancing.
            run = std::max<std::uint32_t>(1, static_cast<std::uint32_t>((kTileSizeInBytes - off % kTileSizeInBytes) / bpu));
        }
    } else {
        return resource->tiledBlockAddress(subresource, bx, by, &run);
    }
    return block(bx, by, z);
}

// Checks a texture copy and turns it into block units, without touching any texel. On failure it
// returns null and writes the cause to `reason`, which must therefore point to a string. `x`, `y`,
// `z` and the box are in texels. The plan keeps plain pointers to the resources, so these must
// outlive it.
std::shared_ptr<TextureCopyPlan> planTextureCopy(const TextureCopyLocation& dest, std::uint32_t x, std::uint32_t y,
                                                 std::uint32_t z, const TextureCopyLocation& source, const Box* box,
                                                 std::string* reason) {
    // Resolves one side to a resource, a layout and a count of block rows, from either a footprint
    // in a buffer or a texture's subresource. The destination goes first, so when both sides are
    // bad the reason speaks of the destination.
    auto surface = [&](const TextureCopyLocation& loc, Surface* s) -> bool {
        s->resource = loc.resource;
        if (loc.type == TextureCopyType::PlacedFootprint) {
            if (loc.resource->getDesc().dimension != ResourceDimension::Buffer) {
                *reason = "a placed footprint must lie in a buffer";
                return false;
            }
            s->footprint = true;
            s->layout = loc.placedFootprint;
            FormatInfo info = formatInfo(s->layout.footprint.format);
            if (!info.known) {
                *reason = "the footprint has no known format";
                return false;
            }
            if (s->layout.footprint.rowPitch % kTextureDataPitchAlignment || s->layout.offset % kTextureDataPlacementAlignment) {
                *reason = "footprint rows must be 256-byte and offsets 512-byte aligned";
                return false;
            }
            s->rows = (s->layout.footprint.height + info.blockSize - 1) / info.blockSize;
            std::uint64_t end = s->layout.offset +
                                static_cast<std::uint64_t>(s->layout.footprint.rowPitch) * s->rows * s->layout.footprint.depth;
            std::uint64_t rowBytes = static_cast<std::uint64_t>((s->layout.footprint.width + info.blockSize - 1) / info.blockSize) *
                                     info.bytesPerUnit;
            // The last row needs only its texels, not its full pitch. Four rows of 100 RGBA8
            // texels at a pitch of 512 and offset 0 end at 2048 - 512 + 400 = 1936, so a buffer of
            // 1936 bytes is large enough.
            if (end - s->layout.footprint.rowPitch + rowBytes > loc.resource->getDesc().width) {
                *reason = "the footprint reaches past buffer '" + loc.resource->name() + "'";
                return false;
            }
            return true;
        }
        if (loc.resource->getDesc().dimension == ResourceDimension::Buffer) {
            *reason = "a subresource index names a texture, not a buffer";
            return false;
        }
        if (loc.subresourceIndex >= loc.resource->subresourceCount()) {
            *reason = "subresource " + std::to_string(loc.subresourceIndex) + " of '" + loc.resource->name() + "' does not exist";
            return false;
        }
        s->subresource = loc.subresourceIndex;
        s->layout = loc.resource->footprint(loc.subresourceIndex);
        s->rows = loc.resource->footprintRows(loc.subresourceIndex);
        return true;
    };
    auto plan = std::make_shared<TextureCopyPlan>();
    if (!surface(dest, &plan->dest) || !surface(source, &plan->source)) return nullptr;
    FormatInfo di = formatInfo(plan->dest.layout.footprint.format);
    FormatInfo si = formatInfo(plan->source.layout.footprint.format);
    // Only the sizes are compared, as the copy moves raw bytes and converts nothing. Two
    // uncompressed formats of four bytes a texel pass, whatever their channels mean.
    if (di.bytesPerUnit != si.bytesPerUnit || di.blockSize != si.blockSize) {
        *reason = "source and destination formats are not copy-compatible";
        return nullptr;
    }
    const SubresourceFootprint& sf = plan->source.layout.footprint;
    Box b = box ? *box : Box{0, 0, 0, sf.width, sf.height, sf.depth};
    // Refusing empty boxes also keeps the subtractions below from wrapping, and gives at least one
    // block on each axis, which the tile arithmetic in `copyIntoTiles` relies on.
    if (b.right > sf.width || b.bottom > sf.height || b.back > sf.depth || b.left >= b.right || b.top >= b.bottom ||
        b.front >= b.back) {
        *reason = "the source box is empty or outside the source";
        return nullptr;
    }
    std::uint32_t bs = di.blockSize;
    // Only the starts must be aligned. The right and bottom edges may fall inside a block, as they
    // do on mips whose size is no multiple of it, and are rounded up below: 0 to 10 with 4-texel
    // blocks becomes 3 blocks.
    if (b.left % bs || b.top % bs || x % bs || y % bs) {
        *reason = "block-compressed copies must start on block boundaries";
        return nullptr;
    }
    plan->bytesPerBlock = di.bytesPerUnit;
    plan->sourceBlock[0] = b.left / bs;
    plan->sourceBlock[1] = b.top / bs;
    // Blocks are one texel deep, so depth is not divided.
    plan->sourceBlock[2] = b.front;
    plan->destBlock[0] = x / bs;
    plan->destBlock[1] = y / bs;
    plan->destBlock[2] = z;
    plan->blocks[0] = (b.right - b.left + bs - 1) / bs;
    plan->blocks[1] = (b.bottom - b.top + bs - 1) / bs;
    plan->blocks[2] = b.back - b.front;
    const SubresourceFootprint& df = plan->dest.layout.footprint;
    std::uint32_t destBlocksW = (df.width + bs - 1) / bs;
    // The bounds are compared in blocks, so a partly filled block at the destination's edge counts
    // as whole: a width of 10 with 4-texel blocks offers 3.
    if (plan->destBlock[0] + plan->blocks[0] > destBlocksW || plan->destBlock[1] + plan->blocks[1] > plan->dest.rows ||
        plan->destBlock[2] + plan->blocks[2] > df.depth) {
        *reason = "the copied region reaches outside the destination";
        return nullptr;
    }
    return plan;
}

namespace {

// One row of a copy where either side keeps its texels in 4x4 blocks: runs of texels that
// lie one after another on both sides (at most the four of a block row).
void copyBlockRow(const TextureCopyPlan& p, std::uint32_t destY, std::uint32_t sourceY, std::uint32_t destZ,
                  std::uint32_t sourceZ) {
    const std::uint32_t bytes = p.bytesPerBlock;
    // The addresses are worked out once and then stepped by hand, which requires both resources to
    // be contiguous. The fast path of `runTextureCopy` calls this only without a reserved side.
    std::uint8_t* d = p.dest.block(p.destBlock[0], destY, destZ);
    const std::uint8_t* s = p.source.block(p.sourceBlock[0], sourceY, sourceZ);
    if (!d || !s) return;
    // In a block row the next run starts 16 texels on (one block) from the current run's first texel.
    const bool db = p.dest.blocks(), sb = p.source.blocks();
    std::uint32_t dx = p.destBlock[0], sx = p.sourceBlock[0];
    for (std::uint32_t left = p.blocks[0]; left > 0;) {
        std::uint32_t n = left;
        // Each block-tiled side limits the run to its own block edge. From destination texel 0 and
        // source texel 1, both tiled, the first run is min(4, 3) = 3 texels.
        if (db) n = std::min(n, 4 - (dx & 3u));
        if (sb) n = std::min(n, 4 - (sx & 3u));
        std::memmove(d, s, static_cast<std::size_t>(n) * bytes);
        left -= n;
        // A run that ends at a block edge jumps to the same row of the next block. From texel 2
        // with a run of 2 the step is 16 - 2 = 14 texels, from place 2 to place 16. A run that
        // ends earlier steps only by its own length.
        d += db && ((dx + n) & 3u) == 0 ? (16 - (dx & 3u)) * bytes : n * bytes;
        s += sb && ((sx + n) & 3u) == 0 ? (16 - (sx & 3u)) * bytes : n * bytes;
        dx += n;
        sx += n;
    }
}

// Runs `copyRows(begin, end)` over the rows [0, rows) of a copy; large copies spread their
// rows over the worker threads, as the first writes into fresh resource memory cost more than
// the copy itself. The pieces are fixed (64 KiB of rows): a simple partitioner keeps no
// shared stealing state for a race checker to see without the library's own ordering.
// Copies at least this large are spread over the worker threads.
constexpr std::uint64_t kParallelCopyBytes = 256 << 10;

// `copyRows` may be called from several threads at once, on row ranges that do not overlap, so it
// must not write anything shared between rows.
template <typename CopyRows>
void forCopyRows(std::uint64_t rows, std::uint64_t rowBytes, const CopyRows& copyRows) {
    if (rows > 1 && rows * rowBytes >= kParallelCopyBytes) {
        // Rows per piece: 4096-byte rows give 16, and rows over 64 KiB give 1 rather than 0. The
        // inner bound keeps an empty row from dividing by zero.
        const std::uint64_t grain = std::max<std::uint64_t>(1, (64 << 10) / std::max<std::uint64_t>(rowBytes, 1));
        tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, rows, grain),
                          [&](const tbb::blocked_range<std::uint64_t>& range) { copyRows(range.begin(), range.end()); },
                          tbb::simple_partitioner());
    } else {
        copyRows(0, rows);
    }
}

// A copy from a linear source into a standard mip of a reserved texture, a destination tile
// at a time: each task fills whole tiles, one row of a tile after another, so no two threads
// write (and fault in) the same tile's pages. False for every other copy.
bool copyIntoTiles(const TextureCopyPlan& p) {
    const Resource& r = *p.dest.resource;
    if (p.dest.linear() || p.dest.blocks() || !p.source.linear() || p.source.resource->reserved() || p.blocks[2] != 1)
        return false;
    // The remainder is the mip level within its array slice. Mips beyond the standard ones do not
    // have whole tiles of their own, so they are left to the run-by-run copy.
    if (p.dest.subresource % r.getDesc().mipLevels >= r.tileLayout().standardMips) return false;
    const std::uint32_t bs = formatInfo(r.getDesc().format).blockSize;
    // Tile sizes are given in texels but used in blocks: a tile 512 texels wide holds 128 blocks
    // of 4.
    const std::uint32_t tileW = r.tileLayout().tileWidth / bs, tileH = r.tileLayout().tileHeight / bs;
    const std::uint32_t x0 = p.destBlock[0], y0 = p.destBlock[1], w = p.blocks[0], h = p.blocks[1];
    const std::uint32_t firstCol = x0 / tileW, firstRow = y0 / tileH;
    // Counts the tiles the region touches, partly covered ones included. With tiles 128 blocks
    // wide, 60 blocks from 100 end at 159, so columns 0 and 1 are touched and `cols` is 2.
    const std::uint32_t cols = (x0 + w - 1) / tileW - firstCol + 1, rows = (y0 + h - 1) / tileH - firstRow + 1;
    const std::uint32_t bytesPerBlock = p.bytesPerBlock;
    auto copyTile = [&](std::uint64_t i) {
        const std::uint32_t tx = firstCol + static_cast<std::uint32_t>(i % cols);
        const std::uint32_t ty = firstRow + static_cast<std::uint32_t>(i / cols);
        // Cuts the tile to the copied region. In the same example tile 0 takes blocks 100 to 127
        // and tile 1 takes 128 to 159.
        const std::uint32_t left = std::max(x0, tx * tileW), right = std::min(x0 + w, (tx + 1) * tileW);
        const std::uint32_t top = std::max(y0, ty * tileH), bottom = std::min(y0 + h, (ty + 1) * tileH);
        std::uint8_t* d = p.dest.block(left, top, p.destBlock[2]);
        if (!d) return;  // an unmapped tile takes nothing
        const std::size_t bytes = static_cast<std::size_t>(right - left) * bytesPerBlock;
        // Within a standard tile, rows lie a tile's width apart, so the destination is looked up
        // once per tile and then stepped. The step is the full tile width even when the region
        // covers only part of it.
        const std::uint64_t tilePitch = static_cast<std::uint64_t>(tileW) * bytesPerBlock;
        for (std::uint32_t y = top; y < bottom; ++y, d += tilePitch) {
            const std::uint8_t* s = p.source.block(p.sourceBlock[0] + (left - x0), p.sourceBlock[1] + (y - y0), p.sourceBlock[2]);
            if (s) std::memmove(d, s, bytes);
            else std::memset(d, 0, bytes);
        }
    };
    const std::uint64_t tiles = static_cast<std::uint64_t>(cols) * rows;
    if (tiles > 1 && static_cast<std::uint64_t>(w) * h * bytesPerBlock >= kParallelCopyBytes) {
        tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, tiles, 1),
                          [&](const tbb::blocked_range<std::uint64_t>& range) {
                              for (std::uint64_t i = range.begin(); i < range.end(); ++i) copyTile(i);
                          },
                          tbb::simple_partitioner());
    } else {
        for (std::uint64_t i = 0; i < tiles; ++i) copyTile(i);
    }
    return true;
}

} // namespace

// Carries out a plan by the first of three ways that fits: whole rows when neither side is
// reserved, whole destination tiles, or runs of blocks. Nothing is checked again, so the plan's
// region must already lie inside both surfaces.
void runTextureCopy(const TextureCopyPlan& p) {
    std::uint64_t rowBytes = static_cast<std::uint64_t>(p.blocks[0]) * p.bytesPerBlock;
    bool fast = p.dest.linear() && p.source.linear() && !p.dest.resource->reserved() && !p.source.resource->reserved();
    if (fast) {
        // Whole block rows.
        const std::uint64_t rows = static_cast<std::uint64_t>(p.blocks[1]) * p.blocks[2];
        const bool destBlocks = p.dest.blocks(), sourceBlocks = p.source.blocks();
        auto copyRows = [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t r = begin; r < end; ++r) {
                // One index counts rows through the depth slices: with 8 rows a slice, row 19 is
                // row 3 of slice 2. Different indices thus name different destination rows, which
                // lets threads share the work.
                const std::uint32_t y = static_cast<std::uint32_t>(r % p.blocks[1]);
                const std::uint32_t z = static_cast<std::uint32_t>(r / p.blocks[1]);
                if (destBlocks || sourceBlocks) {
                    copyBlockRow(p, p.destBlock[1] + y, p.sourceBlock[1] + y, p.destBlock[2] + z, p.sourceBlock[2] + z);
                    continue;
                }
                std::uint8_t* d = p.dest.block(p.destBlock[0], p.destBlock[1] + y, p.destBlock[2] + z);
                std::uint8_t* s = p.source.block(p.sourceBlock[0], p.sourceBlock[1] + y, p.sourceBlock[2] + z);
                if (d && s) std::memmove(d, s, rowBytes);
            }
        };
        forCopyRows(rows, rowBytes, copyRows);
        return;
    }
    if (copyIntoTiles(p)) return;
    // A reserved side: runs of blocks that lie one after another on both sides (to the edge
    // of a tile); an unmapped destination takes nothing, an unmapped source gives zeros.
    const std::uint64_t rows = static_cast<std::uint64_t>(p.blocks[1]) * p.blocks[2];
    auto copyRuns = [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t r = begin; r < end; ++r) {
            const std::uint32_t y = static_cast<std::uint32_t>(r % p.blocks[1]);
            const std::uint32_t z = static_cast<std::uint32_t>(r / p.blocks[1]);
            for (std::uint32_t x = 0; x < p.blocks[0];) {
                std::uint32_t destRun = 1, sourceRun = 1;
                std::uint8_t* d = p.dest.blockRun(p.destBlock[0] + x, p.destBlock[1] + y, p.destBlock[2] + z, destRun);
                const std::uint8_t* s =
                    p.source.blockRun(p.sourceBlock[0] + x, p.sourceBlock[1] + y, p.sourceBlock[2] + z, sourceRun);
                // The shortest of the three limits wins: with 10 blocks left, a destination run of
                // 4 and an unlimited source, 4 are copied and the next lookup starts at the new
                // place.
                const std::uint32_t n = std::min({p.blocks[0] - x, destRun, sourceRun});
                const std::size_t bytes = static_cast<std::size_t>(n) * p.bytesPerBlock;
                if (d && s) std::memmove(d, s, bytes);
                else if (d) std::memset(d, 0, bytes);
                // Advances even when the destination is unmapped, so the hole is skipped by a run
                // at a time.
                x += n;
            }
        }
    };
    forCopyRows(rows, rowBytes, copyRuns);
}

// Updates the tracked states and the list's record of UAV writes. It moves no data. A wrong
// barrier is reported but still applied, so one mistake does not cause a message at each later
// barrier.
void applyBarrier(ExecContext& cx, const ResourceBarrier& b) {
    if (b.type == ResourceBarrierType::Uav) {
        // Orders the UAV accesses before it against those after it (all resources when null).
        if (b.resource) cx.uavWrites.erase(b.resource);
        else cx.uavWrites.clear();
        return;
    }
    if (b.type != ResourceBarrierType::Transition || !b.resource) return; // aliasing barriers: execution is in order
    Resource& r = *b.resource;
    // A transition also orders earlier UAV writes to the resource against what follows, so they
    // need no UAV barrier as well.
    cx.uavWrites.erase(&r);
    std::uint32_t first = 0, count = r.stateCount();
    auto error = [&](const std::string& text) {
        cx.device->message(MessageCategory::Execution, MessageSeverity::Error, message_id::kResourceState, text);
    };
    if (b.subresource != kAllSubresources) {
        if (b.subresource >= count) {
            error("barrier on '" + r.name() + "' names subresource " + std::to_string(b.subresource) + " of " +
                  std::to_string(count));
            return;
        }
        first = b.subresource;
        count = 1;
    }
    bool begin = b.flags == ResourceBarrierFlags::BeginOnly, end = b.flags == ResourceBarrierFlags::EndOnly;
    // Upload and readback heaps skip the comparison of the state before, though their tracked
    // state is still updated.
    bool checked = r.heapType() == HeapType::Default, several = r.stateCount() > 1;
    auto before = static_cast<std::uint32_t>(b.stateBefore), after = static_cast<std::uint32_t>(b.stateAfter);
    std::string problem; // the first wrong subresource's, reported once per barrier
    r.updateStates(first, count, [&](std::uint32_t sub, Resource::SubresourceState& st) {
        // Takes a function rather than a string, so the text is built only for the first wrong
        // subresource and a correct barrier pays nothing for it.
        auto note = [&](auto&& text) {
            if (!problem.empty()) return;
            std::string where = several ? " (subresource " + std::to_string(sub) + ")" : "";
            problem = text(where);
        };
        // The closing half must name the state its opening half announced. The state is set either
        // way, and any pending split is cleared.
        if (end) {
            if (!st.splitPending || st.splitAfter != after)
                note([&](const std::string& where) {
                    return "split barrier on '" + r.name() + "'" + where + " ends a transition to state " +
                           stateText(b.stateAfter) + " that never began";
                });
            st = {after, false, 0};
            return;
        }
        if (st.splitPending)
            note([&](const std::string& where) {
                return "barrier on '" + r.name() + "'" + where + " while its split barrier to state " +
                       stateText(static_cast<ResourceStates>(st.splitAfter)) + " has not ended";
            });
        // A resource last seen in the common state may have been promoted implicitly since.
        if (checked && st.state != before && st.state != 0)
            note([&](const std::string& where) {
                return "barrier on '" + r.name() + "'" + where + " says state " + stateText(b.stateBefore) +
                       " before, but the resource is in state " + stateText(static_cast<ResourceStates>(st.state));
            });
        if (begin) {
            // `state` stays as it was until the closing half arrives. Only the announced target is
            // kept, for that half to be checked against.
            st.splitPending = true;
            st.splitAfter = after;
        } else {
            st = {after, false, 0};
        }
    });
    // Reported only after the update has finished, so the message callback does not run inside
    // `updateStates`.
    if (!problem.empty()) error(problem);
}

// Fills a view with one value, given as integers in `u` or floats in `f`. A texture needs at least
// one of them. A view without data or of another kind is left alone.
void clearView(const SgpuView& view, const std::uint32_t* u, const float* f) {
    if (!view.data) return;
    if (view.kind == SGPU_VIEW_BUFFER_UAV) {
        std::uint32_t word = u ? u[0] : 0;
        // The float's bits are stored unchanged, so 1.0 becomes the word 0x3f800000. When both
        // values are given, the float wins.
        if (f) std::memcpy(&word, &f[0], 4);
        auto* p = reinterpret_cast<std::uint32_t*>(view.data);
        // Only whole words are written; up to three bytes at the end of an odd-sized view stay as
        // they were.
        std::fill(p, p + view.size / 4, word);
        return;
    }
    if (view.kind != SGPU_VIEW_TEXTURE_UAV) return;
    auto format = static_cast<Format>(view.format);
    std::uint8_t texel[16];
    float rgba[4];
    for (int i = 0; i < 4; ++i) rgba[i] = f ? f[i] : static_cast<float>(u[i]);
    // Integers go unchanged into integer formats, since a float holds whole numbers exactly only
    // up to 2^24. For other formats they are first turned into floats of the same value, so 1 is
    // encoded as 1.0.
    if (u && texel::isInteger(format)) texel::encodeUint(format, u, texel);
    else texel::encode(format, rgba, texel);
    for (std::uint32_t s = 0; s < view.arraySize; ++s)
        for (std::uint32_t y = 0; y < view.height; ++y) {
            // The texel is encoded once and then copied. Row and slice pitch come from the view,
            // so the bytes between the end of a row and the next are not touched. The stride must
            // not exceed the 16 bytes of `texel`.
            std::uint8_t* row = view.data + s * view.slicePitch + static_cast<std::uint64_t>(y) * view.rowPitch;
            for (std::uint32_t x = 0; x < view.width; ++x) std::memcpy(row + x * view.stride, texel, view.stride);
        }
}

} // namespace commands
} // namespace sgpu
