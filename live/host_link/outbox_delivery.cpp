/*
 * Carries outbox items from the queue to waiting, then to delivered, and ends them when the host's
 * result arrives. Light edits and created lights are also kept in separate stores until an echo
 * shows them coming back. One call handles the polling flag, then deliveries, then results, then
 * echoes that are overdue, and each step relies on the one before. Panel and material lists are
 * read as copies, edited and written back through the hooks. When the connection ends, delivered
 * items are answered as failed through this same path.
 */
#include "live/host_link/outbox_delivery.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/process/log_stream.h"
#include "live/host_link/conflicts.h"
#include "live/host_link/settling.h"
#include "live/json_integers.h"

namespace host_link {

namespace {

struct ResultFields {
    std::uint64_t id = 0;
    std::string status, message;
};

// A member of another type counts as missing; nothing here raises.
std::optional<ResultFields> readResult(const std::string& text) {
    // With exceptions switched off, malformed text becomes a discarded value, which the object
    // check then rejects.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto id = j.find("id");
    if (id == j.end()) return std::nullopt;
    const std::optional<std::uint64_t> value = json_integers::unsignedTruncated(*id);
    if (!value) return std::nullopt;
    ResultFields r;
    r.id = *value;
    const auto status = j.find("status");
    // A missing status counts as failed, so an item with a readable id still gets finished instead
    // of staying in delivered.
    r.status = status != j.end() && status->is_string() ? status->get<std::string>() : "failed";
    const auto message = j.find("message");
    if (message != j.end() && message->is_string()) r.message = message->get<std::string>();
    return r;
}

// Without a clock every time is 0, so no elapsed time exceeds the echo window and no item expires.
std::uint64_t now(const MergeHooks& h) { return h.nowMs ? h.nowMs() : 0; }

}  // namespace

std::vector<std::pair<std::uint64_t, std::string>> takeOutboxForSending(MergeState& s) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (OutboxItem& item : s.queue) {
        // Id and JSON are copied out before the next line moves the item into waiting.
        out.emplace_back(item.id, item.json);
        s.waiting.try_emplace(item.id, std::move(item));
    }
    s.queue.clear();
    return out;
}

// Stays true after the results are in while a light still awaits its echo.
bool outboxBusy(const MergeState& s) {
    return !s.queue.empty() || !s.waiting.empty() || !s.delivered.empty() || !s.appliedAwaitingEcho.empty() ||
           !s.createdLightsAwaitingEcho.empty();
}

