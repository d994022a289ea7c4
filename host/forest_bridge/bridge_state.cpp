/*
 * Keeps one prepared set and one error record as function-local statics, and ends a set either by
 * calling its interface back or, after a fault, by dropping the pointers alone.
 */
#include "host/forest_bridge/bridge_state.h"

#include "host/forest_bridge/interface_call.h"
#include "host/forest_bridge/plugin_ids.h"

namespace forest_bridge {

PreparedItems& prepared() {
    static PreparedItems state;
    return state;
}

LastError& lastError() {
    static LastError state;
    return state;
}

void releasePrepared() {
    PreparedItems& state = prepared();
    if (state.interface && state.items) {
        try {
            callEntry<void>(state.interface, kForestReleaseItems);
        } catch (...) {
        }
    }
    state = PreparedItems{};
}

void forgetPrepared() { prepared() = PreparedItems{}; }

}  // namespace forest_bridge
