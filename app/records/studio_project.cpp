#include "app/records/studio_project.h"

#include <memory>
#include <type_traits>

#include "app/process/sun_region.h"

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
