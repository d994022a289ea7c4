/*
 * Flattens the model into the row ids of the list, from top to bottom. Each of the four sections
 * gathers its ids and a count, then adds its section row and, unless collapsed, those ids. A
 * search narrows the rows and overrides both collapsed sections and closed groups. The section
 * counts are rewritten on the way, so they match the latest list.
 */
#include "ui/lighting/lightmix/light_mix_model.h"

namespace lightmix {

std::vector<std::uint32_t> LightMixModel::buildRowList() {
    const bool search = !searchText.empty();
    sectionCounts = {};
    std::vector<std::uint32_t> list;
    for (int s = 0; s < 4; ++s) {
        if (showFilter >= 0 && showFilter != s) continue;
        std::vector<std::uint32_t> ids;
        std::uint64_t n = 0;
        if (s >= 2) {
            if (s == 3 && !interiorMaps.empty()) {
                ids.push_back(kInteriorMapRowBase);
                for (const InteriorMapRow& m : interiorMaps) ids.push_back(kInteriorMapRowBase + m.layer);
            }
            if (s == 2 && !lightMaterials.empty()) ids.push_back(kLightMaterialRowBase);
            for (const LightMaterialRow& m : lightMaterials)
                if (lightMaterialSection(m.kind) == s) ids.push_back(kLightMaterialRowBase + m.layer);
            if (search) std::erase_if(ids, [&](std::uint32_t id) { return !matchesSearch(id); });
            // The rows at the two base ids are not counted, so a section left with nothing else
            // drops out below.
            for (std::uint32_t id : ids)
                if (id != kInteriorMapRowBase && id != kLightMaterialRowBase) ++n;
        } else {
            std::set<std::int32_t> met;
            const std::uint32_t total = lightCount() + static_cast<std::uint32_t>(viewerLights.size());
            for (std::uint32_t id = 0; id < total; ++id) {
                if (sectionOf(id) != s) continue;
                const std::int32_t g = id < lightGroupOf.size() ? lightGroupOf[id] : -1;
                if (g < 0) {
                    if (!search || matchesSearch(id)) {
                        ids.push_back(id);
                        ++n;
                    }
                    continue;
                }
                // A group stands where its first member occurs; later members were placed with it.
                if (!met.insert(g).second) continue;
                const std::uint32_t groupId = kGroupRowBase + static_cast<std::uint32_t>(g);
                if (search && !matchesSearch(groupId)) continue;
                ids.push_back(groupId);
                const bool open = search || openGroups.count(static_cast<std::uint32_t>(g));
                for (std::uint32_t m : groups[static_cast<std::size_t>(g)].members) {
                    if (search && !matchesSearch(m)) continue;
                    // Members count even while their group is closed: a closed group of five adds
                    // one row and five to the count.
                    ++n;
                    if (open) ids.push_back(m);
                }
            }
        }
        // Without a search, section 0 stays even when empty and shows its link row.
        if (n == 0 && !(s == 0 && !search)) continue;
        sectionCounts[s] = n;
        list.push_back(kSectionRowBase + static_cast<std::uint32_t>(s));
        if (sectionCollapsed[s] && !search) continue;
        if (s == 0 && n == 0) list.push_back(kEnvironmentLinkRow);
        else list.insert(list.end(), ids.begin(), ids.end());
    }
    return list;
}

}  // namespace lightmix
