/*
 * Turns the light overrides of the panel into outbox items for the host and queues them.
 * applyLightMixToHost calls buildLightMixItems, which folds the light material section into its
 * member rows, reduces instance groups to one row each and adds the viewer lights still to be
 * created. Anything already in flight is left out, where in flight means held in one of the stores
 * of MergeState, from the queue to the wait for an echo. pendingLightMixChangeCount runs the same
 * builder with a throwaway counter, so the number shown and the items sent follow the same rules.
 */
#include "live/host_link/light_mix_apply.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "app/process/log_stream.h"

namespace host_link {

namespace {

// Includes the section's own row, unlike expandSectionIntoLightMaterials, which takes only the
// members above it.
bool inLightMaterialRange(std::uint32_t id) { return id >= kLightMaterialSection && id <= 0x2FFFFu; }

// sRGB byte to linear light: 128 becomes about 0.216, not 0.5. Tints have to be multiplied in this
// form; encode is the way back.
double decode(std::uint32_t byte) {
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

std::uint32_t encode(double c) {
    c = std::clamp(c, 0.0, 1.0);
    c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 0.41666666) - 0.055;
    return static_cast<std::uint32_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0));
}

const LightOverride* find(const std::vector<LightOverride>& values, std::uint32_t row) {
    for (const LightOverride& o : values)
        if (rowId(o) == row) return &o;
    return nullptr;
}

}  // namespace

// The section acts on top of the member's own value: both must be on, the multipliers are
// multiplied and the tints combined. Own 2 with section 0.5 gives 1, while 60 with 3 would be 180
// and is held at 100. All other fields, the id included, stay the member's.
LightOverride foldSectionValue(const LightOverride& own, const LightOverride& section) {
    LightOverride sent = own;
    sent.enabled = section.enabled && own.enabled;
    sent.multiplier = std::clamp(own.multiplier * section.multiplier, 0.0f, 100.0f);
    sent.tint = combineLightTints(section.tint, own.tint);
    return sent;
}

namespace {

// Looks through every stage a light item passes: queued, waiting, delivered, and applied but not
// yet echoed. A new stage must be added here and in itemInFlight, or its lights would be sent
// twice.
template <typename F>
bool anyLightItem(const MergeState& s, F&& match) {
    for (const OutboxItem& i : s.queue)
        if (i.light && match(*i.light)) return true;
    for (const auto* store : {&s.waiting, &s.delivered})
        for (const auto& [id, i] : *store)
            if (i.light && match(*i.light)) return true;
    for (const auto& [id, e] : s.appliedAwaitingEcho)
        if (e.item.light && match(*e.item.light)) return true;
    return false;
}

bool itemInFlight(const MergeState& s, std::uint64_t id) {
    for (const OutboxItem& i : s.queue)
        if (i.id == id) return true;
    return s.waiting.count(id) || s.delivered.count(id) || s.appliedAwaitingEcho.count(id);
}

}  // namespace

// Compares values only. Id and source are left out so that different members of an instance group
// can count as equal.
bool lightValuesEqual(const LightOverride& a, const LightOverride& b) {
    return a.enabled == b.enabled && a.multiplier == b.multiplier && a.tint == b.tint && a.invisible == b.invisible &&
           a.affectDiffuse == b.affectDiffuse && a.affectSpecular == b.affectSpecular &&
           a.affectReflections == b.affectReflections && a.sunSize == b.sunSize;
}

LightOverride neutralLightValue(std::uint32_t row, const std::string& name) {
    LightOverride o;
    o.id = static_cast<std::int32_t>(row);
    o.source = name;
    return o;
}

LightOverride lightOverrideOrDefault(const std::vector<LightOverride>& values, std::uint32_t row,
                                     const std::string& name) {
    const LightOverride* o = find(values, row);
    return o ? *o : neutralLightValue(row, name);
}

// Picks the member whose value is the most common in the group; members without a row vote as
// neutral. For group 5, 6, 7 with only 6 and 7 at multiplier 2, neutral has one vote and the
// doubled value two, so 6 is returned. An empty group gives 0.
std::uint32_t instanceGroupRepresentative(const std::vector<std::uint32_t>& group,
                                          const std::vector<LightOverride>& values) {
    if (group.empty()) return 0;
    std::vector<std::pair<LightOverride, int>> tally;
    for (std::uint32_t m : group) {
        const LightOverride v = lightOverrideOrDefault(values, m);
        auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return lightValuesEqual(t.first, v); });
        if (it == tally.end()) tally.push_back({v, 1});
        else ++it->second;
    }
    const auto* winner = &tally.front();
    // The strict comparison lets the value met first in group order win a tie.
    for (const auto& t : tally)
        if (t.second > winner->second) winner = &t;
    for (std::uint32_t m : group)
        if (lightValuesEqual(lightOverrideOrDefault(values, m), winner->first)) return m;
    return group.front();
}

