/*
 * Builds the card list for a switch in three passes over the two lists, matching host cards by
 * their source, and gives up on a list above the limit.
 */
#include "studio/live/switch_cards.h"

#include <algorithm>
#include <optional>

namespace {

const CameraBookmark* findSource(const std::vector<CameraBookmark>& cards, const std::string& source) {
    const auto it = std::find_if(cards.begin(), cards.end(), [&](const CameraBookmark& c) { return c.source == source; });
    return it == cards.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::vector<CameraBookmark>> directSwitchCards(const std::vector<CameraBookmark>& requested,
                                                             const std::vector<CameraBookmark>& current,
                                                             bool hostCamerasLive) {
    std::vector<CameraBookmark> cards;
    for (const CameraBookmark& c : requested)
        if (!c.isHostCamera()) cards.push_back(c);
    // With requested cards A and host card H1, and current cards B, H1 and H2, the result is A,
    // H2, H1: B is dropped, and H1 comes from the current list only when hostCamerasLive is set.
    for (const CameraBookmark& c : current)
        if (c.isHostCamera() && !findSource(requested, c.source)) cards.push_back(c);
    for (const CameraBookmark& c : requested) {
        if (!c.isHostCamera()) continue;
        const CameraBookmark* host = hostCamerasLive ? findSource(current, c.source) : nullptr;
        cards.push_back(host ? *host : c);
    }
    if (cards.size() > kMaxSavedCameras) return std::nullopt;
    return cards;
}
