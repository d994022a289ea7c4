#pragma once
// The replay of a recorded live snapshot onto a renderer freshly built from the unedited
// scene: additions first (their recorded instance ids mapped onto the ids they get here),
// then every kind of edit, each list checked whole and, when refused, edit by edit, so that
// edits that no longer fit are skipped, counted and logged instead of failing the replay.
// The entry it returns is what was really applied: the new session's journal.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "live/snapshot_records.h"
#include "renderer/renderer.h"

// One recorded addition with instances: where its ids went in this renderer.
struct AddIdRemap {
    std::uint32_t hostFirst = 0;
    std::uint32_t count = 0;
    std::uint32_t newFirst = 0;
    bool mapped = false;
};

// A light-emitting material an addition created.
struct LiveLightMaterialRow {
    std::string name;  // UTF-8
    std::uint32_t row = 0;
    friend bool operator==(const LiveLightMaterialRow&, const LiveLightMaterialRow&) = default;
};

struct LiveEditEntry {
    std::vector<LiveAddition> additions;  // as replayed here
    LiveSnapshot applied;
    std::vector<LiveLightMaterialRow> lightMaterials;
    std::uint64_t addsSkipped = 0;
    std::uint64_t editsSkipped = 0;
};

// What one addition gave: its first instance id, its instance count and its light materials.
struct LiveAdditionResult {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::vector<LiveLightMaterialRow> lightMaterials;
};
// Checks and then applies one recorded addition (its bundles and hidden flag); throws a
// refusal that leaves the renderer unchanged.
using LiveAdditionApplier = std::function<LiveAdditionResult(Renderer&, const LiveAddition&)>;

// The skip lines of one replay: at most 24, then one line that says more were left out.
class ReplaySkipLog {
public:
    void skip(const std::string& kind, const std::string& text, const std::string& reason);
    // A prepared line under the same budget.
    void line(const std::string& body);

private:
    std::size_t requests_ = 0;
};

// Replays `snapshot` onto `renderer`. With `replayAdditions` off the snapshot holds no
// additions and is applied as it is, a refusal ending the replay. `applyAddition` null:
// additions cannot be made on this renderer and each is skipped.
LiveEditEntry replayLiveEdits(Renderer& renderer, const LiveSnapshot& snapshot, bool replayAdditions,
                              const LiveAdditionApplier& applyAddition);
