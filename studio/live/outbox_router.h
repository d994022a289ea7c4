#pragma once
// The host's outbox results, taken once per loop step and handed to their owners by the
// range of their "id": below 10^12 the live outbox, from 10^12 the material editor, from
// 2×10^12 the gizmo's write-backs, from 3×10^12 the material lister, from 4×10^12 on the
// camera link. A result without a readable id, or of a range nobody takes yet, is dropped.

#include <string>
#include <vector>

class LiveLinkSession;

struct RoutedOutboxResults {
    std::vector<std::string> gizmo;
    std::vector<std::string> cameraLink;
};

RoutedOutboxResults routeOutboxResults(std::vector<std::string> results);

// The camera link's step: queued camera messages go out while the host polls the outbox, and
// its results are settled. A null link still keeps the last host noted.
void stepCameraLink(LiveLinkSession* link, const std::vector<std::string>& results);
