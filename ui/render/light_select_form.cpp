/*
 * Turns a light grouping between its stored text and an editable table of light sources. A state
 * starts from the source list, is filled from the stored text, changed by the row edits and the
 * preset choice, and written back to the output options as text and mode. Preset and assignments
 * exclude each other: loading or choosing a preset leaves the assignments empty, and a successful
 * row edit clears the preset. Source keys tie the parts together, since the list, the assignment
 * map and the parsed groups are matched through them.
 */
#include "ui/render/light_select_form.h"

#include "app/records/light_select.h"
#include "platform/os/ascii_text.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>
#include <utility>

namespace render_output {
namespace {

const char* modeName(LightSelectMode mode) {
    switch (mode) {
    case LightSelectMode::Direct: return "direct";
    case LightSelectMode::Indirect: return "indirect";
    case LightSelectMode::Split: return "split";
    default: return "full";
    }
}

// Splits a key such as "L12" into its prefix and the number 12; index keeps its old value when the
// prefix does not match. The rest of the key must start with a number, because std::stoul throws
// otherwise. The keys built below satisfy that, and "sun", "env" and "emissive" are turned away by
// their first letter.
bool isIndexed(const std::string& key, char prefix, std::size_t& index) {
    if (key.size() < 2 || key[0] != prefix) return false;
    index = std::stoul(key.substr(1));
    return true;
}

}  // namespace

LightSelectFormState lightSelectSources(const std::vector<std::string>& sceneLights,
                                        const std::vector<std::string>& viewerLights) {
    LightSelectFormState s;
    s.sourceKeys = {"sun", "env", "emissive"};
    s.sourceLabels = {"Sun", "Environment (sky / HDRI / background)",
                      "Emissive materials (light materials, self-illumination)"};
    // The number in a key is the light's position in the list passed in, counted from 0, so "L2"
    // is the third scene light. A key therefore keeps its meaning only while that list keeps its
    // order.
    for (std::size_t i = 0; i < sceneLights.size(); ++i) {
        s.sourceKeys.push_back("L" + std::to_string(i));
        s.sourceLabels.push_back("L" + std::to_string(i) + "  " + lightDisplayName(sceneLights[i]));
    }
    for (std::size_t j = 0; j < viewerLights.size(); ++j) {
        s.sourceKeys.push_back("U" + std::to_string(j));
        s.sourceLabels.push_back("U" + std::to_string(j) + "  " + viewerLights[j] + " (viewer light)");
    }
    return s;
}

// Both fields are emptied before parsing, so a text that cannot be parsed leaves a form with
// nothing assigned and not the previous contents. The source keys must already be in place,
// because numbered lights are matched against them; the mode is left as it was.
void loadLightSelectText(LightSelectFormState& state, std::string_view text) {
    state.assignments.clear();
    state.preset.clear();
    if (text.empty()) return;
    std::vector<LightSelectGroup> groups;
    try {
        groups = parseLightSelectGroups(text);
    } catch (const std::invalid_argument&) {
        return;
    }
    if (groups.size() == 1 && groups[0].name == "each") {
        state.preset = "each";
        return;
    }
    // This preset is recognised by the whole text in any letter case, unlike "each" above, which
    // is recognised by the name of the single parsed group.
    std::string lower(text);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "auto") {
        state.preset = "auto";
        return;
    }
    for (const LightSelectGroup& g : groups) {
        if (g.sun) state.assignments["sun"] = g.name;
        if (g.environment) state.assignments["env"] = g.name;
        if (g.emissive) state.assignments["emissive"] = g.name;
        // The lambda captures i by reference and is called only after isIndexed has stored the
        // key's number in it, so the order of the conditions below matters. For key "L2" and a
        // group with light numbers 0 and 2, i becomes 2 and the group's name is assigned. A group
        // flagged for the whole kind takes each listed light of that kind. When two groups claim
        // one source, the later one overwrites the earlier.
        for (const std::string& key : state.sourceKeys) {
            std::size_t i = 0;
            const auto has = [&](const std::vector<std::int32_t>& list) {
                return std::find(list.begin(), list.end(), static_cast<std::int32_t>(i)) != list.end();
            };
            if (isIndexed(key, 'L', i) && (g.lights || has(g.lightNumbers))) state.assignments[key] = g.name;
            if (isIndexed(key, 'U', i) && (g.viewerLights || has(g.viewerLightNumbers))) state.assignments[key] = g.name;
        }
    }
}

