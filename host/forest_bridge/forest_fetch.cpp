/*
 * Turns the prepared records into parallel output arrays, in one pass that uses up the set. The
 * call resolves the node and its transform, maps the caller's handles to host pointers, works out
 * the record stride from the data, then copies the records out in guarded blocks and converts them
 * one by one. The shared last error is updated ahead of detection, conversion and each item, so
 * after a failure it tells how far the call came. Every return past the first check releases or
 * forgets the prepared set, so a second fetch needs a new prepare.
 */
#include "host/forest_bridge/forest_fetch.h"

#include "host/forest_bridge/bridge_state.h"
#include "host/forest_bridge/g6_round.h"
#include "host/forest_bridge/plugin_ids.h"
#include "host/forest_bridge/pointer_map.h"
#include "host/forest_bridge/stride_detection.h"
#include "platform/os/guarded_read.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace forest_bridge {

namespace {

// These reach the caller through hfp_last_error, so the numbers are part of the interface. They do
// not rise with progress: a full run passes 1, 4, 2, 3.
enum Stage : int32_t { kEntered = 1, kConverting = 2, kFinished = 3, kDetecting = 4, kDetectionFailed = 5 };

// Bits that add up in one item's flags: an item without a source whose placed transform holds a
// NaN gets 1 + 16 = 17.
enum Flag : int32_t {
    kNoSource = 1,
    kExtraPointer = 2,
    kUnlistedSource = 4,
    kUnlistedAnimatable = 8,
    kNotFinite = 16,
};

constexpr int32_t kItemsPerRead = 2048;
constexpr uint64_t kUnlistedHandle = ~uint64_t{0};

// Copies the bytes instead of casting the pointer, so the alignment of the record does not matter.
template <typename T>
T field(const unsigned char* item, std::size_t offset) {
    T value;
    std::memcpy(&value, item + offset, sizeof value);
    return value;
}

host_matrix3 placementTransform(void* node, int32_t tmMode, int32_t time) {
    host_matrix3 tm{};
    if (tmMode == 1) {
        host_node_transform(node, time, &tm);
    } else if (tmMode == 2) {
        host_object_transform_after_warps(node, time, &tm);
    } else {
        host_object_transform(node, time, &tm);
    }
    return tm;
}

// Tests the bit pattern, so the answer holds even where floating-point options let the compiler
// assume that NaN never occurs. 1.0f is 0x3f800000 and fails the mask; infinity, 0x7f800000,
// passes.
bool allExponentBitsSet(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
}

// item * node (the item's transform applied first, rows as four rows of three), stored as each
// element is computed into whichever outputs are given (a missing one into scratch), so nothing
// is read back but for the rounding. True when an element is infinite or NaN.
bool placeItem(const float item[12], const host_matrix3& node, float* worldF32, double* worldF64, bool useG6) {
    float in[12];
    std::memcpy(in, item, sizeof in);
    const host_matrix3 n = node;
    float scratchF32[12];
    double scratchF64[12];
    float* toF32 = worldF32 ? worldF32 : scratchF32;
    double* toF64 = worldF64 ? worldF64 : scratchF64;
    bool notFinite = false;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            float sum = in[3 * r] * n.rows[0][c] + in[3 * r + 1] * n.rows[1][c] + in[3 * r + 2] * n.rows[2][c];
            // Row 3 is the translation, the one row that also takes the node's own offset: item
            // offset (1, 0, 0) under an unrotated, unscaled node at (5, 0, 0) gives 1 + 5 = 6 in
            // x.
            float value = r == 3 ? sum + n.rows[3][c] : sum;
            notFinite |= allExponentBitsSet(value);
            toF32[3 * r + c] = value;
            toF64[3 * r + c] = value;
        }
    }
    // The doubles hold the float values exactly, so rounding them afterwards rounds the floats.
    if (worldF64 && useG6) {
        for (int i = 0; i < 12; ++i) worldF64[i] = roundG6(worldF64[i]);
    }
    return notFinite;
}

