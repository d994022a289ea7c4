#pragma once
// Host changes to parameters the studio overrides: the conflict list, detecting conflicts in
// a live update, settling applied items that the update echoes back, host wins for lights
// whose change never left, and taking the host's value.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "live/edit_records.h"
#include "live/host_link/merge_state.h"

namespace host_link {

using StudioLightLookup = std::function<const LiveLightValue*(std::uint32_t id)>;

// C-locale number texts: "%.3g" and three "%.2f" joined by spaces.
std::string formatConflictNumber(double v);
std::string formatVec3Text(float x, float y, float z);

void addOrReplaceConflict(MergeState& s, LiveConflict c);
void addConflicts(MergeState& s, const std::vector<LiveConflict>& list);
std::vector<LiveConflict> takeLiveConflicts(MergeState& s, std::uint8_t kind, std::uint32_t subject);
bool removeLiveConflictAt(MergeState& s, std::size_t index);
// Tab 1 lights, 2 materials, any other objects.
std::uint8_t conflictKindOfTab(int tab);
std::size_t countLiveConflicts(const MergeState& s, int tab);
// Drops entries whose override or hidden object is gone; true when any went.
bool pruneLiveConflictsQuiet(MergeState& s, const MergeHooks& h);
void pruneLiveConflicts(MergeState& s, const MergeHooks& h);

std::uint64_t detectLiveConflicts(MergeState& s, const LiveDelta& delta, const std::vector<LightOverride>& rows,
                                  const std::vector<MaterialOverride>& overrides, const StudioLightLookup& studioLight,
                                  const std::function<std::string(std::uint32_t)>& hiddenKeyOfInstance);

// Installs both lists into the panel as an unrecorded change, then prunes.
void restoreLightMixUnrecorded(MergeState& s, const MergeHooks& h, const std::vector<LightOverride>& values,
                               const std::vector<ViewerLight>& viewerLights);

// The pass after every applied live update: panel refresh, outbox echo, detection, host wins.
void noteViewerLiveConflicts(MergeState& s, const MergeHooks& h, const LiveDelta& delta,
                             const StudioLightLookup& studioLight);

std::string describeConflictSubject(const LiveConflict& c);
std::string conflictParameterName(std::uint8_t kind, std::uint8_t parameter);
std::size_t countTabOverrides(const MergeHooks& h, int tab);
void takeHostValue(const MergeHooks& h, const LiveConflict& c);
// Every conflict of the tab (all for a negative tab).
void takeHostValues(MergeState& s, const MergeHooks& h, int tab);

}  // namespace host_link