// Rows outside any group pass through unchanged. A group yields at most one row, at the place of
// its first member in the list.
std::vector<LightOverride> foldInstanceGroups(const std::vector<LightOverride>& values, const LightGroups& groups) {
    std::map<std::uint32_t, std::size_t> groupOf;
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (std::uint32_t m : groups[g]) groupOf[m] = g;
    std::vector<bool> handled(groups.size(), false);
    std::vector<LightOverride> out;
    for (const LightOverride& o : values) {
        const auto it = groupOf.find(rowId(o));
        if (it == groupOf.end()) {
            out.push_back(o);
            continue;
        }
        if (handled[it->second]) continue;
        handled[it->second] = true;
        // The representative has no row when the neutral value wins through members without one;
        // the group then adds nothing.
        if (const LightOverride* rep = find(values, instanceGroupRepresentative(groups[it->second], values)))
            out.push_back(*rep);
    }
    return out;
}

// Multiplies two tints in linear light and scales the result so that its strongest channel is 255.
// Only the colour ratio survives: 0x808080 with itself gives three equal products, each divided by
// itself, hence 0xFFFFFF. White is neutral and returns the other tint untouched, without that
// scaling.
std::uint32_t combineLightTints(std::uint32_t a, std::uint32_t b) {
    if ((a & 0xFFFFFFu) == 0xFFFFFFu) return b & 0xFFFFFFu;
    if ((b & 0xFFFFFFu) == 0xFFFFFFu) return a & 0xFFFFFFu;
    double c[3];
    for (int i = 0; i < 3; ++i) c[i] = decode((a >> (8 * i)) & 0xFFu) * decode((b >> (8 * i)) & 0xFFu);
    double m = c[0];
    for (double v : c) m = std::max(m, v);
    // Tints with no channel in common, such as 0x0000FF and 0xFF0000, multiply to black; returning
    // here avoids dividing by zero.
    if (!(m > 0)) return 0;
    return encode(c[0] / m) | encode(c[1] / m) << 8 | encode(c[2] / m) << 16;
}

// Each pair holds the value for the host and the member's own value from the panel. Members
// without a row start from neutral, so the section reaches them as well.
std::vector<LightMixFoldEntry> expandSectionIntoLightMaterials(const std::vector<LightOverride>& values,
                                                               const LightMaterialRows& rows) {
    const LightOverride* section = find(values, kLightMaterialSection);
    if (!section || isNeutralLightValue(*section)) return {};
    std::vector<LightMixFoldEntry> pairs;
    for (const auto& [id, name] : rows) {
        if (id <= kLightMaterialSection || id > 0x2FFFFu) continue;
        const LightOverride own = lightOverrideOrDefault(values, id, name);
        const LightOverride sent = foldSectionValue(own, *section);
        // The two can cancel out: section 2 with own 0.5 gives 1, and with nothing else changed
        // there is nothing to send.
        if (!isNeutralLightValue(sent)) pairs.push_back({sent, own});
    }
    return pairs;
}

// Instances of a group are sent as one row, so an item for any member blocks the others too.
bool isLightInFlight(const MergeState& s, const LightGroups& groups, std::uint32_t row) {
    const std::vector<std::uint32_t>* group = nullptr;
    for (const auto& g : groups)
        if (std::find(g.begin(), g.end(), row) != g.end()) {
            group = &g;
            break;
        }
    return anyLightItem(s, [&](const LightOverride& o) {
        return rowId(o) == row || (group && std::find(group->begin(), group->end(), rowId(o)) != group->end());
    });
}

// A light waiting to be created has no host id yet, so it is recognised by its values.
bool isViewerLightInFlight(const MergeState& s, const ViewerLight& light) {
    const auto same = [&](const OutboxItem& i) { return i.viewerLight && viewerLightsEqual(*i.viewerLight, light); };
    if (std::any_of(s.queue.begin(), s.queue.end(), same)) return true;
    for (const auto* store : {&s.waiting, &s.delivered})
        for (const auto& [id, i] : *store)
            if (same(i)) return true;
    return std::any_of(s.createdLightsAwaitingEcho.begin(), s.createdLightsAwaitingEcho.end(), same);
}

// Forgets fold members whose items have left every stage, and a batch once it has no members.
// Until then buildLightMixItems starts no new fold.
void pruneFoldBatches(MergeState& s) {
    for (auto b = s.foldBatches.begin(); b != s.foldBatches.end();) {
        std::erase_if(b->second.entries, [&](const auto& e) { return !itemInFlight(s, e.first); });
        b = b->second.entries.empty() ? s.foldBatches.erase(b) : std::next(b);
    }
}

bool lightMaterialGroupApply() {
    // Read once, on the first call; later changes to the environment have no effect. Only the
    // exact text 0 turns folding off.
    static const bool on = [] {
        const char* v = std::getenv("HALCYTE_LIGHT_MATERIAL_GROUP_APPLY");
        return !(v && std::string(v) == "0");
    }();
    return on;
}