// Deliveries are handled before results, so a result that arrives in the same call as its delivery
// finds the item in s.delivered.
void deliverOutboxResults(MergeState& s, const MergeHooks& h, bool hostPollsOutbox,
                          const std::vector<std::uint64_t>& deliveredIds, const std::vector<std::string>& results) {
    if (hostPollsOutbox != s.hostOutboxAvailable) {
        s.hostOutboxAvailable = hostPollsOutbox;
        refreshPanelAndTexts(h);
    }
    if (!deliveredIds.empty()) {
        std::vector<MaterialOverride> materials = materialOverridesOf(h);
        for (std::uint64_t id : deliveredIds) {
            const auto it = s.waiting.find(id);
            // An unknown id is skipped, and so is a repeated one, since the first pass erased it
            // from waiting.
            if (it == s.waiting.end()) continue;
            const OutboxItem& item = it->second;
            // A material override gives up its sent bits at delivery, and its conflicts are set
            // aside in case the host does not apply it. A light edit keeps its value for now and
            // waits for its echo with a time stamp.
            if (item.material) {
                clearMaterialOverrideBits(materials, item.material->layer, materialChangeMask(*item.material));
                s.setAsideConflicts[id] = takeLiveConflicts(s, 1, item.material->layer);
            } else if (item.light) {
                s.appliedAwaitingEcho.try_emplace(id, AwaitingEcho{item, now(h)});
            } else if (item.viewerLight) {
                s.createdLightsAwaitingEcho.push_back(item);
            }
            // The item is a reference into waiting, so it has to be copied before the erase.
            s.delivered.try_emplace(id, item);
            s.waiting.erase(it);
        }
        {
            UnrecordedScope scope(h);
            if (h.installMaterialOverrides) h.installMaterialOverrides(materials);
        }
        log_stream::Line("LIVE OUTBOX DELIVERED").field("items", deliveredIds.size()).write();
    }
    // Read after the deliveries above were stamped. An earlier reading could be smaller than a
    // stamp, and the unsigned difference below would wrap and expire the item at once.
    const std::uint64_t nowMs = now(h);
    if (!results.empty()) {
        std::vector<LightOverride> values = lightValuesOf(h);
        std::vector<ViewerLight> viewerLights = viewerLightsOf(h);
        std::vector<MaterialOverride> materials = materialOverridesOf(h);
        std::string firstMessage;
        bool noneMatched = true, lightsBack = false;
        for (const std::string& text : results) {
            const std::optional<ResultFields> r = readResult(text);
            if (!r) continue;
            log_stream::Line("LIVE OUTBOX RESULT").field("id", r->id).text("status", r->status).text("message", r->message).write();
            const auto it = s.delivered.find(r->id);
            if (it == s.delivered.end()) continue;
            noneMatched = false;
            const OutboxItem item = it->second;
            if (r->status == "applied") {
                // An applied light stays in appliedAwaitingEcho, so its override is not taken out
                // here.
                ++s.appliedCount;
            } else {
                // An item that was not applied has no echo to wait for, so it leaves both echo
                // stores.
                s.appliedAwaitingEcho.erase(r->id);
                if (item.light && item.batchKey != 0) settleGroupItem(s, h, values, item, false);
                std::erase_if(s.createdLightsAwaitingEcho, [&](const OutboxItem& c) { return c.id == r->id; });
                // An unrelated echo took the light away before this answer: it comes back.
                if (const auto gone = s.echoRemovedLights.find(r->id); gone != s.echoRemovedLights.end()) {
                    if (std::find(viewerLights.begin(), viewerLights.end(), gone->second) == viewerLights.end()) {
                        viewerLights.push_back(gone->second);
                        lightsBack = true;
                    }
                }
                (r->status == "kept" ? s.keptCount : s.failedCount) += 1;
                // Delivery cleared the override, so it is put back when its layer has none now. An
                // override already present on that layer is left as it is.
                if (item.material) {
                    const bool present = std::any_of(materials.begin(), materials.end(), [&](const MaterialOverride& m) {
                        return m.layer == item.material->layer;
                    });
                    if (!present) materials.push_back(*item.material);
                    if (const auto aside = s.setAsideConflicts.find(r->id); aside != s.setAsideConflicts.end())
                        addConflicts(s, aside->second);
                }
                // The status text carries a single message: the first non-empty one from an item
                // that was not applied.
                if (firstMessage.empty() && !r->message.empty()) firstMessage = r->message;
            }
            // Runs for applied items too, so the stored light and conflicts do not outlive the
            // answer.
            s.echoRemovedLights.erase(r->id);
            s.setAsideConflicts.erase(r->id);
            s.delivered.erase(r->id);
        }
        {
            UnrecordedScope scope(h);
            if (h.installMaterialOverrides) h.installMaterialOverrides(materials);
        }
        // Returned viewer lights need their own flag, because the comparison covers just the light
        // rows. If neither changed, the panel is not rewritten.
        if (lightsBack || values != lightValuesOf(h)) restoreLightMixUnrecorded(s, h, values, viewerLights);
        // The summary waits until nothing is queued, waiting or delivered. The counts add up over
        // several calls and start again at 0 afterwards: 2 applied in one call and 1 in the next
        // are reported as 3.
        if (s.delivered.empty() && s.waiting.empty() && s.queue.empty()) {
            const std::string host = hostNameOf(h);
            std::string text = noneMatched ? "Synced to " + host + ": " : host + " applied ";
            text += std::to_string(s.appliedCount) + " Halcyte edit(s)";
            if (s.keptCount) text += "; " + std::to_string(s.keptCount) + " stay Halcyte overrides";
            if (s.failedCount) text += "; " + std::to_string(s.failedCount) + " failed";
            if (!firstMessage.empty()) text += " (" + firstMessage + ")";
            text += " (undo in " + host + ": Ctrl+Z).";
            setStatusOf(h, text);
            s.appliedCount = s.keptCount = s.failedCount = 0;
        }
        refreshPanelAndTexts(h);
    }
    if (!s.appliedAwaitingEcho.empty()) {
        std::vector<LightOverride> values = lightValuesOf(h);
        bool removed = false;
        for (auto it = s.appliedAwaitingEcho.begin(); it != s.appliedAwaitingEcho.end();) {
            // An item exactly as old as the window still waits; it expires once it is older.
            if (nowMs - it->second.deliveredMs <= kEchoWindowMs) {
                ++it;
                continue;
            }
            // The item lives inside the map entry, so it is folded before the entry is erased.
            foldAppliedLightItem(s, h, values, it->second.item);
            it = s.appliedAwaitingEcho.erase(it);
            removed = true;
        }
        if (removed) restoreLightMixUnrecorded(s, h, values, viewerLightsOf(h));
    }
}

// Queued and waiting items can simply be dropped: material bits are cleared at delivery, so their
// overrides are still in place. Emptying both stores also lets the closing summary appear once the
// delivered items have been answered.
void endOutboxItems(MergeState& s, const MergeHooks& h) {
    if (!outboxBusy(s)) return;
    s.queue.clear();
    s.waiting.clear();
    std::vector<std::string> results;
    const std::string message = "the connection ended before " + hostNameOf(h) + " answered";
    for (const auto& [id, item] : s.delivered)
        results.push_back(nlohmann::json{{"id", id}, {"status", "failed"}, {"message", message}}.dump());
    // Applied items lose their echo: the studio keeps its values rather than guessing.
    std::vector<std::uint64_t> unanswered;
    // These items already had their result. Removing them before the call keeps its expiry step
    // from folding their values out.
    for (const auto& [id, e] : s.appliedAwaitingEcho)
        if (!s.delivered.count(id)) unanswered.push_back(id);
    for (std::uint64_t id : unanswered) s.appliedAwaitingEcho.erase(id);
    // Created lights that are still in delivered stay, as their failed result removes them below.
    std::erase_if(s.createdLightsAwaitingEcho, [&](const OutboxItem& c) { return !s.delivered.count(c.id); });
    const bool polls = s.hostOutboxAvailable;
    // Passing the current flag back leaves it unchanged, so the first step does nothing.
    deliverOutboxResults(s, h, polls, {}, results);
    s.appliedAwaitingEcho.clear();
    s.createdLightsAwaitingEcho.clear();
    s.echoRemovedLights.clear();
    s.setAsideConflicts.clear();
    pruneFoldBatches(s);
    log_stream::Line("LIVE OUTBOX ENDED").field("answered_failed", results.size()).write();
}

}  // namespace host_link
