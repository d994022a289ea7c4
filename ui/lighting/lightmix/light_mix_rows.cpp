/*
 * Maps row ids to what they stand for and resolves the value each row shows or stores. Scene
 * lights take ids from 0, viewer lights follow directly after them, and groups and materials use
 * ranges that start at their own base ids. A group holds no value itself: reading it gives the
 * most common value among its members, and writing it reaches just the members that share that
 * value. Group indexes are derived from the scene lights, so the groups have to be rebuilt when
 * that list changes.
 */
#include <algorithm>
#include <map>

#include "app/process/log_stream.h"
#include "batch/material_tags.h"
#include "ui/lighting/lightmix/light_mix_model.h"

namespace lightmix {

namespace {

std::uint32_t idOf(const LightOverride& v) { return static_cast<std::uint32_t>(v.id); }

bool stripped(char c) {
    return (c >= '0' && c <= '9') || c == '_' || c == ' ' || c == '#' || c == '.' || c == '-' || c == '(';
}

}  // namespace

// Leaves out id and source, so two different lights with equal settings compare equal; group
// voting depends on that.
bool sameLightValue(const LightOverride& a, const LightOverride& b) {
    return a.enabled == b.enabled && a.multiplier == b.multiplier && a.tint == b.tint && a.invisible == b.invisible &&
           a.affectDiffuse == b.affectDiffuse && a.affectSpecular == b.affectSpecular &&
           a.affectReflections == b.affectReflections && a.sunSize == b.sunSize;
}

// Cuts the first name down to what all names share, then trims trailing digits and separators:
// "Spot_01" and "Spot_02" share "Spot_0", which becomes "Spot". When nothing is left, the first
// name is used whole, so a group isn't left with a blank label.
std::string commonNamePrefix(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::string prefix = names.front();
    for (const std::string& n : names) {
        std::size_t k = 0;
        while (k < prefix.size() && k < n.size() && prefix[k] == n[k]) ++k;
        prefix.resize(k);
    }
    while (!prefix.empty() && stripped(prefix.back())) prefix.pop_back();
    return prefix.empty() ? names.front() : prefix;
}

// Drops a suffix after the last '@' if it starts with a lowercase letter and holds just letters,
// digits and underscores. "Lamp@hall_2" becomes "Lamp", while "Lamp@2", "@hall" and "Lamp@" stay
// as they are.
std::string lightDisplayName(const std::string& name) {
    const std::size_t at = name.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 >= name.size()) return name;
    if (name[at + 1] < 'a' || name[at + 1] > 'z') return name;
    for (std::size_t i = at + 1; i < name.size(); ++i) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return name;
    }
    return name.substr(0, at);
}

std::vector<LightGroup> buildLightGroups(const std::vector<LightRow>& lights) {
    std::vector<LightGroup> candidates;
    std::map<std::string, std::size_t> byKey;
    for (std::size_t i = 0; i < lights.size(); ++i) {
        const std::string& key = lights[i].instance;
        if (key.empty()) continue;
        // The map keeps an index, not a pointer, because the vector may move its elements as it
        // grows. Groups thus keep the order in which their instances first appear.
        auto [it, fresh] = byKey.emplace(key, candidates.size());
        if (fresh) candidates.push_back(LightGroup{key, {}, {}});
        candidates[it->second].members.push_back(static_cast<std::uint32_t>(i));
    }
    std::vector<LightGroup> kept;
    for (LightGroup& g : candidates) {
        // An instance with a single light stays an ordinary row.
        if (g.members.size() < 2) continue;
        std::vector<std::string> names;
        for (std::uint32_t m : g.members) names.push_back(m < lights.size() ? lightDisplayName(lights[m].name) : "");
        g.name = commonNamePrefix(names);
        kept.push_back(std::move(g));
    }
    return kept;
}

int lightMaterialSection(const std::string& kind) { return kind == "osl-fallback" ? 3 : 2; }

std::string groupLabel(const LightGroup& group) {
    return group.name + " (x" + std::to_string(group.members.size()) + ")";
}

void LightMixModel::rebuildGroups() {
    groups = buildLightGroups(sceneLights);
    lightGroupOf.assign(sceneLights.size(), -1);
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (std::uint32_t m : groups[g].members)
            if (m < lightGroupOf.size()) lightGroupOf[m] = static_cast<std::int32_t>(g);
    // Open groups are remembered by index, and an old index could now name a different group.
    openGroups.clear();
    if (!groups.empty()) log_stream::Line("LIGHTMIX GROUPS").field("count", groups.size()).write();
}