// Ids are drawn from counter, which is advanced for each item. The batch may be null when only the
// items matter. State is changed in one respect, even for a mere count: finished fold batches are
// pruned.
std::vector<OutboxItem> buildLightMixItems(MergeState& s, const MergeHooks& h, std::uint64_t& counter,
                                           LightMixFoldBatch* batch) {
    if (!hasPanel(h)) return {};
    const std::vector<LightOverride> values = lightValuesOf(h);
    const LightGroups groups = h.instanceGroups ? h.instanceGroups() : LightGroups{};
    std::vector<OutboxItem> items;
    bool folding = false;
    if (lightMaterialGroupApply()) {
        pruneFoldBatches(s);
        // While this stays true, the loop below skips all light material rows. That holds during
        // an unfinished batch, and also when a member is busy or the fold yields no pairs, so no
        // member is sent without the section's share.
        folding = true;
        const LightOverride* section = find(values, kLightMaterialSection);
        if (s.foldBatches.empty()) {
            if (!section || isNeutralLightValue(*section)) {
                folding = false;
            } else {
                const std::vector<LightMixFoldEntry> pairs =
                    expandSectionIntoLightMaterials(values, h.lightMaterialRows ? h.lightMaterialRows() : LightMaterialRows{});
                const bool busy = std::any_of(pairs.begin(), pairs.end(),
                                              [&](const LightMixFoldEntry& p) { return isLightInFlight(s, groups, rowId(p.own)); });
                if (!busy && !pairs.empty()) {
                    // All items of the fold carry the id of the first one as their batch key.
                    const std::uint64_t key = counter;
                    if (batch) {
                        batch->section = *section;
                        batch->entries.clear();
                        batch->folded = false;
                    }
                    for (const LightMixFoldEntry& p : pairs) {
                        const std::uint64_t id = counter++;
                        OutboxItem item = makeLightItem(id, p.sent, lightChangeMask(p.sent));
                        item.batchKey = key;
                        if (batch) batch->entries[id] = p;
                        items.push_back(std::move(item));
                    }
                }
            }
        }
    }
    for (const LightOverride& o : foldInstanceGroups(values, groups)) {
        const std::uint32_t id = rowId(o);
        if (folding && inLightMaterialRange(id)) continue;
        const std::uint8_t mask = lightChangeMask(o);
        // The light is on here but the host reports it off. It must be sent even with an unchanged
        // row, so bit 1 is forced into the mask: 2 becomes 3, and 0 becomes 1.
        const bool hostOff = id < 0x10000u && o.enabled && h.hostLightState && h.hostLightState(id) == 0;
        if ((mask == 0 && !hostOff) || isLightInFlight(s, groups, id)) continue;
        items.push_back(makeLightItem(counter++, o, static_cast<std::uint8_t>(mask | (hostOff ? 1 : 0))));
    }
    for (const ViewerLight& v : viewerLightsOf(h))
        if (!isViewerLightInFlight(s, v)) items.push_back(makeCreateLightItem(counter++, v));
    return items;
}

std::size_t pendingLightMixChangeCount(MergeState& s, const MergeHooks& h) {
    std::uint64_t scratch = 0;
    return buildLightMixItems(s, h, scratch, nullptr).size();
}

bool canApplyLightMix(const MergeState& s, const MergeHooks& h) {
    return linkConnected(h) && s.hostOutboxAvailable && s.editsAllowedWhileLinked;
}

void applyLightMixToHost(MergeState& s, const MergeHooks& h) {
    if (!linkConnected(h) || !s.hostOutboxAvailable) {
        setStatusOf(h, "Apply needs a Live Link connection to 3ds Max or Blender.");
        return;
    }
    LightMixFoldBatch batch;
    batch.section = neutralLightValue(0);
    std::vector<OutboxItem> items = buildLightMixItems(s, h, nextOutboxItemId(), &batch);
    if (items.empty()) {
        setStatusOf(h, "Nothing to apply: the lights here match " + hostNameOf(h) + ".");
        return;
    }
    std::size_t newLights = 0;
    for (const OutboxItem& i : items) newLights += i.kind == OutboxItemKind::CreateLight;
    // The member count is taken now because the batch is moved away on the next line.
    const std::size_t lights = items.size() - newLights, members = batch.entries.size();
    // An empty batch has no first entry to take a key from, hence the test. The items must be
    // queued before anything prunes, since a batch with no item in any stage would be discarded.
    if (members) s.foldBatches[batch.entries.begin()->first] = std::move(batch);
    for (OutboxItem& i : items) s.queue.push_back(std::move(i));
    log_stream::Line("LIGHTMIX APPLY queued")
        .field("lights", lights)
        .field("new_lights", newLights)
        .field("group_members", members)
        .write();
    setStatusOf(h, "Applying " + std::to_string(lights + newLights) + " light change(s) to " + hostNameOf(h) +
                       " (one undo step there)...");
}

}  // namespace host_link
