/*
 * Two diagnostic walks through plug-in records that report counts and a few sample values in a
 * fixed-size integer array. Both zero the array, find a static interface by class, call entries
 * and walk the returned records in guarded copies; an unreadable address throws, and the probe
 * ends with kException. Results are written as they are found, so the array can hold partial
 * figures after a failure. Neither touches the prepared set.
 */
#include "host/forest_bridge/forest_probes.h"

#include "host/forest_bridge/bridge_state.h"
#include "host/forest_bridge/interface_call.h"
#include "host/forest_bridge/plugin_ids.h"
#include "platform/os/guarded_read.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace forest_bridge {

namespace {

// A read of plug-in memory that failed: the probe ends with kException.
struct Unreadable {};

// For a single value at a plug-in address; it throws, so it belongs inside the probes' try blocks.
template <typename T>
T readValue(const void* base, std::size_t offset) {
    T value{};
    if (os_memory::readGuarded(&value, static_cast<const unsigned char*>(base) + offset, sizeof value) != 0)
        throw Unreadable{};
    return value;
}

// Unguarded, so it is meant for records walkRecords has already copied.
template <typename T>
T field(const unsigned char* record, std::size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// Walks `count` records of `stride` bytes, copied out in blocks.
template <typename Visit>
void walkRecords(const void* first, uint64_t count, std::size_t stride, Visit visit) {
    constexpr uint64_t kPerRead = 4096;
    std::vector<unsigned char> block(static_cast<std::size_t>(std::min(count, kPerRead)) * stride);
    // Blocks before an unreadable one have already reached visit, so their share of the totals
    // stands. 5000 records are read as 4096 and 904.
    for (uint64_t start = 0; start < count; start += kPerRead) {
        uint64_t n = std::min(kPerRead, count - start);
        const unsigned char* source = static_cast<const unsigned char*>(first) + start * stride;
        if (os_memory::readGuarded(block.data(), source, n * stride) != 0) throw Unreadable{};
        for (uint64_t i = 0; i < n; ++i) visit(start + i, block.data() + i * stride);
    }
}

// float * 1000000 in single precision, truncated toward zero (out of range: the integer
// indefinite value).
int32_t millionths(float value) {
    float scaled = value * 1000000.0f;
    // The lower bound is the next float below -2147483648, so that value itself still converts;
    // NaN fails both tests. 0.25 gives 250000, while 3000.0 scales to 3e9 and gives INT32_MIN.
    if (!(scaled > -2147483904.0f && scaled < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

constexpr std::size_t kTableElement = 72;

// Passed to the plug-in by address, so its layout is fixed. When the version is not asked for,
// answered stays 0, which selects the smallest segment stride.
struct VersionRequest {
    int32_t requested = 500;
    int32_t answered = 0;
    uint8_t first = 0;
    uint8_t second = 1;
    uint8_t zeros[14] = {};
};
static_assert(sizeof(VersionRequest) == 24);

// Version 350 gives 96. The visitor's version checks must agree with these sizes: its furthest
// read at 300 ends at byte 72, and at 500 at byte 136.
std::size_t segmentStride(int32_t version) { return version >= 400 ? 168 : version >= 300 ? 96 : 64; }

}  // namespace

int32_t probeForestTable(int32_t raw[7]) {
    if (!raw) return kException;
    try {
        for (int i = 0; i < 7; ++i) raw[i] = 0;
        void* forest = staticInterface(kForestClass, kForestStaticInterface);
        if (!forest) return kNotFound;
        if (const void* table = callEntry<void*>(forest, kForestItemTable)) {
            auto elements = readValue<const void*>(table, 0);
            auto count = readValue<uint64_t>(table, 16);
            raw[0] = static_cast<int32_t>(count);
            uint32_t innerSum = 0;
            uint32_t valueSum = 0;
            walkRecords(elements, count, kTableElement, [&](uint64_t index, const unsigned char* element) {
                auto innerCount = field<uint64_t>(element, 56);
                // Summed unsigned, so large totals wrap instead of overflowing a signed integer,
                // which is undefined.
                innerSum += static_cast<uint32_t>(innerCount);
                valueSum += static_cast<uint32_t>(field<int32_t>(element, 4));
                raw[1] = static_cast<int32_t>(innerSum);
                raw[2] = static_cast<int32_t>(valueSum);
                // The sums cover every element; the samples below come from the first alone.
                if (index != 0) return;
                raw[3] = field<int32_t>(element, 0);
                if (innerCount == 0) return;
                auto inner = field<const void*>(element, 40);
                // inner points outside the copied block, so it is read through the guard.
                raw[4] = millionths(readValue<float>(inner, 0));
                raw[5] = millionths(readValue<float>(inner, 4));
                raw[6] = readValue<int32_t>(inner, 8);
            });
        }
        callEntry<void>(forest, kForestTableDone);
        return kOk;
    } catch (...) {
        return kException;
    }
}

int32_t probeRailClone(uint32_t nodeHandle, int32_t values[8]) {
    if (!values) return kException;
    try {
        for (int i = 0; i < 8; ++i) values[i] = 0;
        void* railClone = staticInterface(kRailCloneClass, kRailCloneStaticInterface);
        if (!railClone) return kNotFound;
        callEntry<void>(railClone, kRailCloneOpen);

        // Only a RailClone that says it answers (its member at byte 56 points at a value above 2)
        // is asked for its version.
        VersionRequest request;
        if (auto gate = readValue<const void*>(railClone, 56); gate && readValue<int32_t>(gate, 0) > 2)
            callEntry<void>(railClone, kRailCloneVersion, &request);
        int32_t version = request.answered;
        // Stored before the node is looked up, so the version is reported even when the handle is
        // not found.
        values[0] = version;

        void* node = host_node_by_handle(nodeHandle);
        if (!node) return kNoNode;
        void* object = objectInterface(node, kRailCloneObjectInterface);
        if (!object) return kNoInterface;

        int32_t time = host_current_time();
        callEntry<void>(object, kRailCloneBegin, time);
        int32_t query = 0;
        callEntry<void>(object, kRailCloneQuery, &query);
        values[1] = query;
        int32_t count = 0;
        const void* segments = callEntry<void*>(object, kRailCloneSegments, &count);
        if (segments && count > 0) {
            values[2] = count;
            // Which counters can move depends on the version: at 350 just values[3] and values[4]
            // do, and values[7] needs 500.
            walkRecords(segments, static_cast<uint64_t>(count), segmentStride(version),
                        [&](uint64_t, const unsigned char* segment) {
                            if (field<const void*>(segment, 56)) ++values[3];
                            if (version >= 300 && field<const void*>(segment, 64)) ++values[4];
                            if (version >= 400) {
                                if (field<const void*>(segment, 96)) ++values[5];
                                float a = field<float>(segment, 104), b = field<float>(segment, 108),
                                      c = field<float>(segment, 112);
                                if (a != 0.0f || b != 0.0f || c != 0.0f) ++values[6];
                            }
                            if (version >= 500 && field<const void*>(segment, 128)) ++values[7];
                        });
        }
        // Runs with or without segments; the closing call gets the same time as the opening one.
        callEntry<void>(object, kRailCloneFinishA);
        callEntry<void>(object, kRailCloneFinishB);
        callEntry<void>(object, kRailCloneEnd, time);
        return kOk;
    } catch (...) {
        return kException;
    }
}

}  // namespace forest_bridge
