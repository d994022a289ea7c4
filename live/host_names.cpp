/*
 * Turns a host id, or failing that the first camera card with a known source prefix, into a
 * display name, and keeps the last non-empty reported id in one process-wide slot.
 */
#include "live/host_names.h"

std::string hostDisplayName(std::string_view hostId, const std::vector<CameraBookmark>& cards) {
    if (hostId == "3dsmax") return "3ds Max";
    if (hostId == "blender") return "Blender";
    for (const CameraBookmark& card : cards) {
        if (card.source.starts_with("max:")) return "3ds Max";
        if (card.source.starts_with("blender:")) return "Blender";
    }
    return "the host";
}

namespace {

std::string& hostIdSlot() {
    static std::string id;
    return id;
}

}  // namespace

const std::string& currentHostId() { return hostIdSlot(); }

void noteCurrentHostId(const std::string& hostId) {
    if (!hostId.empty()) hostIdSlot() = hostId;
}