// Recent answers of a pointer map, in a small direct-mapped table in front of it: items mostly
// share a few source nodes and animatables, and the map's hash costs more than the conversion.
template <typename Handle>
struct LookupCache {
    struct Slot {
        const void* pointer = nullptr;
        bool found = false;
        Handle handle{};
    };
    Slot slots[16];
};

template <typename Handle>
bool lookUp(const PointerMap<Handle>& map, LookupCache<Handle>& cache, const void* pointer, Handle& handle) {
    auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
    // The shift keeps the top 4 bits of the product, 0 to 15, so it is tied to the 16 slots.
    auto& slot = cache.slots[(value * 0x9e3779b97f4a7c15ull) >> 60];
    // An empty slot also holds null, so a null pointer goes to the map each time. Misses are
    // cached like hits, which is valid because the maps are complete before the first lookup.
    if (slot.pointer != pointer || !pointer) {
        auto entry = map.find(pointer);
        slot = {pointer, entry != map.end(), entry != map.end() ? entry->second : Handle{}};
    }
    handle = slot.handle;
    return slot.found;
}

struct Lookups {
    PointerMap<uint32_t> nodes;
    PointerMap<uint64_t> animatables;
    std::vector<const void*> sortedNodes;
    LookupCache<uint32_t> nodeCache;
    LookupCache<uint64_t> animatableCache;
};

// Handles that resolve to nothing are skipped. When two handles resolve to one object, the later
// one wins. The nodes are also collected in sorted order for stride detection.
Lookups buildLookups(const FetchRequest& request) {
    Lookups lookups;
    if (request.sourceHandles) {
        for (int32_t i = 0; i < request.sourceCount; ++i) {
            if (void* node = host_node_by_handle(request.sourceHandles[i]))
                lookups.nodes[node] = request.sourceHandles[i];
        }
    }
    if (request.animHandles) {
        for (int32_t i = 0; i < request.animCount; ++i) {
            uint64_t handle = request.animHandles[i];
            if (handle == 0) continue;
            if (void* animatable = host_animatable_by_handle(handle)) lookups.animatables[animatable] = handle;
        }
    }
    lookups.sortedNodes.reserve(lookups.nodes.size());
    for (const auto& entry : lookups.nodes) lookups.sortedNodes.push_back(entry.first);
    std::sort(lookups.sortedNodes.begin(), lookups.sortedNodes.end());
    return lookups;
}

// item must hold stride readable bytes. The fields up to byte 92 are read at every stride, so a
// smaller record would be overrun.
void convertItem(const unsigned char* item, int32_t stride, std::size_t j, const host_matrix3& placement,
                 const FetchRequest& request, Lookups& lookups, const FetchArrays& out) {
    int32_t flags = 0;
    uint32_t sourceHandle = 0;
    auto source = field<const void*>(item, 56);
    if (!source) {
        flags |= kNoSource;
    } else if (!lookUp(lookups.nodes, lookups.nodeCache, source, sourceHandle)) {
        flags |= kUnlistedSource;
    }

    uint64_t animHandle = 0;
    if (auto animatable = field<const void*>(item, 64)) {
        if (!lookUp(lookups.animatables, lookups.animatableCache, animatable, animHandle)) {
            flags |= kUnlistedAnimatable;
            // lookUp leaves 0 on a miss, which would read as no animatable. The source handle does
            // stay 0 on a miss, and its flag alone tells the two cases apart.
            animHandle = kUnlistedHandle;
        }
    }

    float local[12];
    std::memcpy(local, item, sizeof local);
    float* worldF32 = out.worldF32 ? out.worldF32 + 12 * j : nullptr;
    double* worldF64 = out.worldF64 ? out.worldF64 + 12 * j : nullptr;
    if (placeItem(local, placement, worldF32, worldF64, request.useG6)) flags |= kNotFinite;
    if (out.localF32) std::memcpy(out.localF32 + 12 * j, local, sizeof local);

    // Every output element is written once, straight from the item: a copy through a local array
    // would stall reading back what was just stored.
    float* vec6 = out.itemVec6 + 6 * j;
    int32_t extra144 = 0, extra256 = 0;
    if (stride >= 144) {
        if (field<const void*>(item, 120)) flags |= kExtraPointer;
        std::memcpy(vec6, item + 100, 3 * sizeof(float));
        std::memcpy(vec6 + 3, item + 128, 3 * sizeof(float));
        extra144 = field<int32_t>(item, 96);
    } else {
        std::fill(vec6, vec6 + 6, 0.0f);
    }
    // A 144-byte record ends exactly where this value starts, so it is read at stride 256 alone.
    if (stride == 256) extra256 = field<int32_t>(item, 144);

    out.itemSource[j] = sourceHandle;
    out.itemAnim[j] = animHandle;
    out.itemNumber[j] = field<int32_t>(item, 72);
    std::memcpy(out.itemVec4 + 4 * j, item + 76, 4 * sizeof(float));
    out.itemExtra256[j] = extra256;
    out.itemExtra144[j] = extra144;
    out.itemFlags[j] = flags;
}

