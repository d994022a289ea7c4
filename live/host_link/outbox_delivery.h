#pragma once
// The outbox from queueing to result: items handed to the Live Link connection, delivery
// reports, the host's results with the studio-side preparations undone for what the host did
// not apply, the sync message and the echo window of applied light items.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "live/host_link/merge_state.h"

namespace host_link {

inline constexpr std::uint64_t kEchoWindowMs = 4000;

// Every queued item as {id, JSON}; each moves to the waiting store.
std::vector<std::pair<std::uint64_t, std::string>> takeOutboxForSending(MergeState& s);

void deliverOutboxResults(MergeState& s, const MergeHooks& h, bool hostPollsOutbox,
                          const std::vector<std::uint64_t>& deliveredIds, const std::vector<std::string>& results);

// The connection ended or the scene changed: every delivered item ends as failed (its
// preparations undone), items not yet delivered are dropped and nothing waits for an echo.
void endOutboxItems(MergeState& s, const MergeHooks& h);

// Something is queued, waiting, delivered or awaiting its echo.
bool outboxBusy(const MergeState& s);

}  // namespace host_link
