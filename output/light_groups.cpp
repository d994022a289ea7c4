/*
 * Turns parsed light-select groups into on/off selections sized to the scene's real light counts,
 * and names their outputs. expandLightGroups starts each group from an all-off one and, unless the
 * text is a lone "each", keeps a remainder from which the groups' sources are struck off. The
 * frame then traces the returned groups in this order.
 */
#include "output/light_groups.h"

#include <algorithm>

#include "platform/os/ascii_text.h"

namespace render_output {

bool LightGroup::empty() const {
    return !sun && !environment && !emissive && std::none_of(lights.begin(), lights.end(), [](bool b) { return b; }) &&
           std::none_of(viewerLights.begin(), viewerLights.end(), [](bool b) { return b; });
}

std::vector<LightGroup> expandLightGroups(const std::vector<LightSelectGroup>& parsed, std::uint32_t sceneLights,
                                          std::uint32_t viewerLights) {
    std::vector<LightGroup> groups;
    // Both lists get their full size here, so later code can index them by light number without a
    // range check.
    auto blank = [&](std::string name) {
        LightGroup g;
        g.name = std::move(name);
        g.lights.assign(sceneLights, false);
        g.viewerLights.assign(viewerLights, false);
        return g;
    };
    // The word counts only as the sole group; beside others it is an ordinary name. With 2 scene
    // lights and 1 viewer light the result is Sun, Environment, Emissive, L0, L1, U0.
    if (parsed.size() == 1 && parsed[0].name == "each") {
        groups.push_back(blank("Sun"));
        groups.back().sun = true;
        groups.push_back(blank("Environment"));
        groups.back().environment = true;
        groups.push_back(blank("Emissive"));
        groups.back().emissive = true;
        for (std::uint32_t i = 0; i < sceneLights; ++i) {
            groups.push_back(blank("L" + std::to_string(i)));
            groups.back().lights[i] = true;
        }
        for (std::uint32_t j = 0; j < viewerLights; ++j) {
            groups.push_back(blank("U" + std::to_string(j)));
            groups.back().viewerLights[j] = true;
        }
        return groups;
    }

    LightGroup rest = blank("other");
    rest.sun = rest.environment = rest.emissive = true;
    rest.lights.assign(sceneLights, true);
    rest.viewerLights.assign(viewerLights, true);
    for (const LightSelectGroup& p : parsed) {
        LightGroup g = blank(p.name);
        g.sun = p.sun;
        g.environment = p.environment;
        g.emissive = p.emissive;
        // The whole-class flag wins over listed numbers. Numbers outside the range are skipped,
        // such as 5 with 3 lights, and a repeated number changes nothing.
        if (p.lights) g.lights.assign(sceneLights, true);
        else
            for (const std::int32_t i : p.lightNumbers)
                if (i >= 0 && static_cast<std::uint32_t>(i) < sceneLights) g.lights[static_cast<std::size_t>(i)] = true;
        if (p.viewerLights) g.viewerLights.assign(viewerLights, true);
        else
            for (const std::int32_t j : p.viewerLightNumbers)
                if (j >= 0 && static_cast<std::uint32_t>(j) < viewerLights) g.viewerLights[static_cast<std::size_t>(j)] = true;
        // Groups may overlap: a source named by two groups stays in both and merely leaves the
        // remainder.
        if (g.sun) rest.sun = false;
        if (g.environment) rest.environment = false;
        if (g.emissive) rest.emissive = false;
        for (std::uint32_t i = 0; i < sceneLights; ++i)
            if (g.lights[i]) rest.lights[i] = false;
        for (std::uint32_t j = 0; j < viewerLights; ++j)
            if (g.viewerLights[j]) rest.viewerLights[j] = false;
        groups.push_back(std::move(g));
    }
    // Compared in lower case, so a group called "Other" also makes the remainder take the longer
    // name.
    for (const LightGroup& g : groups)
        if (ascii_text::toLower(g.name) == "other") rest.name = "other_unassigned";
    if (!rest.empty()) groups.push_back(std::move(rest));
    return groups;
}

std::string lightGroupOutputName(const LightGroup& group, const std::string& suffix) {
    return "ls_" + group.name + suffix;
}

}  // namespace render_output
