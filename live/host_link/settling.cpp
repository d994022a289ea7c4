/*
 * Removes from the override rows the values the host has applied and keeps what the user changed
 * since. A single light item goes through foldAppliedLightItem, which also clears group mates with
 * the same values. An item with a batchKey goes to settleGroupItem, which finds its batch in
 * MergeState and lets the first applied item fold the section value into the other light-material
 * rows. Rows left neutral are normally erased, and because an erase moves the vector's elements,
 * rows are found again by id instead of being held by iterator.
 */
#include "live/host_link/settling.h"

#include <algorithm>

#include "app/process/log_stream.h"

namespace host_link {

namespace {

void clearParts(LightOverride& o, std::uint8_t mask) {
    if (mask & 1) o.enabled = true;
    if (mask & 2) o.multiplier = 1.0f;
    if (mask & 4) o.tint = 0xFFFFFF;
}

// A row outside the sendable ids goes whatever values it still has.
bool dropsOut(const LightOverride& o) { return !isSendableLightRow(rowId(o)) || isNeutralLightValue(o); }

LightGroups groupsOf(const MergeHooks& h) { return h.instanceGroups ? h.instanceGroups() : LightGroups{}; }

}  // namespace

bool clearLightOverrideBits(std::vector<LightOverride>& rows, std::uint32_t id, std::uint8_t mask) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const LightOverride& o) { return rowId(o) == id; });
    if (it == rows.end()) return false;
    const LightOverride before = *it;
    clearParts(*it, mask);
    if (dropsOut(*it)) {
        rows.erase(it);
        // True even when the mask changed nothing, since the row itself is gone: an already
        // neutral row ends here.
        return true;
    }
    return !(before == *it);
}

bool clearMaterialOverrideBits(std::vector<MaterialOverride>& overrides, std::uint32_t layer, std::uint8_t mask) {
    auto it = std::find_if(overrides.begin(), overrides.end(), [&](const MaterialOverride& o) { return o.layer == layer; });
    if (it == overrides.end()) return false;
    const MaterialOverride before = *it;
    if (mask & 1) it->tint = 0xFFFFFF;
    // Just the flag goes; the roughness number stays in the row but no longer counts in the change
    // mask.
    if (mask & 2) it->overrideRoughness = false;
    if (mask & 4) it->normalStrength = 1.0f;
    if (materialChangeMask(*it) == 0) {
        overrides.erase(it);
        return true;
    }
    return !(before == *it);
}

void foldGroupMember(std::vector<LightOverride>& rows, const LightOverride& applied) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const LightOverride& o) { return rowId(o) == rowId(applied); });
    if (it == rows.end()) return;
    if (*it == applied) {
        rows.erase(it);
        return;
    }
    // The host holds the applied factor, so the row keeps the quotient: applied 2 and row 3 leave
    // 1.5. Zero cannot be divided out and is passed over.
    if (applied.multiplier != 1.0f && applied.multiplier > 0)
        it->multiplier = std::clamp(it->multiplier / applied.multiplier, 0.0f, 100.0f);
    if (!applied.enabled && !it->enabled) it->enabled = true;
    if ((applied.tint & 0xFFFFFFu) != 0xFFFFFFu && applied.tint == it->tint) it->tint = 0xFFFFFF;
    // Tests for neutral alone, unlike dropsOut, so a section row that still has a value of its own
    // stays.
    if (isNeutralLightValue(*it)) rows.erase(it);
}

void foldSectionIntoLightMaterial(std::vector<LightOverride>& values, const LightMixFoldBatch& batch,
                                  std::uint32_t row, const std::string& name) {
    const LightOverride folded = foldSectionValue(lightOverrideOrDefault(values, row, name), batch.section);
    auto it = std::find_if(values.begin(), values.end(), [&](const LightOverride& o) { return rowId(o) == row; });
    // A neutral result is stored as no row at all, whether or not one existed.
    if (!isNeutralLightValue(folded)) {
        if (it != values.end()) *it = folded;
        else values.push_back(folded);
    } else if (it != values.end()) {
        values.erase(it);
    }
}

