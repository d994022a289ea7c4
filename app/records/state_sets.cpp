/*
 * Splits whole scene states into one state per category and puts them together again. A master
 * links the two forms by naming one state per category, so the names are the keys of every lookup.
 * Adopting a list first finds or creates the masters, then clears dead references, and finally
 * recomposes each whole state. Composition lays the referenced parts over the previous whole state
 * of the same name.
 */
#include "app/records/state_sets.h"

#include <algorithm>

#include "platform/os/utf8_text.h"

namespace {

// Eight units below the 128-unit name limit, which leaves room for the number freeName may append.
constexpr std::size_t kCategoryStateNameUnits = 120;

// The pointer refers into the vector and is valid only until that vector changes.
const SceneState* findState(const std::vector<SceneState>& states, const std::string& name) {
    for (const SceneState& s : states)
        if (s.name == name) return &s;
    return nullptr;
}

// A name for a new state of `states`: the base, else the base followed by " 2", " 3" …
std::string freeName(const std::vector<SceneState>& states, const std::string& base) {
    std::string candidate = base;
    for (int n = 2; findState(states, candidate) != nullptr; ++n) candidate = base + " " + std::to_string(n);
    return candidate;
}

// The member of a master state or state sets that belongs to a category; both
// records name their per-category members alike.
template <typename Record>
auto& categoryMember(Record& record, StateCategory category) {
    // Materials is returned after the switch so that every path yields a reference.
    switch (category) {
        case StateCategory::Environment: return record.environment;
        case StateCategory::Lights: return record.lights;
        case StateCategory::Post: return record.post;
        case StateCategory::Objects: return record.objects;
        case StateCategory::Materials: break;
    }
    return record.materials;
}

}  // namespace

std::string& MasterState::reference(StateCategory category) { return categoryMember(*this, category); }

const std::string& MasterState::reference(StateCategory category) const { return categoryMember(*this, category); }

std::vector<SceneState>& StateSets::list(StateCategory category) { return categoryMember(*this, category); }

const std::vector<SceneState>& StateSets::list(StateCategory category) const { return categoryMember(*this, category); }

void StateSets::addWholeState(const SceneState& whole) {
    MasterState master;
    master.name = whole.name;
    const std::string base = utf8_text::cutUtf16(whole.name, kCategoryStateNameUnits);
    for (StateCategory category : kStateCategories) {
        std::vector<SceneState>& states = list(category);
        // A part that is not carried, or whose list is full, leaves the master's reference empty,
        // which means unchanged.
        if (!whole.carries(category) || states.size() >= kMaxSceneStates) continue;
        SceneState part = whole;
        setOnlyPartFlag(part, category);
        part.name = freeName(states, base);
        // The name must be read before part is moved into the list. If "Dusk" is already taken
        // there, both the state and the reference become "Dusk 2".
        master.reference(category) = part.name;
        states.push_back(std::move(part));
    }
    masters.push_back(std::move(master));
}

void StateSets::adoptSceneStates(std::vector<SceneState>& wholeStates) {
    // (1) One master per whole state: an existing master of that name, else a new split.
    std::vector<MasterState> adopted;
    adopted.reserve(wholeStates.size());
    for (const SceneState& whole : wholeStates) {
        // The search also sees masters added earlier in this loop, so a second whole state of the
        // same name reuses the first one's master instead of splitting again.
        auto existing = std::find_if(masters.begin(), masters.end(),
                                     [&](const MasterState& m) { return m.name == whole.name; });
        if (existing != masters.end()) {
            // Copied rather than moved, since a later whole state of the same name may still need
            // to find it.
            adopted.push_back(*existing);
        } else {
            addWholeState(whole);
            adopted.push_back(masters.back());
        }
    }

    // (2) A reference that names no state of its category is cleared.
    for (MasterState& master : adopted)
        for (StateCategory category : kStateCategories) {
            std::string& ref = master.reference(category);
            if (!ref.empty() && findState(list(category), ref) == nullptr) ref.clear();
        }

    // (3) The adopted masters replace the old ones.
    masters = std::move(adopted);

    // (4) Recompose every whole state from its master, in the masters' order.
    rebuildSceneStates(wholeStates);
}

void StateSets::rebuildSceneStates(std::vector<SceneState>& wholeStates) const {
    // Built in a separate list because previous points into wholeStates while composing. The
    // result has one entry per master, so a whole state that no master names drops out.
    std::vector<SceneState> recomposed;
    recomposed.reserve(masters.size());
    for (const MasterState& master : masters) {
        const SceneState* previous = master.name.empty() ? nullptr : findState(wholeStates, master.name);
        recomposed.push_back(composeSceneState(master, *this, previous));
    }
    wholeStates = std::move(recomposed);
}

void mergeCategoryPart(StateCategory category, const SceneState& from, SceneState& into) {
    switch (category) {
        case StateCategory::Environment: lighting::copyEnvironment(from.lighting, into.lighting); break;
        case StateCategory::Lights:
            into.lights = from.lights;
            // The light gain lives in the lighting block but belongs to the lights part, so it
            // travels with the light overrides.
            into.lighting[lighting::word::localLightGain] = from.lighting[lighting::word::localLightGain];
            into.lightTransforms = from.lightTransforms;
            into.viewerLights = from.viewerLights;
            break;
        case StateCategory::Post: lighting::copyPost(from.lighting, into.lighting); break;
        case StateCategory::Objects:
            into.hiddenObjects = from.hiddenObjects;
            into.objectTransforms = from.objectTransforms;
            break;
        case StateCategory::Materials:
            into.materials = from.materials;
            into.assignments = from.assignments;
            break;
    }
    into.carries(category) = true;
}

void setOnlyPartFlag(SceneState& state, StateCategory category) {
    state.clearParts();
    state.carries(category) = true;
    // What no part of the state carries is never read again: a tab state keeps only its own.
    if (category != StateCategory::Lights) {
        state.lights.clear();
        state.lightTransforms.reset();
        state.viewerLights.reset();
    }
    if (category != StateCategory::Objects) {
        state.hiddenObjects.clear();
        state.objectTransforms.reset();
    }
    if (category != StateCategory::Materials) {
        state.materials.clear();
        state.assignments.clear();
    }
}

unsigned partMask(const SceneState& state) {
    // Environment and objects together give 1 + 8 = 9.
    unsigned mask = 0;
    for (StateCategory c : kStateCategories)
        if (state.carries(c)) mask |= 1u << static_cast<int>(c);
    return mask;
}

SceneState composeSceneState(const MasterState& master, const StateSets& sets, const SceneState* previous) {
    SceneState state = previous != nullptr ? *previous : SceneState();
    state.name = master.name;
    // Only the flags are cleared; data taken from previous stays. A category is carried again only
    // once its referenced part has been found and merged.
    state.clearParts();
    bool lightingTaken = previous != nullptr;
    for (StateCategory category : kStateCategories) {
        const std::string& ref = master.reference(category);
        if (ref.empty()) continue;
        const SceneState* part = findState(sets.list(category), ref);
        // A reference to a state that is not in the list acts like an empty one.
        if (part == nullptr) continue;
        // Without a previous state the first part found lends its whole lighting block, so words
        // outside the merged categories hold its values rather than defaults. Later parts
        // overwrite only their own words: with lights and post referenced, the block comes from
        // the lights state and the post words from the post state.
        if (!lightingTaken) {
            state.lighting = part->lighting;
            lightingTaken = true;
        }
        mergeCategoryPart(category, *part, state);
    }
    return state;
}
