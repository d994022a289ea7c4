#include "renderer/live/override_effects.h"

#include <algorithm>

namespace {

constexpr std::size_t kRowWords = 28;
constexpr std::uint32_t kCutoutBit = 1u << 30;

std::uint32_t rowWord(const OverrideEffectTables& t, std::uint32_t layer, std::size_t word) {
    const std::size_t at = static_cast<std::size_t>(layer) * kRowWords + word;
    return at < t.materialWords.size() ? t.materialWords[at] : 0u;
}

}  // namespace

bool liveMetalAllowed(const OverrideEffectTables& t, std::uint32_t layer, bool metal) {
    if (layer == 0 || layer >= t.layerFaceWord->size() || layer >= t.layerFaceRuns.size() ||
        t.layerFaceRuns[layer].empty())
        return false;
    if (layer < t.layerMixed.size() && t.layerMixed[layer]) return false;
    if (!metal) return true;
    const std::uint32_t faceWord = (*t.layerFaceWord)[layer];
    return !(rowWord(t, layer, 24) & 0x40u) && !(faceWord & (1u << 28)) && !(faceWord & (1u << 27));
}

bool applyOverrideMetalAndOpacity(std::span<const MaterialOverride> overrides, OverrideEffectTables& t,
                                  const OverrideEffectSteps& steps) {
    // The last override of each layer that carries a metal or an opacity value.
    std::map<std::uint32_t, const MaterialOverride*> byLayer;
    for (const MaterialOverride& o : overrides)
        if (o.metalness || o.opacity) byLayer[o.layer] = &o;
    const std::size_t layerCount = t.layerFaceWord->size();
    bool changed = false;

    std::set<std::uint32_t> metalLayers;
    for (const auto& [layer, o] : byLayer)
        if (o->metalness) metalLayers.insert(layer);
    for (const auto& [layer, bit] : *t.metalOverrides) metalLayers.insert(layer);
    for (std::uint32_t u : metalLayers) {
        if (u >= layerCount) continue;
        const bool own = ((*t.layerFaceWord)[u] >> 29) & 1u;
        const auto o = byLayer.find(u);
        const auto saved = t.metalOverrides->find(u);
        bool target;
        // A metalness below 1 is the share of the layer that the material rows make a
        // conductor (a partial metalness on the layer's record): its faces are not metal.
        if (o != byLayer.end() && o->second->metalness && liveMetalAllowed(t, u, *o->second->metalness >= 1.0f)) {
            if (saved == t.metalOverrides->end()) t.metalOverrides->emplace(u, own ? 1 : 0);
            target = *o->second->metalness >= 1.0f;
        } else if (saved != t.metalOverrides->end()) {
            target = saved->second != 0;
            t.metalOverrides->erase(saved);
        } else {
            continue;
        }
        if (target != own) {
            steps.writeLayerMetal(u, target);
            changed = true;
        }
    }

    std::set<std::uint32_t> opacityLayers;
    for (const auto& [layer, o] : byLayer)
        if (o->opacity) opacityLayers.insert(layer);
    for (const auto& [layer, hidden] : *t.cutoutOverrides) opacityLayers.insert(layer);
    std::vector<FaceRun> runs;
    for (std::uint32_t u : opacityLayers) {
        if (u >= layerCount) continue;
        const bool was = t.hiddenLayers->count(u) != 0;
        const auto o = byLayer.find(u);
        const auto saved = t.cutoutOverrides->find(u);
        const bool editable = u < t.layerUsed.size() && t.layerUsed[u] == 1 && !((*t.layerFaceWord)[u] & (1u << 28)) &&
                              !(rowWord(t, u, 7) & 1u);
        // Opacity 0 hides the layer; between 0 and 1 its faces stay, flagged cut-out, and the
        // kernels keep that share of their crossings. Faces that disagree on their flags
        // cannot all take the flag: such a layer is hidden below one half instead.
        bool target, partly = false;
        if (o != byLayer.end() && o->second->opacity && editable) {
            if (saved == t.cutoutOverrides->end()) t.cutoutOverrides->emplace(u, was ? 1 : 0);
            const float opacity = *o->second->opacity;
            const bool mixed = u < t.layerMixed.size() && t.layerMixed[u];
            target = mixed ? opacity < 0.5f : opacity <= 0.0f;
            partly = !mixed && opacity > 0.0f && opacity < 1.0f;
        } else if (saved != t.cutoutOverrides->end()) {
            target = saved->second != 0;
            t.cutoutOverrides->erase(saved);
        } else {
            continue;
        }
        const bool flagged = t.partlyOpaqueLayers && t.partlyOpaqueLayers->count(u) != 0;
        const bool ownCutout = !flagged && ((*t.layerFaceWord)[u] & kCutoutBit);
        const bool flag = partly && !ownCutout && t.partlyOpaqueLayers && steps.writeLayerCutout;
        const bool facesChange = flag != flagged;
        if (facesChange) {
            steps.writeLayerCutout(u, flag);
            if (flag) t.partlyOpaqueLayers->insert(u);
            else t.partlyOpaqueLayers->erase(u);
        }
        if (target != was) {
            if (target) t.hiddenLayers->insert(u);
            else t.hiddenLayers->erase(u);
        } else if (!facesChange) {
            continue;
        }
        if (u < t.layerFaceRuns.size())
            runs.insert(runs.end(), t.layerFaceRuns[u].begin(), t.layerFaceRuns[u].end());
    }
    if (!runs.empty()) {
        std::sort(runs.begin(), runs.end(), [](const FaceRun& a, const FaceRun& b) { return a.first < b.first; });
        steps.rebuildMeshesOf(runs);
        changed = true;
    }
    return changed;
}
