#include "studio/live/merge_step.h"

#include "live/host_link/light_mix_apply.h"
#include "live/host_link/outbox_delivery.h"
#include "live/link/session.h"

namespace {

// What the last iteration saw of the connection.
struct LinkSeen {
    bool linked = false, canApply = false;
    std::string sceneKey;
};

}  // namespace

void stepLiveMerge(LiveLinkSession* link, const std::vector<std::string>& results) {
    host_link::MergeState& state = host_link::mergeState();
    const host_link::MergeHooks& hooks = host_link::mergeHooks();
    static LinkSeen seen;
    const bool linked = link && link->hostLinked();
    const std::string sceneKey = link ? link->sceneKey() : std::string();
    // Items of one connection and scene never reach another, whose light ids name other lights.
    if ((seen.linked && !linked) || (!seen.sceneKey.empty() && sceneKey != seen.sceneKey))
        host_link::endOutboxItems(state, hooks);
    seen.linked = linked;
    seen.sceneKey = sceneKey;
    if (!link) {
        host_link::deliverOutboxResults(state, hooks, false, {}, results);
    } else {
        for (auto& [id, json] : host_link::takeOutboxForSending(state)) link->queueOutboxItem(id, std::move(json));
        host_link::deliverOutboxResults(state, hooks, link->outboxActive(), link->takeDeliveredOutboxIds(), results);
    }
    // The apply button follows the link's state as well as the outbox's.
    const bool canApply = host_link::canApplyLightMix(state, hooks);
    if (canApply != seen.canApply) {
        seen.canApply = canApply;
        host_link::refreshPanelAndTexts(hooks);
    }
}
