/*
 * Builds, move-assigns and updates the project record. Hidden names are merged into every list
 * that keeps its own, so the project and its states agree on them.
 */
#include "app/records/studio_project.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "app/process/sun_region.h"

// Move assignment destroys the target before rebuilding it; a throwing move constructor would
// leave no valid object behind.
static_assert(std::is_nothrow_move_constructible_v<StudioProject>);

StudioProject::StudioProject() {
    const DefaultSunLocation place = defaultSunLocation();
    sunLocation.latitude = place.latitude;
    sunLocation.longitude = place.longitude;
    sunLocation.timeZone = place.utcOffsetHours;
}

StudioProject& StudioProject::operator=(StudioProject&& other) noexcept {
    // The standard lists empty themselves when moved into themselves, so a
    // self-move must not reach them. Otherwise rebuild in place from the source.
    if (this != &other) {
        std::destroy_at(this);
        std::construct_at(this, std::move(other));
    }
    return *this;
}

namespace {

void mergeInto(std::vector<std::string>& list, const std::vector<std::string>& names) {
    list.insert(list.end(), names.begin(), names.end());
    // unique removes only neighbouring duplicates, so sorting comes first: {b, d} with {a, b}
    // becomes {a, b, d}.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

void StudioProject::mergeNameList(const std::vector<std::string>& names) {
    if (names.empty()) return;
    mergeInto(hiddenObjects, names);
    for (SceneState& state : sceneStates)
        if (state.objectsPart) mergeInto(state.hiddenObjects, names);
    // No flag check is needed, as this list holds objects states only.
    for (SceneState& state : stateSets.objects) mergeInto(state.hiddenObjects, names);
}
