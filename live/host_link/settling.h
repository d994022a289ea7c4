#pragma once
// Making the studio's records forget what the host now holds: one applied light item folded
// out of the Light Mix values, parameters cleared from light and material overrides, and the
// members of a folded light-material batch settled.

#include <cstdint>
#include <vector>

#include "live/host_link/light_mix_apply.h"

namespace host_link {

// Clears the masked parts of the row (1 on, 2 multiplier 1, 4 white); a row left neutral or
// not sendable goes. True when anything changed.
bool clearLightOverrideBits(std::vector<LightOverride>& rows, std::uint32_t id, std::uint8_t mask);
// The same for a material override (1 tint, 2 own roughness, 4 normal strength 1).
bool clearMaterialOverrideBits(std::vector<MaterialOverride>& overrides, std::uint32_t layer, std::uint8_t mask);
// Takes an applied value out of its row: equal rows go, otherwise the applied parts divide out.
void foldGroupMember(std::vector<LightOverride>& rows, const LightOverride& applied);
void foldSectionIntoLightMaterial(std::vector<LightOverride>& values, const LightMixFoldBatch& batch,
                                  std::uint32_t row, const std::string& name);
// The host applied the batch's item: the first one folds the section into every other
// light-material row; each takes its own value out. True for the first.
bool settleFoldBatchItem(LightMixFoldBatch& batch, std::vector<LightOverride>& values, std::uint64_t itemId,
                         const LightMaterialRows& rows);
std::vector<std::uint32_t> groupMatesWithSameValues(const std::vector<LightOverride>& rows, const LightGroups& groups,
                                                    const LightOverride& o);
void foldAppliedLightItem(MergeState& s, const MergeHooks& h, std::vector<LightOverride>& rows, const OutboxItem& item);
// With fold, settles the item's batch entry into the rows; without, only drops it.
void settleGroupItem(MergeState& s, const MergeHooks& h, std::vector<LightOverride>& rows, const OutboxItem& item,
                     bool fold);

}  // namespace host_link