bool LightMixModel::isViewerLightId(std::uint32_t id) const {
    // The signed cast turns ids with the top bit set negative, so they fail the first test. With
    // 10 scene lights and 2 viewer lights, ids 10 and 11 pass.
    const auto s = static_cast<std::int64_t>(static_cast<std::int32_t>(id));
    return s >= lightCount() && s < static_cast<std::int64_t>(lightCount() + viewerLights.size());
}

// The first comparison keeps the unsigned subtraction from wrapping for smaller ids.
bool LightMixModel::isGroupId(std::uint32_t id) const { return id >= kGroupRowBase && id - kGroupRowBase < groups.size(); }

const LightGroup* LightMixModel::groupAt(std::uint32_t id) const {
    return isGroupId(id) ? &groups[id - kGroupRowBase] : nullptr;
}

// A base id is valid while its list has entries; other ids must match the layer of a present row,
// since layers may have gaps.
bool LightMixModel::isMaterialId(std::uint32_t id) const {
    if (id == kInteriorMapRowBase) return !interiorMaps.empty();
    if (id == kLightMaterialRowBase) return !lightMaterials.empty();
    if (id > kInteriorMapRowBase && id < kLightMaterialRowBase)
        return std::any_of(interiorMaps.begin(), interiorMaps.end(),
                           [&](const InteriorMapRow& m) { return kInteriorMapRowBase + m.layer == id; });
    if (id > kLightMaterialRowBase && id < kLightMaterialRowBase + 0x10000)
        return std::any_of(lightMaterials.begin(), lightMaterials.end(),
                           [&](const LightMaterialRow& m) { return kLightMaterialRowBase + m.layer == id; });
    return false;
}

std::uint32_t LightMixModel::lightIndexOf(std::uint32_t id) const {
    const LightGroup* g = groupAt(id);
    return g ? representative(*g) : id;
}

const ViewerLight* LightMixModel::viewerLightAt(std::uint32_t id) const {
    return isViewerLightId(id) ? &viewerLights[id - lightCount()] : nullptr;
}

bool LightMixModel::isSceneSunSelected() const {
    return isSceneLight(selectedId) && sceneLights[selectedId].kind == 4 && !(sceneLights[selectedId].flags & (1u << 23));
}

int LightMixModel::sectionOf(std::uint32_t id) const {
    if (isSceneLight(id)) {
        const LightRow& r = sceneLights[id];
        return r.kind == 4 || (r.flags & (1u << 23)) ? 0 : 1;
    }
    if (const ViewerLight* v = viewerLightAt(id)) return v->type == 5 ? 0 : 1;
    if (id == kLightMaterialRowBase) return 2;
    if (id >= kInteriorMapRowBase && id < kLightMaterialRowBase) return 3;
    // A light material's section depends on its kind, so an "osl-fallback" row lands in section 3
    // despite its id range.
    for (const LightMaterialRow& m : lightMaterials)
        if (kLightMaterialRowBase + m.layer == id) return lightMaterialSection(m.kind);
    return -1;
}

// Picks the member that speaks for the group: the first one holding the most common value.
// Multipliers 1, 2, 2 give the second member; on a tie the value met first wins.
std::uint32_t LightMixModel::representative(const LightGroup& group) const {
    std::vector<std::pair<LightOverride, int>> seen;
    for (std::uint32_t m : group.members) {
        const LightOverride v = valueFor(m);
        auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return sameLightValue(s.first, v); });
        if (it == seen.end()) seen.emplace_back(v, 1);
        else ++it->second;
    }
    if (seen.empty()) return 0;
    std::size_t best = 0;
    for (std::size_t i = 1; i < seen.size(); ++i)
        if (seen[i].second > seen[best].second) best = i;
    for (std::uint32_t m : group.members)
        if (sameLightValue(valueFor(m), seen[best].first)) return m;
    // Reached when no member equals the chosen value, as with a NaN multiplier, which differs even
    // from itself.
    return group.members.front();
}

std::vector<std::uint32_t> LightMixModel::followers(const LightGroup& group) const {
    std::vector<std::uint32_t> out;
    if (group.members.empty()) return out;
    const LightOverride rep = valueFor(representative(group));
    for (std::uint32_t m : group.members)
        if (sameLightValue(valueFor(m), rep)) out.push_back(m);
    return out;
}

