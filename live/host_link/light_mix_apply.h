#pragma once
// Pushing the Light Mix into the host: which rows become items, instance groups sent as one
// representative value, the light-materials section folded into every light-material row,
// and the fold batches that later take the folded values back out.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "live/host_link/merge_state.h"

namespace host_link {

using LightGroups = std::vector<std::vector<std::uint32_t>>;
using LightMaterialRows = std::vector<std::pair<std::uint32_t, std::string>>;

// Enabled, multiplier, all 32 tint bits, the four switches and the sun size; ids and names not.
bool lightValuesEqual(const LightOverride& a, const LightOverride& b);
LightOverride neutralLightValue(std::uint32_t row, const std::string& name = {});
LightOverride lightOverrideOrDefault(const std::vector<LightOverride>& values, std::uint32_t row,
                                     const std::string& name = {});
std::uint32_t instanceGroupRepresentative(const std::vector<std::uint32_t>& group,
                                          const std::vector<LightOverride>& values);
std::vector<LightOverride> foldInstanceGroups(const std::vector<LightOverride>& values, const LightGroups& groups);
std::uint32_t combineLightTints(std::uint32_t a, std::uint32_t b);
std::vector<LightMixFoldEntry> expandSectionIntoLightMaterials(const std::vector<LightOverride>& values,
                                                               const LightMaterialRows& rows);
// The row's own value with the section's on/off and multiplier (clamped to 0..100) and tint.
LightOverride foldSectionValue(const LightOverride& own, const LightOverride& section);

// An item for the row, or a member of its instance group, is queued, waiting, delivered or
// awaiting its echo.
bool isLightInFlight(const MergeState& s, const LightGroups& groups, std::uint32_t row);
bool isViewerLightInFlight(const MergeState& s, const ViewerLight& light);
void pruneFoldBatches(MergeState& s);

// Whether light-material rows are folded with their section (off only for "0").
bool lightMaterialGroupApply();

std::vector<OutboxItem> buildLightMixItems(MergeState& s, const MergeHooks& h, std::uint64_t& counter,
                                           LightMixFoldBatch* batch);
std::size_t pendingLightMixChangeCount(MergeState& s, const MergeHooks& h);
// Connected, the host polls the outbox and edits are allowed.
bool canApplyLightMix(const MergeState& s, const MergeHooks& h);
void applyLightMixToHost(MergeState& s, const MergeHooks& h);

}  // namespace host_link
