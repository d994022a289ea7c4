#pragma once
// The live merge's process-wide state (the outbox stores, the conflict list, the fold
// batches of light-material applies, the lock) and the record of callables through which it
// reaches the Light Mix panel, the material overrides, the hidden objects, the status line
// and the undo brackets. Plain containers: tests make their own state and hooks.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "live/host_link/outbox_items.h"

namespace host_link {

struct LiveConflict {
    std::uint8_t kind = 0;  // 0 light, 1 material, 2 object visibility
    std::uint32_t id = 0;   // light row id, material layer; 0 for objects
    std::string subject;    // light name, material name or object key
    std::uint8_t parameter = 0;  // one bit: 1 on/off or colour/map or visibility, 2 intensity/roughness, 4 colour/bump
    std::string hostValue;
    std::uint64_t sequence = 0;
};

struct LightMixFoldEntry {
    LightOverride sent;  // the row value sent, with the section folded in
    LightOverride own;   // the row's own value before folding
};

struct LightMixFoldBatch {
    LightOverride section;
    std::map<std::uint64_t, LightMixFoldEntry> entries;
    bool folded = false;
};

struct AwaitingEcho {
    OutboxItem item;
    std::uint64_t deliveredMs = 0;
};

struct MergeState {
    std::vector<OutboxItem> queue;
    std::map<std::uint64_t, OutboxItem> waiting, delivered;
    std::map<std::uint64_t, AwaitingEcho> appliedAwaitingEcho;
    std::vector<OutboxItem> createdLightsAwaitingEcho;
    std::map<std::uint64_t, std::vector<LiveConflict>> setAsideConflicts;
    std::uint64_t appliedCount = 0, keptCount = 0, failedCount = 0;
    bool hostOutboxAvailable = false;
    bool editsAllowedWhileLinked = true;
    std::vector<LiveConflict> conflicts;
    std::uint64_t conflictSequence = 0;
    std::map<std::uint64_t, LightMixFoldBatch> foldBatches;
    // createLight items an unrelated echo settled before their result: the light comes back
    // when the result says it was not applied.
    std::map<std::uint64_t, ViewerLight> echoRemovedLights;
};

// The studio's one merge state.
MergeState& mergeState();

// What the merge reads and changes outside itself. A member left empty stands for a part of
// the studio that is not there (no Light Mix panel, no material editor, no Objects tab).
struct MergeHooks {
    std::function<bool()> panelExists;
    std::function<std::vector<LightOverride>()> lightValues;
    std::function<void(const std::vector<LightOverride>&)> restoreLightValues;
    std::function<std::vector<ViewerLight>()> viewerLights;
    std::function<void(const std::vector<ViewerLight>&)> setViewerLights;
    std::function<std::vector<std::vector<std::uint32_t>>()> instanceGroups;
    std::function<std::vector<std::pair<std::uint32_t, std::string>>()> lightMaterialRows;
    std::function<int(std::uint32_t)> hostLightState;  // 1 on, 0 off, -1 unknown
    std::function<void()> refreshPanel;
    std::function<std::vector<MaterialOverride>()> materialOverrides;
    std::function<void(const std::vector<MaterialOverride>&)> installMaterialOverrides;
    std::function<std::size_t()> materialChangesToApply;
    std::function<void()> applyMaterialChanges;
    std::function<std::vector<std::string>()> hiddenObjectKeys;
    std::function<void(const std::vector<std::string>&, const std::string& label)> applyHiddenObjects;
    std::function<std::string(std::uint32_t instance)> hiddenKeyOfInstance;
    std::function<void(const std::string&)> setStatus;
    std::function<std::string()> hostName;
    std::function<void()> refreshEnvironmentTexts;
    std::function<void()> beginUnrecorded;
    std::function<void()> endUnrecorded;
    std::function<int()> linkState;  // 0 off, 1 waiting, 2 handshake, 3 connected, 4 switching
    std::function<std::uint64_t()> nowMs;
    // Asks before sending (title, text); true for yes.
    std::function<bool(const std::string&, const std::string&)> confirm;
};

// The hooks the studio installs; empty until then.
MergeHooks& mergeHooks();

// Small readers that stand in for a missing hook.
bool hasPanel(const MergeHooks& h);
std::vector<LightOverride> lightValuesOf(const MergeHooks& h);
std::vector<ViewerLight> viewerLightsOf(const MergeHooks& h);
std::vector<MaterialOverride> materialOverridesOf(const MergeHooks& h);
std::string hostNameOf(const MergeHooks& h);
void refreshPanelAndTexts(const MergeHooks& h);
void setStatusOf(const MergeHooks& h, const std::string& text);
bool linkConnected(const MergeHooks& h);

// Opens an unrecorded change for its scope.
class UnrecordedScope {
public:
    explicit UnrecordedScope(const MergeHooks& h) : h_(h) {
        if (h_.beginUnrecorded) h_.beginUnrecorded();
    }
    ~UnrecordedScope() {
        if (h_.endUnrecorded) h_.endUnrecorded();
    }
    UnrecordedScope(const UnrecordedScope&) = delete;
    UnrecordedScope& operator=(const UnrecordedScope&) = delete;

private:
    const MergeHooks& h_;
};

}  // namespace host_link
