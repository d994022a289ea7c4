#include "renderer/live/addition_check.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "renderer/live/feature_switches.h"
#include "renderer/scene_build/switches.h"
#include "scene/material_records.h"

namespace {

constexpr std::size_t kRowWords = 28;
constexpr std::uint64_t kDynamicInstanceLimit = 65536;
constexpr std::uint64_t kAddressable = 0xFFFFFFFFull;  // mesh records hold 32-bit first vertex and face

[[noreturn]] void refuse(const std::string& text) { throw std::runtime_error(text); }

double determinant3(const std::array<float, 12>& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

bool rowHasValidRecord(const AddMaterialRow& row) {
    return row.records && row.record < row.records->layers.size() &&
           row.records->layers[row.record].program() != 0xFFFFFFFFu;
}

}  // namespace

LiveAdditionTotals checkLiveAdditions(std::span<const AddBundle> bundles, const LiveAdditionCheckTables& t) {
    LiveAdditionTotals totals;
    const std::uint64_t wholeRows = t.materialRows.size() / kRowWords;
    // With a reserve, layers from layersInUse on are rows no addition created yet, then the
    // record pool: faces may not name them.
    const std::uint64_t usable = t.layerCapacity > 0 ? std::min<std::uint64_t>(wholeRows, t.layersInUse) : wholeRows;
    for (const AddBundle& bundle : bundles) {
        std::set<std::uint32_t> newLayers, newEmissive;
        for (std::size_t i = 0; i < bundle.layerRows.size(); ++i) {
            newLayers.insert(bundle.layerRows[i].layer);
            if (i < bundle.materialRows.size() && bundle.materialRows[i].hasMaterialRow) {
                const AddMaterialRow& m = bundle.materialRows[i];
                const bool maps = rowHasValidRecord(m) && t.mapsAvailable;
                if (liveEmitterFlags(std::span<const std::uint32_t, 28>(m.materialRow), maps, liveAddEmittersEnabled(),
                                     emissionMapsEnabled()) != 0)
                    newEmissive.insert(bundle.layerRows[i].layer);
            }
        }
        totals.layers += newLayers.size();
        std::vector<std::uint8_t> emissiveMesh(bundle.meshes.size(), 0);
        for (std::size_t m = 0; m < bundle.meshes.size(); ++m) {
            const AddMeshRecord& mesh = bundle.meshes[m];
            for (std::uint64_t f = mesh.firstFace; f < std::uint64_t(mesh.firstFace) + mesh.faceCount; ++f) {
                const std::uint32_t w = bundle.faceRecords[4 * f + 3], l = w & 0xFFFFu;
                bool emissive;
                if (newLayers.count(l)) {
                    emissive = newEmissive.count(l) != 0;
                } else {
                    if (l >= usable)
                        refuse("Add bundle names material layer " + std::to_string(l) + " outside this scene");
                    emissive = l != 0 && (t.materialRows[l * kRowWords + 7] & 1u);
                    if (emissive && !t.emittersAllowed) refuse("Added objects with emissive materials need Update Scene");
                    if (t.hiddenLayers && t.hiddenLayers->count(l))
                        refuse("Added object uses a material hidden by opacity; show it first or use Update Scene");
                }
                if (emissive && (w & (1u << 30))) refuse("Added objects with alpha-cutout emissive faces need Update Scene");
                if (emissive) emissiveMesh[m] = 1;
            }
        }
        for (const AddInstance& instance : bundle.instances)
            if (instance.mesh < emissiveMesh.size() && emissiveMesh[instance.mesh] && determinant3(instance.transform) < 0)
                refuse("Mirrored (negative scale) emissive objects need Update Scene");
        totals.meshes += bundle.meshes.size();
        totals.instances += bundle.instances.size();
        totals.vertices += bundle.vertices.size() / 3;
        totals.faces += bundle.faceRecords.size() / 4;
    }
    if (t.dynamicInstances + totals.instances > kDynamicInstanceLimit)
        refuse("Added objects exceed the 65536 dynamic instances of a live session");
    if (totals.layers > 0 && std::uint64_t(t.layersInUse) + totals.layers > t.layerCapacity)
        refuse("Added objects use more new materials than this live session can create; press Update Scene");
    if (t.vertexCount + totals.vertices > kAddressable || t.faceCount + totals.faces > kAddressable)
        refuse("Added objects exceed the geometry the viewer can address; press Update Scene");
    return totals;
}
