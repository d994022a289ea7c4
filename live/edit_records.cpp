/*
 * Moves are built on the member-wise swap, because default moves would leave addHidden and the
 * optionals set in the source.
 */
#include "live/edit_records.h"

#include <utility>

LiveDelta::LiveDelta(LiveDelta&& other) noexcept { swap(*this, other); }

LiveDelta& LiveDelta::operator=(LiveDelta&& other) noexcept {
    // Take the source whole, then leave it as a default delta.
    LiveDelta taken;
    // On self-assignment the content goes into the temporary and comes back with the second swap,
    // so nothing is lost.
    swap(taken, other);
    swap(*this, taken);
    return *this;
}

void swap(LiveDelta& a, LiveDelta& b) noexcept {
    using std::swap;
    swap(a.materials, b.materials);
    swap(a.assignments, b.assignments);
    swap(a.lights, b.lights);
    swap(a.visibility, b.visibility);
    swap(a.environment, b.environment);
    swap(a.environmentMap, b.environmentMap);
    swap(a.cameras, b.cameras);
    swap(a.addBundles, b.addBundles);
    swap(a.addHidden, b.addHidden);
    swap(a.retire, b.retire);
    swap(a.lightLinks, b.lightLinks);
    swap(a.clippers, b.clippers);
}