bool requiredArraysGiven(const FetchArrays& out) {
    return out.itemSource && out.itemAnim && out.itemNumber && out.itemVec4 && out.itemVec6 && out.itemExtra256 &&
           out.itemExtra144 && out.itemFlags;
}

// Ends the call after a fault: its code in the last error, the prepared set forgotten.
int32_t faulted() {
    lastError().detail = kAccessFault;
    forgetPrepared();
    return kException;
}

}  // namespace

int32_t fetchItems(const FetchRequest& request, const FetchArrays& out) {
    LastError& error = lastError();
    error = LastError{kEntered, -1, 0, 0};
    // A copy, because releasePrepared clears the shared state before set.count is returned at the
    // end.
    const PreparedItems set = prepared();
    // Tests the interface, not the items: a prepared set with no items has an interface and is let
    // through here.
    if (!set.interface) return kNothingPrepared;

    if (!hostCallsPresent()) {
        releasePrepared();
        return kNoNode;
    }
    int32_t time = host_current_time();
    void* node = host_node_by_handle(request.nodeHandle);
    if (!node) {
        releasePrepared();
        return kNoNode;
    }
    host_matrix3 placement = placementTransform(node, request.tmMode, time);
    Lookups lookups = buildLookups(request);

    error.stage = kDetecting;
    int32_t stride = detectStride(set.items, set.count, lookups.sortedNodes);
    if (stride == 0) {
        error.stage = kDetectionFailed;
        releasePrepared();
        return kStrideUndecided;
    }
    error.stride = stride;
    error.stage = kConverting;

    if (set.count > 0 && !requiredArraysGiven(out)) {
        error.item = 0;
        return faulted();
    }
    // Items are copied out in blocks; when a block cannot be read whole, item by item, so the
    // items before the unreadable one are still converted.
    std::vector<unsigned char> block(static_cast<std::size_t>(std::min(set.count, kItemsPerRead)) * stride);
    // With 5000 items the blocks hold 2048, 2048 and 904.
    for (int32_t first = 0; first < set.count; first += kItemsPerRead) {
        int32_t end = std::min(set.count, first + kItemsPerRead);
        const unsigned char* source = set.items + static_cast<std::size_t>(first) * stride;
        bool whole = os_memory::readGuarded(block.data(), source, static_cast<std::size_t>(end - first) * stride) == 0;
        for (int32_t j = first; j < end; ++j) {
            // Set before the read, so that a fault names the item that could not be read.
            error.item = j;
            unsigned char* item = block.data() + static_cast<std::size_t>(j - first) * stride;
            if (!whole && os_memory::readGuarded(item, set.items + static_cast<std::size_t>(j) * stride, stride) != 0)
                return faulted();
            convertItem(item, stride, static_cast<std::size_t>(j), placement, request, lookups, out);
        }
    }

    error.stage = kFinished;
    releasePrepared();
    return set.count;
}

}  // namespace forest_bridge
