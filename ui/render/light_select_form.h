#pragma once
// Light select groups as the studio edits them: the light sources a form lists, which group
// each is assigned to (or a preset), the text that state makes, the one-line summary of a
// stored setting, and the name a scene light is listed under.

#include "app/records/output_options.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace render_output {

// The form's working state; a non-empty preset ("auto" or "each") overrides the assignments.
struct LightSelectFormState {
    std::vector<std::string> sourceKeys, sourceLabels;
    std::map<std::string, std::string> assignments;  // source key -> group name
    std::string preset;
    int mode = 0;  // 0 full, 1 direct, 2 indirect, 3 split
};

// Sun, environment and emissive, then "L<i>" for each scene light and "U<j>" for each viewer
// light, with their labels.
LightSelectFormState lightSelectSources(const std::vector<std::string>& sceneLights,
                                        const std::vector<std::string>& viewerLights);
// Loads a stored text into the state's assignments or preset; an unreadable text loads
// nothing, and members that name no listed source are dropped.
void loadLightSelectText(LightSelectFormState& state, std::string_view text);
// The text the state makes: the preset, or the groups in the order of their first source.
std::string lightSelectTextFromForm(const LightSelectFormState& state);
// The list row of a source: its label, a tab and "(preset)", its group or "(other)".
std::string lightSelectRowText(const LightSelectFormState& state, std::size_t row);
// The form's edits: assign rows to a group (clears the preset), unassign rows, a preset.
// A name equal to an existing group's name in another letter case joins that group under its
// spelling. An assignment that would make more groups than a light select text holds changes
// nothing and returns false.
bool assignLightSelectRows(LightSelectFormState& state, const std::vector<std::size_t>& rows, const std::string& group);
void unassignLightSelectRows(LightSelectFormState& state, const std::vector<std::size_t>& rows);
void chooseLightSelectPreset(LightSelectFormState& state, const std::string& preset);
// OK: writes the text and the mode (0 when the text is empty).
void storeLightSelectForm(const LightSelectFormState& state, OutputOptions& options);

// "Light select: off", or "Light select (<mode>): <groups> (+ other)".
std::string lightSelectSummary(const OutputOptions& options);
// A scene light's name without a trailing "@tag" whose tag starts with a lower-case letter
// and holds only ASCII letters, digits and "_".
std::string lightDisplayName(std::string_view name);

}  // namespace render_output