bool settleFoldBatchItem(LightMixFoldBatch& batch, std::vector<LightOverride>& values, std::uint64_t itemId,
                         const LightMaterialRows& rows) {
    const auto it = batch.entries.find(itemId);
    if (it == batch.entries.end()) return false;
    // Copied because the erase destroys the entry, and its own value is still needed below.
    const LightMixFoldEntry taken = it->second;
    batch.entries.erase(it);
    bool first = false;
    if (!batch.folded) {
        first = true;
        batch.folded = true;
        // Every other light-material row takes in the section, even one with no override yet. The
        // item's own row is left out here and just loses its own value at the end.
        for (const auto& [id, name] : rows)
            if (id > kLightMaterialSection && id <= 0x2FFFFu && id != rowId(taken.own))
                foldSectionIntoLightMaterial(values, batch, id, name);
        // The rows just folded now include the section, so a waiting item must later take out what
        // was sent, not its own value alone.
        for (auto& [id, entry] : batch.entries) entry.own = entry.sent;
        LightOverride section = batch.section;
        section.id = static_cast<std::int32_t>(kLightMaterialSection);
        // The section now lives in the single rows, so it leaves the section row. If the user
        // changed that row meanwhile, the difference stays.
        foldGroupMember(values, section);
    }
    foldGroupMember(values, taken.own);
    return first;
}

std::vector<std::uint32_t> groupMatesWithSameValues(const std::vector<LightOverride>& rows, const LightGroups& groups,
                                                    const LightOverride& o) {
    std::vector<std::uint32_t> mates;
    for (const auto& g : groups) {
        if (std::find(g.begin(), g.end(), rowId(o)) == g.end()) continue;
        for (std::uint32_t m : g) {
            if (m == rowId(o)) continue;
            for (const LightOverride& r : rows)
                if (rowId(r) == m && lightValuesEqual(r, o)) {
                    // One match per mate is enough. A mate that shares two groups with the row is
                    // listed twice, which the caller bears: clearing again changes nothing and an
                    // erased row is skipped.
                    mates.push_back(m);
                    break;
                }
        }
    }
    return mates;
}

void foldAppliedLightItem(MergeState& s, const MergeHooks& h, std::vector<LightOverride>& rows, const OutboxItem& item) {
    if (!item.light) return;
    if (item.batchKey != 0) {
        settleGroupItem(s, h, rows, item, true);
        return;
    }
    const LightOverride& sent = *item.light;
    const std::uint8_t mask = lightChangeMask(sent);
    // Mates are compared with the sent values, not the current row, so they are found even after
    // the user changed it. They go first because their erases would invalidate an iterator to the
    // item's own row.
    if (hasPanel(h))
        for (std::uint32_t mate : groupMatesWithSameValues(rows, groupsOf(h), sent)) {
            auto it = std::find_if(rows.begin(), rows.end(), [&](const LightOverride& o) { return rowId(o) == mate; });
            if (it == rows.end()) continue;
            clearParts(*it, mask);
            if (dropsOut(*it)) rows.erase(it);
        }
    auto it = std::find_if(rows.begin(), rows.end(), [&](const LightOverride& o) { return rowId(o) == rowId(sent); });
    if (it == rows.end()) return;
    if (*it == sent) {
        // The mask covers each changed part of an identical row, so clearing it leaves a neutral
        // row, which is erased.
        clearLightOverrideBits(rows, rowId(sent), mask);
        return;
    }
    // The user changed the row after the item was made: take out only what the host holds.
    if ((mask & 2) && sent.multiplier > 0) it->multiplier = std::clamp(it->multiplier / sent.multiplier, 0.0f, 100.0f);
    // True when the host switched the light off and the user has since switched it on. Such a row
    // stays even with a change mask of 0, as it is what records the difference.
    const bool keepOff = (mask & 1) && sent.enabled != it->enabled;
    if ((mask & 1) && sent.enabled == it->enabled) it->enabled = true;
    if ((mask & 4) && sent.tint == it->tint) it->tint = 0xFFFFFF;
    if (!keepOff && lightChangeMask(*it) == 0) rows.erase(it);
}

void settleGroupItem(MergeState& s, const MergeHooks& h, std::vector<LightOverride>& rows, const OutboxItem& item,
                     bool fold) {
    const auto b = s.foldBatches.find(item.batchKey);
    if (b == s.foldBatches.end()) return;
    // Without fold the entry goes and the rows stay as they are. The section is folded by the
    // first item that does apply, or not at all if none does.
    if (fold) {
        const LightMaterialRows materialRows = h.lightMaterialRows ? h.lightMaterialRows() : LightMaterialRows{};
        if (settleFoldBatchItem(b->second, rows, item.id, materialRows))
            log_stream::Line("LIGHTMIX GROUP FOLDED").field("batch", b->first).field("members", materialRows.size()).write();
    } else {
        b->second.entries.erase(item.id);
    }
    if (b->second.entries.empty()) {
        // Written before the erase, because b->first and b->second end with the batch.
        log_stream::Line("LIGHTMIX GROUP SETTLED").field("batch", b->first).field("folded", b->second.folded ? 1 : 0).write();
        s.foldBatches.erase(b);
    }
}

}  // namespace host_link
