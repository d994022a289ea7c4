/*
 * The hooks read and write plain fields, so a test fills the fields, passes hooks() to the code it
 * checks and looks at the fields afterwards. Nearly all of them capture the object's address: the
 * FakeStudio must outlive its hooks and must not be moved, and the hooks of a copied studio still
 * act on the first one. Nothing here takes a lock.
 */
#pragma once
// A studio without windows for the merge tests: the panel's values and viewer lights, the
// material overrides, hidden objects, the status line and a clock, behind MergeHooks.

#include <cstdint>
#include <string>
#include <vector>

#include "live/host_link/merge_state.h"

struct FakeStudio {
    bool panel = true;
    std::vector<LightOverride> values;
    std::vector<ViewerLight> viewerLights;
    std::vector<std::vector<std::uint32_t>> groups;
    std::vector<std::pair<std::uint32_t, std::string>> materialRows;
    std::vector<int> hostStates;  // by scene light; -1 beyond
    std::vector<MaterialOverride> materials;
    std::vector<std::string> hidden;
    std::string status;
    std::uint64_t now = 1000;
    int link = 3;
    // The depth is back at 0 once begins and ends pair up; the opened count only grows, so it
    // still shows that a begin ran.
    int unrecordedDepth = 0, unrecordedOpened = 0;
    bool answerYes = true;
    std::string asked;

    host_link::MergeHooks hooks() {
        host_link::MergeHooks h;
        h.panelExists = [this] { return panel; };
        h.lightValues = [this] { return values; };
        h.restoreLightValues = [this](const std::vector<LightOverride>& v) { values = v; };
        h.viewerLights = [this] { return viewerLights; };
        h.setViewerLights = [this](const std::vector<ViewerLight>& v) { viewerLights = v; };
        h.instanceGroups = [this] { return groups; };
        h.lightMaterialRows = [this] { return materialRows; };
        h.hostLightState = [this](std::uint32_t id) { return id < hostStates.size() ? hostStates[id] : -1; };
        h.materialOverrides = [this] { return materials; };
        h.installMaterialOverrides = [this](const std::vector<MaterialOverride>& m) { materials = m; };
        h.hiddenObjectKeys = [this] { return hidden; };
        // The keys replace the whole list, so an empty one unhides everything; the second argument
        // is dropped.
        h.applyHiddenObjects = [this](const std::vector<std::string>& keys, const std::string&) { hidden = keys; };
        h.setStatus = [this](const std::string& t) { status = t; };
        h.hostName = [] { return std::string("3ds Max"); };
        h.beginUnrecorded = [this] {
            ++unrecordedDepth;
            ++unrecordedOpened;
        };
        h.endUnrecorded = [this] { --unrecordedDepth; };
        h.linkState = [this] { return link; };
        h.nowMs = [this] { return now; };
        // Answers at once from answerYes, which must therefore be set beforehand; a later question
        // overwrites the text of an earlier one.
        h.confirm = [this](const std::string&, const std::string& text) {
            asked = text;
            return answerYes;
        };
        return h;
    }
};

// Fields not set here keep the defaults of LightOverride.
inline LightOverride lightValue(std::int32_t id, float multiplier, bool enabled = true, std::uint32_t tint = 0xFFFFFF,
                                std::string source = {}) {
    LightOverride o;
    o.id = id;
    o.multiplier = multiplier;
    o.enabled = enabled;
    o.tint = tint;
    o.source = std::move(source);
    return o;
}
