/*
 * Asks a node's object interface for its item array and keeps the pointer, count and interface in
 * the shared state for later peeks and a fetch. The array stays the plug-in's: preparing copies
 * nothing, and releasePrepared hands it back.
 */
#include "host/forest_bridge/forest_items.h"

#include "host/forest_bridge/bridge_state.h"
#include "host/forest_bridge/interface_call.h"
#include "host/forest_bridge/plugin_ids.h"
#include "platform/os/guarded_read.h"

namespace forest_bridge {

int32_t prepareItems(uint32_t nodeHandle, int32_t* countOut) {
    // The earlier set goes back first, so a failed prepare leaves no set behind.
    releasePrepared();
    if (countOut) *countOut = 0;
    try {
        if (!hostCallsPresent()) return kNoNode;
        void* node = host_node_by_handle(nodeHandle);
        if (!node) return kNoNode;
        void* forest = objectInterface(node, kForestObjectInterface);
        if (!forest) return kNoInterface;

        int32_t count = 0;
        void* items = callEntry<void*>(forest, kForestRenderItems, &count);
        PreparedItems& state = prepared();
        // Stored even when there are no items, so a fetch can tell an empty set from no set.
        state.interface = forest;
        if (count > 0 && items) {
            state.items = static_cast<const unsigned char*>(items);
            state.count = count;
        }
        if (countOut) *countOut = state.count;
        return kOk;
    } catch (...) {
        forgetPrepared();
        return kException;
    }
}

int32_t peekItems(void* dst, int32_t len, void** itemsOut) {
    const PreparedItems& state = prepared();
    if (itemsOut) *itemsOut = const_cast<unsigned char*>(state.items);
    if (!state.items || len <= 0) return 0;
    // The length is the caller's word: read through the guarded copy so too long a span fails.
    if (os_memory::readGuarded(dst, state.items, static_cast<std::size_t>(len)) != 0) {
        lastError().detail = kAccessFault;
        return kException;
    }
    return len;
}

}  // namespace forest_bridge
