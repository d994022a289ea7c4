/*
 * Lays out light records, the compacted light tree, the two data tables and optional link masks as
 * one run of equal-sized rows. Lights that do not emit are dropped first, and the rest are ordered
 * with in-tree lights in front because the tree is built over that leading span. Data offsets held
 * in the lights are then moved in two steps, once for the viewer table's place behind the scene
 * table and once for the tree's length. The masks go last, so they shift no offset already
 * written.
 */
#include "renderer/lights/buffer.h"

#include <algorithm>
#include <cstring>

#include "kernels/lights/light_layout.h"
#include "renderer/lights/tree.h"

namespace {

using namespace light_layout;

// Copies the bytes as they are, so float fields keep their bit patterns inside the integer words
// of the row.
template <typename T>
LightTableRow asRow(const T& value) {
    static_assert(sizeof(T) == kRecordBytes);
    LightTableRow row;
    std::memcpy(row.data(), &value, sizeof row);
    return row;
}

// Tells whether padding holds a word offset into a data table. Both offset shifts in
// assembleLightBuffer depend on this test, and other lights keep their padding untouched.
bool hasDataOffset(const SceneLight& l) {
    if (l.type == kPoint) return (l.flags & (kIesProfile | kLightExtras)) != 0;
    if (l.type == kRect || l.type == kDisc) return (l.flags & kLightTexture) != 0;
    return false;
}

}  // namespace

bool lightEmits(const SceneLight& l) {
    return !(l.flags & kOff) && l.radiance > 0.0f && (l.color.x > 0.0f || l.color.y > 0.0f || l.color.z > 0.0f);
}

LightBufferContents assembleLightBuffer(const LightBufferInputs& in) {
    LightBufferContents out;

    // Lights that emit, scene lights first. A viewer light's data (IES table, texture, extras)
    // lies in the viewer table, behind the scene table.
    std::vector<SceneLight> lights;
    lights.reserve(in.sceneLights.size() + in.viewerLights.size());
    for (const SceneLight& l : in.sceneLights)
        if (lightEmits(l)) lights.push_back(l);
    // The shift is in words, not rows: a scene table of 2 rows moves a viewer offset of 0 to 2 *
    // kRecordWords.
    const float viewerShift = float(in.sceneTable.size() * kRecordWords);
    for (SceneLight l : in.viewerLights) {
        if (!lightEmits(l)) continue;
        if (hasDataOffset(l)) l.padding += viewerShift;
        lights.push_back(l);
    }
    // Stability keeps scene lights ahead of viewer lights within both groups.
    std::stable_partition(lights.begin(), lights.end(), [](const SceneLight& l) { return !(l.flags & kOutOfTree); });

    out.lightCount = static_cast<std::uint32_t>(lights.size());
    // Copied after the viewer shift but before the tree shift, since the tree's size is not known
    // yet.
    out.uploadedLights = lights;
    for (const SceneLight& l : lights) {
        const bool outside = l.flags & kOutOfTree;
        out.outOfTreeCount += outside;
        out.reflectionCount += !outside && (l.flags & (kCameraInvisible | kAffectsReflections));
        out.cameraInvisibleCount += !outside && (l.flags & kCameraInvisible);
    }

    std::vector<CompactLightNode> tree;
    if (!lights.empty()) {
        const std::size_t inTree = lights.size() - out.outOfTreeCount;
        const auto build = buildLightTree(std::span<const SceneLight>(lights.data(), inTree));
        LightTreeBuildHeader header;
        std::memcpy(&header, build.data(), sizeof header);
        out.treeNodeCount = header.nodeCount;
        tree = compactLightTree(build);
        markPlainSpotBlocks(tree, std::span<const SceneLight>(lights.data(), inTree));
    }
    out.treeEntries = static_cast<std::uint32_t>(tree.size());

    // Data offsets count words from the start of the tree.
    const float treeShift = float(tree.size() * kRecordWords);
    for (SceneLight& l : lights)
        if (hasDataOffset(l)) l.padding += treeShift;

    out.records.reserve(lights.size() + tree.size() + in.sceneTable.size() + in.viewerTable.size());
    for (const SceneLight& l : lights) out.records.push_back(asRow(l));
    for (const CompactLightNode& node : tree) out.records.push_back(asRow(node));
    out.records.insert(out.records.end(), in.sceneTable.begin(), in.sceneTable.end());
    out.records.insert(out.records.end(), in.viewerTable.begin(), in.viewerTable.end());

    bool linked = false, groupA = false;
    for (const SceneLight& l : lights) {
        linked |= (l.flags & (kLinkGroupA | kLinkGroupB)) != 0;
        groupA |= (l.flags & kLinkGroupA) != 0;
    }
    // The size test makes sure that a row exists right behind the lights, because the mask header
    // words are written into it.
    if (linked && out.records.size() > lights.size()) {
        const std::size_t maskStart = out.records.size();
        for (std::size_t i = 0; i < in.linkMasks.size(); i += kRecordWords) {
            LightTableRow row{};
            std::copy_n(in.linkMasks.begin() + std::ptrdiff_t(i), std::min<std::size_t>(kRecordWords, in.linkMasks.size() - i),
                        row.begin());
            out.records.push_back(row);
        }
        // Taken after the last push_back, since growing the vector would invalidate the reference.
        // The mask offset counts rows from this row: 3 lights, 5 tree entries and 2 table rows put
        // the masks at row 10 and store 7.
        LightTableRow& header = out.records[lights.size()];
        header[15] = static_cast<std::uint32_t>(maskStart - lights.size());
        header[16] = static_cast<std::uint32_t>(in.linkMasks.size());
        header[17] = groupA ? 1u : 0u;
    }

    if (out.records.empty()) out.records.push_back(asRow(SceneLight{}));
    return out;
}