// Walks the sources in list order and opens a group the first time its name turns up. With sun in
// "Key", env in "Sky" and L0 in "Key", the result is "Key" holding the sun and light 0, then "Sky"
// holding the environment. Lights are written by number, so a group loaded with the flag for all
// scene lights comes back as the numbers of the lights listed now.
std::string lightSelectTextFromForm(const LightSelectFormState& state) {
    if (!state.preset.empty()) return state.preset;
    std::vector<LightSelectGroup> groups;
    for (const std::string& key : state.sourceKeys) {
        const auto found = state.assignments.find(key);
        if (found == state.assignments.end()) continue;
        auto g = std::find_if(groups.begin(), groups.end(), [&](const LightSelectGroup& x) { return x.name == found->second; });
        if (g == groups.end()) {
            groups.push_back(LightSelectGroup{});
            groups.back().name = found->second;
            // push_back may move the vector's storage, so the iterator is taken again from the new
            // end.
            g = groups.end() - 1;
        }
        std::size_t i = 0;
        if (key == "sun") g->sun = true;
        else if (key == "env") g->environment = true;
        else if (key == "emissive") g->emissive = true;
        else if (isIndexed(key, 'L', i)) g->lightNumbers.push_back(static_cast<std::int32_t>(i));
        else if (isIndexed(key, 'U', i)) g->viewerLightNumbers.push_back(static_cast<std::int32_t>(i));
    }
    // With nothing assigned the text is empty, which storeLightSelectForm and lightSelectSummary
    // treat as switched off.
    return groups.empty() ? std::string() : formatLightSelectGroups(groups);
}

std::string lightSelectRowText(const LightSelectFormState& state, std::size_t row) {
    if (row >= state.sourceKeys.size()) return {};
    std::string text = state.sourceLabels[row] + "\t";
    if (!state.preset.empty()) return text + "(preset)";
    const auto found = state.assignments.find(state.sourceKeys[row]);
    return text + (found != state.assignments.end() ? found->second : "(other)");
}

// Edits a copy and commits it only after the group limit has been checked, so a refusal leaves the
// preset and the assignments as they were. Row numbers beyond the source list are skipped.
bool assignLightSelectRows(LightSelectFormState& state, const std::vector<std::size_t>& rows, const std::string& group) {
    // The text refuses names that differ in letter case alone, so such a name joins the
    // group already there under that group's spelling.
    std::string name = group;
    const std::string lowered = ascii_text::toLower(group);
    // The search runs over the assignments as they stand before the edit. If "Key" exists and
    // "KEY" is typed, the rows get "Key", even when they are the only members of that group.
    for (const auto& [key, existing] : state.assignments) {
        if (ascii_text::toLower(existing) == lowered) {
            name = existing;
            break;
        }
    }
    std::map<std::string, std::string> assignments = state.assignments;
    for (std::size_t r : rows) {
        if (r < state.sourceKeys.size()) assignments[state.sourceKeys[r]] = name;
    }
    // Distinct names are counted after the move, so taking the last source out of a group frees
    // its place for a new name.
    std::set<std::string> groups;
    for (const auto& [key, assigned] : assignments) groups.insert(assigned);
    if (groups.size() > kMaxLightSelectGroups) return false;
    state.preset.clear();
    state.assignments = std::move(assignments);
    return true;
}

// Erasing a row without an assignment does nothing. Under a preset there are no assignments to
// keep, so this call leaves the form with none.
void unassignLightSelectRows(LightSelectFormState& state, const std::vector<std::size_t>& rows) {
    state.preset.clear();
    for (std::size_t r : rows) {
        if (r < state.sourceKeys.size()) state.assignments.erase(state.sourceKeys[r]);
    }
}

void chooseLightSelectPreset(LightSelectFormState& state, const std::string& preset) {
    state.assignments.clear();
    state.preset = preset;
}

void storeLightSelectForm(const LightSelectFormState& state, OutputOptions& options) {
    options.lightSelect = lightSelectTextFromForm(state);
    // Out-of-range modes are clamped, -1 to 0 and 7 to 3, before the cast, which relies on the
    // enum using the form's numbering. An empty text stores Full whatever mode was picked.
    const int mode = state.mode < 0 ? 0 : state.mode > 3 ? 3 : state.mode;
    options.lightSelectMode = options.lightSelect.empty() ? LightSelectMode::Full : static_cast<LightSelectMode>(mode);
}

std::string lightSelectSummary(const OutputOptions& options) {
    if (options.lightSelect.empty()) return "Light select: off";
    std::string text = std::string("Light select (") + modeName(options.lightSelectMode) + "): ";
    std::vector<LightSelectGroup> groups;
    // The stored text need not have come from the form, so a parse failure is reported in the
    // summary and does not escape to the caller.
    try {
        groups = parseLightSelectGroups(options.lightSelect);
    } catch (const std::invalid_argument&) {
        return text + "invalid";
    }
    if (groups.size() == 1 && groups[0].name == "each") return text + "one element per light + Sun, Environment, Emissive";
    for (std::size_t i = 0; i < groups.size(); ++i) text += (i ? ", " : "") + groups[i].name;
    return text + " (+ other)";
}

// Only the last "@" counts: "Lamp@key_1" gives "Lamp" and "a@b@c" gives "a@b". "Lamp@Key", "Lamp@"
// and "@key" stay whole, because the tag starts with a capital, is empty, or would leave no name.
std::string lightDisplayName(std::string_view name) {
    const std::size_t at = name.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= name.size()) return std::string(name);
    const std::string_view tag = name.substr(at + 1);
    if (tag[0] < 'a' || tag[0] > 'z') return std::string(name);
    for (char c : tag) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return std::string(name);
    }
    return std::string(name.substr(0, at));
}

}  // namespace render_output