std::vector<std::uint32_t> LightMixModel::groupFollowers(std::uint32_t id) const {
    const LightGroup* g = groupAt(id);
    return g ? followers(*g) : std::vector<std::uint32_t>{};
}

std::string LightMixModel::materialRowKey(std::uint32_t id) const {
    if (id == kInteriorMapRowBase) return batch::interiorMapsTag();
    if (id == kLightMaterialRowBase) return batch::lightMaterialsTag();
    for (const InteriorMapRow& m : interiorMaps)
        if (kInteriorMapRowBase + m.layer == id) return batch::interiorMapTag(m.name);
    for (const LightMaterialRow& m : lightMaterials)
        if (kLightMaterialRowBase + m.layer == id) return batch::lightMaterialTag(m.name);
    return {};
}

// A group takes its representative's value under the group's own id, with the source cleared
// because that names a single light. Otherwise a saved value wins, and a row without one gets
// defaults plus the scene's enabled state. The recursion ends after one step, since a
// representative is a scene light.
LightOverride LightMixModel::valueFor(std::uint32_t id) const {
    if (const LightGroup* g = groupAt(id)) {
        LightOverride v = valueFor(representative(*g));
        v.id = static_cast<std::int32_t>(id);
        v.source.clear();
        return v;
    }
    for (const LightOverride& v : savedValues)
        if (idOf(v) == id) return v;
    LightOverride v;
    v.id = static_cast<std::int32_t>(id);
    if (isSceneLight(id)) {
        v.source = sceneLights[id].source;
        v.enabled = sceneLights[id].enabled;
        if (lightEnabledHook) {
            // Just 0 and 1 count as an answer; other results keep the scene's own state.
            const int on = lightEnabledHook(id);
            if (on == 0 || on == 1) v.enabled = on == 1;
        }
    } else if (isMaterialId(id)) {
        v.source = materialRowKey(id);
    }
    return v;
}

namespace {

// Replaces by id, so repeated edits of one row don't pile up entries.
void storeValue(std::vector<LightOverride>& list, const LightOverride& v) {
    for (LightOverride& e : list)
        if (e.id == v.id) {
            e = v;
            return;
        }
    list.push_back(v);
}

}  // namespace

// Returns whether the value was stored. While locked to the host, lights and groups refuse edits
// but material rows still take them; viewer lights are refused here in either case.
bool LightMixModel::setValue(const LightOverride& v) {
    const std::uint32_t id = idOf(v);
    if (const LightGroup* g = groupAt(id)) {
        if (lockedToHost) return false;
        // The followers are collected once, before the first store; asking again midway could
        // shift the majority. With multipliers 1, 1, 1, 2, setting the group to 3 gives 3, 3, 3,
        // 2.
        for (std::uint32_t f : followers(*g)) {
            // Starting from the member's own value keeps its id and source, which the group's
            // value lacks.
            LightOverride own = valueFor(f);
            own.enabled = v.enabled;
            own.multiplier = v.multiplier;
            own.tint = v.tint;
            own.invisible = v.invisible;
            own.affectDiffuse = v.affectDiffuse;
            own.affectSpecular = v.affectSpecular;
            own.affectReflections = v.affectReflections;
            own.sunSize = v.sunSize;
            storeValue(savedValues, own);
        }
        postValues();
        return true;
    }
    if (isMaterialId(id) || (isSceneLight(id) && !lockedToHost)) {
        storeValue(savedValues, v);
        postValues();
        return true;
    }
    return false;
}

std::array<float, 3> LightMixModel::baseColor(std::uint32_t id) const {
    if (const LightGroup* g = groupAt(id)) return baseColor(representative(*g));
    for (const LightMaterialRow& m : lightMaterials)
        if (kLightMaterialRowBase + m.layer == id && id != kLightMaterialRowBase) return m.color;
    if (isSceneLight(id)) {
        if (sceneLightRecord)
            if (const std::optional<SceneLight> r = sceneLightRecord(id)) {
                // Scales the largest component to 1, so (2, 1, 0.5) becomes (1, 0.5, 0.25). The
                // small floor avoids dividing by zero for a black light.
                const float m = std::max({r->color.x, r->color.y, r->color.z, 1e-6f});
                return {r->color.x / m, r->color.y / m, r->color.z / m};
            }
        return sceneLights[id].color;
    }
    return {1, 1, 1};
}

}  // namespace lightmix
