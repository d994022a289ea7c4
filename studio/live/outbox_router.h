#pragma once
// The host's outbox results, taken once per loop iteration and handed to their owners by the
// range of their request id: the live merge's below 10^12, the material editor's from 10^12, the gizmo's from 2 x 10^12,
// the material lister's from 3 x 10^12, the camera link's from 4 x 10^12 on. Results without a
// readable id go to the live merge, which drops them.

#include <cstdint>
#include <string>
#include <vector>

class LiveLinkSession;

struct RoutedOutboxResults {
    std::vector<std::string> material, gizmo, lister, cameraLink;
    std::vector<std::string> merge;  // below 10^12 (no readable id counts as 0): the live merge's
};

// The result's "id" (a number of 0 or more, its fraction dropped); 0 for text that does not
// parse or has none. Owners that take only whole ids check again.
std::uint64_t outboxResultId(const std::string& text);
RoutedOutboxResults routeOutboxResults(std::vector<std::string> results);

// One iteration of the host write-backs: the results routed, the gizmo's step, the material
// write-back pump, the lister's answers and the camera link. Without a link everything runs
// unlinked.
void stepHostWritebacks(LiveLinkSession* link);

// The camera link's step: queued camera messages go out while the host polls the outbox, and
// its results are settled. A null link still keeps the last host noted.
void stepCameraLink(LiveLinkSession* link, const std::vector<std::string>& results);
