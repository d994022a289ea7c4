/*
 * Turns the light mix model into log lines without changing it; the panel's logState writes them
 * out. The order is fixed: scene and viewer lights by id, groups, one line of section counts,
 * light materials if there are any, and the gain last. Light and material rows share one field
 * layout, so a reader of the log can treat them alike.
 */
#include <iomanip>
#include <sstream>

#include "ui/lighting/lightmix/light_mix_model.h"

namespace lightmix {

namespace {

// Gives lower-case digits with no prefix or leading zeros, so 0x00FF80 comes out as "ff80".
std::string hex(std::uint32_t v) {
    std::ostringstream out;
    out << std::hex << v;
    return out.str();
}

}  // namespace

// The panel's visible state as log lines: rows, groups, sections and light materials. The
// window part adds the apply line.
std::vector<std::string> LightMixModel::stateLines(float localLightGain) const {
    std::vector<std::string> lines;
    const bool outlines = outlinesShown && outlinesShown();
    const auto row = [&](std::uint32_t id, const std::string& name, const std::string& unit, float multiplier,
                         bool enabled, std::uint32_t tint, bool gizmo) {
        std::ostringstream out;
        out << "LIGHTMIX ROW id=" << id << " name=" << name << " value=" << displayValue(id) << " unit=" << unit
            << " multiplier=" << multiplier << " enabled=" << enabled << " tint=" << hex(tint)
            << " swatch=" << hex(swatchColor(id)) << " gizmo=" << gizmo << " selected=" << (id == selectedId);
        lines.push_back(out.str());
    };
    const std::uint32_t total = lightCount() + static_cast<std::uint32_t>(viewerLights.size());
    // The walk goes by id over the model's own lists, so lights hidden by the search or the filter
    // are logged too.
    for (std::uint32_t id = 0; id < total; ++id) {
        // An outline counts as visible when outlines are on as a whole and this id is not in the
        // hidden set.
        const bool gizmo = outlines && !hiddenOutlines.count(id);
        if (const ViewerLight* v = viewerLightAt(id)) {
            // A viewer light has no override, so multiplier 1 and a white tint fill those fields.
            row(id, v->name, unitText(id), 1, v->enabled, 0xFFFFFF, gizmo);
        } else {
            const LightOverride value = valueFor(id);
            row(id, lightDisplayName(sceneLights[id].name), unitText(id), value.multiplier, value.enabled, value.tint, gizmo);
        }
    }
    for (std::size_t j = 0; j < groups.size(); ++j) {
        const std::uint32_t id = kGroupRowBase + static_cast<std::uint32_t>(j);
        const LightOverride value = valueFor(id);
        std::ostringstream out;
        out << "LIGHTMIX GROUP index=" << j << " name=" << groupLabel(groups[j]) << " key=" << groups[j].key
            << " members=" << groups[j].members.size() << " followers=" << followers(groups[j]).size()
            << " value=" << displayValue(id) << " multiplier=" << value.multiplier << " enabled=" << value.enabled
            << " open=" << openGroups.count(static_cast<std::uint32_t>(j));
        lines.push_back(out.str());
    }
    std::ostringstream sections;
    sections << "LIGHTMIX SECTIONS filter=" << showFilter;
    // A trailing c marks a collapsed section: " 2=5c" is section 2 with a count of 5, collapsed.
    for (int k = 0; k < 4; ++k) sections << " " << k << "=" << sectionCounts[k] << (sectionCollapsed[k] ? "c" : "");
    lines.push_back(sections.str());
    if (!lightMaterials.empty()) {
        const auto material = [&](std::uint32_t id, const std::string& name) {
            const LightOverride value = valueFor(id);
            std::ostringstream out;
            out << "LIGHTMIX ROW id=" << id << " name=" << name << " value=" << displayValue(id)
                << " unit=light-material multiplier=" << value.multiplier << " enabled=" << value.enabled
                << " tint=" << hex(value.tint) << " swatch=" << hex(swatchColor(id))
                << " gizmo=0 selected=" << (id == selectedId);
            lines.push_back(out.str());
        };
        // The base id itself is the row for the materials as a whole; a single material sits at
        // the base plus its layer, so layer 0 would clash with it.
        material(kLightMaterialRowBase, "Light materials");
        for (const LightMaterialRow& m : lightMaterials) material(kLightMaterialRowBase + m.layer, m.name);
    }
    std::ostringstream gain;
    // Nine significant digits are enough to tell any two float values apart.
    gain << "LIGHTMIX GAIN value=" << std::setprecision(9) << localLightGain;
    lines.push_back(gain.str());
    return lines;
}

}  // namespace lightmix
