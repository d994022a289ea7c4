#pragma once
// The host's outbox results, taken once per loop iteration and handed to their owners by the
// range of their request id: the material editor's from 10^12, the gizmo's from 2 x 10^12,
// the material lister's from 3 x 10^12. Results of no owner are dropped.

#include <cstdint>
#include <string>
#include <vector>

class LiveLinkSession;

struct RoutedOutboxResults {
    std::vector<std::string> material, gizmo, lister;
};

// The result's "id" (a whole number of 0 or more); 0 for text that does not parse or has none.
std::uint64_t outboxResultId(const std::string& text);
RoutedOutboxResults routeOutboxResults(std::vector<std::string> results);

// One iteration of the host write-backs: the results routed, the gizmo's step, the material
// write-back pump and the lister's answers. Without a link everything runs unlinked.
void stepHostWritebacks(LiveLinkSession* link);
