#pragma once
// State sets: scene states split by category, and the master states that
// combine one category state per category under a name.

#include <array>
#include <string>
#include <vector>

#include "app/records/scene_state.h"

struct MasterState {
    std::string name;  // the name of the whole scene state it stands for
    // Category state names (at most 128 units each); empty leaves the category unchanged.
    std::string environment;
    std::string lights;
    std::string post;
    std::string objects;
    std::string materials;

    std::string& reference(StateCategory category);
    const std::string& reference(StateCategory category) const;

    friend bool operator==(const MasterState&, const MasterState&) = default;
};

struct StateSets {
    // Each list holds states of its category only (exactly that flag set), at
    // most 256, names unique within the list.
    std::vector<SceneState> environment;
    std::vector<SceneState> lights;
    std::vector<SceneState> post;
    std::vector<SceneState> objects;
    std::vector<SceneState> materials;
    std::vector<MasterState> masters;  // at most 256, names unique

    std::vector<SceneState>& list(StateCategory category);
    const std::vector<SceneState>& list(StateCategory category) const;

    // Splits a whole state into one category state per part it carries (lists
    // that are full are skipped; names cut to 120 units and made unique with
    // " 2", " 3" …), then appends a master named like the state.
    void addWholeState(const SceneState& whole);

    // Reconciles the state sets with the list of whole states: one master per
    // whole state (kept when one of that name exists, else made by splitting
    // the state); references to missing category states are cleared; then every
    // whole state is recomposed from its master, in the masters' order.
    void adoptSceneStates(std::vector<SceneState>& wholeStates);
    // Recomposes the whole states from the masters, each over the whole state of its name.
    void rebuildSceneStates(std::vector<SceneState>& wholeStates) const;

    // Masters and the five lists equal in number, order and every member.
    friend bool operator==(const StateSets&, const StateSets&) = default;
};

// Every category, in order.
inline constexpr std::array<StateCategory, kStateCategoryCount> kStateCategories = {
    StateCategory::Environment, StateCategory::Lights, StateCategory::Post, StateCategory::Objects,
    StateCategory::Materials};

// Copies one category's part of `from` into `into` and marks it carried; the other flags stay.
void mergeCategoryPart(StateCategory category, const SceneState& from, SceneState& into);
// Carries only `category`, and keeps only that category's lists (the lighting block stays
// whole: the first part of a composition lends it).
void setOnlyPartFlag(SceneState& state, StateCategory category);
// The state's parts as a mask: bit i for category i.
unsigned partMask(const SceneState& state);

// A master's whole state: `previous` (or, without one, the first referenced tab state's
// lighting block) with the parts of the tab states its references name.
SceneState composeSceneState(const MasterState& master, const StateSets& sets, const SceneState* previous);
