// The exported functions of HalcyteForestApi: each catches everything, so no exception reaches
// the host's script engine.

#define HALCYTE_FOREST_API_BUILD 1
#include "host/forest_bridge/halcyte_forest_api.h"

#include "host/forest_bridge/bridge_state.h"
#include "host/forest_bridge/forest_fetch.h"
#include "host/forest_bridge/forest_items.h"
#include "host/forest_bridge/forest_probes.h"
#include "host/forest_bridge/forest_setup.h"
#include "host/forest_bridge/g6_round.h"
#include "host/forest_bridge/item_order.h"
#include "host/forest_bridge/plugin_ids.h"

using namespace forest_bridge;

namespace {

constexpr int32_t kInterfaceVersion = 2;
// Equals the widest record convertItem tells apart, the one stride at which it reads the value at
// byte 144.
constexpr int32_t kLargestItemStride = 256;
constexpr int32_t kBuiltForHostRelease = 28000;

}  // namespace

extern "C" {

HFP_EXPORT int32_t hfp_abi(void) { return kInterfaceVersion; }
HFP_EXPORT int32_t hfp_header_api(void) { return kBuiltForForestApi; }
HFP_EXPORT int32_t hfp_item_size(void) { return kLargestItemStride; }
HFP_EXPORT int32_t hfp_max_release(void) { return kBuiltForHostRelease; }

HFP_EXPORT int32_t hfp_forest_setup(int32_t want_info, int32_t* version, int32_t* api_out, int32_t* info_out,
                                    char16_t* path, int32_t path_cap) {
    try {
        return setupForest(want_info, version, api_out, info_out, path, path_cap);
    } catch (...) {
        return kException;
    }
}

// Zero is success here and the item count goes through count_out, whereas hfp_forest_fetch returns
// the count itself.
HFP_EXPORT int32_t hfp_forest_prepare(uint32_t node_handle, int32_t* count_out) {
    try {
        return prepareItems(node_handle, count_out);
    } catch (...) {
        // The exception leaves the state of the set unknown, so it is dropped without another call
        // into the plug-in.
        forgetPrepared();
        return kException;
    }
}

HFP_EXPORT int32_t hfp_forest_fetch(uint32_t node_handle, int32_t tm_mode, const uint32_t* source_handles,
                                    int32_t source_count, const uint64_t* anim_handles, int32_t anim_count,
                                    float* world_f32, double* world_f64, int32_t use_g6, float* local_f32,
                                    uint32_t* item_source, uint64_t* item_anim, int32_t* item_number,
                                    float* item_vec4, float* item_vec6, int32_t* item_extra256,
                                    int32_t* item_extra144, int32_t* item_flags) {
    try {
        FetchRequest request{node_handle, tm_mode, source_handles, source_count, anim_handles, anim_count,
                             use_g6 != 0};
        // Filled by position, so this order has to follow the fields of FetchArrays. Some
        // neighbours share a type, such as item_extra256 and item_extra144, and swapping those
        // would compile and silently exchange their contents.
        FetchArrays arrays{world_f32, world_f64,    local_f32,     item_source,   item_anim, item_number,
                           item_vec4, item_vec6, item_extra256, item_extra144, item_flags};
        // Zero or more is the item count and a negative value is a Result.
        return fetchItems(request, arrays);
    } catch (...) {
        forgetPrepared();
        return kException;
    }
}

HFP_EXPORT int32_t hfp_forest_peek(void* dst, int32_t len, void** items_out) {
    try {
        return peekItems(dst, len, items_out);
    } catch (...) {
        // Unlike prepare and fetch, a failed peek keeps the prepared set, which can still be
        // fetched or released.
        return kException;
    }
}

HFP_EXPORT void hfp_forest_release(void) {
    try {
        releasePrepared();
    } catch (...) {
        forgetPrepared();
    }
}

// A non-null out needs room for four values. With null the caller still gets the stride, which a
// fetch resets to 0 until its detection succeeds.
HFP_EXPORT int32_t hfp_last_error(int32_t* out) {
    const LastError& error = lastError();
    if (out) {
        out[0] = error.stage;
        out[1] = error.item;
        out[2] = error.detail;
        out[3] = error.stride;
    }
    return error.stride;
}

HFP_EXPORT void hfp_g6(double* values, int64_t count) {
    if (!values) return;
    for (int64_t i = 0; i < count; ++i) values[i] = roundG6(values[i]);
}

HFP_EXPORT int32_t hfp_sort_items(const int32_t* keys, const double* matrices, int64_t count, int64_t* order_out) {
    try {
        // The count is tested before the pointers, so an empty sort succeeds even with null
        // arrays.
        if (count <= 0) return kOk;
        if (!keys || !matrices || !order_out) return kException;
        sortItems(keys, matrices, count, order_out);
        return kOk;
    } catch (...) {
        return kException;
    }
}

// raw_out must have room for seven values, which are zeroed before the plug-in is asked.
HFP_EXPORT int32_t hfp_forest_raw_probe(int32_t* raw_out) {
    try {
        return probeForestTable(raw_out);
    } catch (...) {
        return kException;
    }
}

// rc_out must have room for eight values; those filled before a failure stay filled.
HFP_EXPORT int32_t hfp_rc_probe(uint32_t node_handle, int32_t* rc_out) {
    try {
        return probeRailClone(node_handle, rc_out);
    } catch (...) {
        return kException;
    }
}

}  // extern "C"
