// The light tree inside the light buffer: structural invariants on seeded random mixes of
// every kind, a statistical check that the child energies lead a traversal to each light
// in proportion to its energy, and the edge cases of the build.
#include "renderer/lights/tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "renderer/light_fixtures.h"
#include "renderer/lights/buffer.h"

namespace {

using namespace light_fixtures;

// Copies the first bytes of a row into a value of type T. Copying instead of casting the pointer
// avoids alignment and aliasing trouble. T must be trivially copyable and no larger than a row,
// since sizeof(T) bytes are read.
template <typename T>
T recordAs(const LightTableRow& row) {
    T value;
    std::memcpy(static_cast<void*>(&value), row.data(), sizeof value);
    return value;
}

// Turns a stored tangent of half the cone angle back into the angle: 1 gives pi / 2. From 1e17 up
// the result is pi itself, which makes visit skip its cone test.
float coneAngle(float tanHalf) { return tanHalf >= 1e17f ? 3.14159265f : 2.0f * std::atan(tanHalf); }

// Takes atan2 of the cross product's length and the dot product, which stays accurate near 0 and
// pi, where acos loses digits. Both terms scale with the lengths of a and b, so the inputs need
// not be unit vectors. A zero vector gives 0.
float angleBetween(const float a[3], const float b[3]) {
    const double d = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
    const double x = double(a[1]) * b[2] - double(a[2]) * b[1], y = double(a[2]) * b[0] - double(a[0]) * b[2],
                 z = double(a[0]) * b[1] - double(a[1]) * b[0];
    return float(std::atan2(std::sqrt(x * x + y * y + z * z), d));
}

// Reads the tree of an assembled buffer and checks what every kernel relies on.
struct TreeChecker {
    // Held by reference, so the buffer must outlive the checker.
    const LightBufferContents& buffer;
    std::vector<SceneLight> lights;
    std::vector<std::uint32_t> leafHits;
    // Starts at 1 because offset 0 after the lights is the tree header.
    std::uint32_t nextInternal = 1;
    std::uint32_t plainBlocks = 0;

    // The records start with the lights, at 0 to lightCount - 1. The header sits at lightCount,
    // and internal node k at lightCount + k.
    explicit TreeChecker(const LightBufferContents& b) : buffer(b) {
        for (std::uint32_t i = 0; i < b.lightCount; ++i) lights.push_back(recordAs<SceneLight>(b.records[i]));
        leafHits.assign(b.lightCount, 0);
    }
    LightTreeHeader header() const { return recordAs<LightTreeHeader>(buffer.records[buffer.lightCount]); }
    CompactLightNode node(std::uint32_t index) const {
        return recordAs<CompactLightNode>(buffer.records[buffer.lightCount + index]);
    }

    // What visit works out from the lights themselves, to hold against the stored blocks. The
    // cones stay a list with one per leaf instead of being merged, so the stored cone is tested
    // against each light and not against another merge.
    struct Subtree {
        LightBounds bounds;
        std::vector<LightCone> cones;
        bool plainSpots = false;  // every light of it a point with a spot cone, no IES, no extras
    };

    // Walks the subtree depth first, then checks the child block against what came back from
    // below. Each call advances leafHits, nextInternal and plainBlocks, which checkAll reads
    // afterwards.
    Subtree visit(const LightTreeChild& child) {
        Subtree sub;
        const std::uint32_t target = child.reference & kReferenceIndex;
        if (child.reference & kLeafBit) {
            const std::uint32_t index = target;
            EXPECT_LT(index, lights.size());
            // EXPECT_LT records a failure but lets the test go on, so this return keeps a bad
            // index from reading past the lights.
            if (index >= lights.size()) return sub;
            ++leafHits[index];
            const SceneLight& l = lights[index];
            // An axisV.x above -1.5 counts as having a cone. A profile or extras rule the light
            // out even then.
            sub.plainSpots = l.type == kPoint && l.axisV.x > -1.5f && !(l.flags & (kIesProfile | kLightExtras));
            sub.bounds = lightBounds(l);
            sub.cones.push_back({{sub.bounds.axis[0], sub.bounds.axis[1], sub.bounds.axis[2]}, sub.bounds.thetaO});
        } else {
            // Internal nodes are numbered in depth-first order.
            EXPECT_EQ(target, nextInternal);
            // Counted before the children are visited, so an internal first child of node k must
            // be node k + 1. The second child is numbered only after the whole first subtree,
            // which is why the two visits must keep this order.
            ++nextInternal;
            const CompactLightNode n = node(target);
            Subtree a = visit(n.first), b = visit(n.second);
            sub.plainSpots = a.plainSpots && b.plainSpots;
            // Copies the first child's axis and thetaO too, but for an internal node those go
            // unused: the box and energy are combined below, and directions are checked through
            // the cones list.
            sub.bounds = a.bounds;
            for (int k = 0; k < 3; ++k) {
                sub.bounds.boxMin[k] = std::min(a.bounds.boxMin[k], b.bounds.boxMin[k]);
                sub.bounds.boxMax[k] = std::max(a.bounds.boxMax[k], b.bounds.boxMax[k]);
            }
            sub.bounds.energy = a.bounds.energy + b.bounds.energy;
            sub.cones = std::move(a.cones);
            sub.cones.insert(sub.cones.end(), b.cones.begin(), b.cones.end());
        }
        // The block is marked when its lights are all plain spots, and only then.
        EXPECT_EQ((child.reference & kPlainSpotsBit) != 0, sub.plainSpots);
        plainBlocks += sub.plainSpots;
        // The child block bounds its subtree.
        for (int k = 0; k < 3; ++k) {
            // Only one side is tested for the box: a stored box may be larger than its lights, but
            // not smaller beyond the rounding margin.
            EXPECT_LE(child.boxMin[k], sub.bounds.boxMin[k] + 1e-4f);
            EXPECT_GE(child.boxMax[k], sub.bounds.boxMax[k] - 1e-4f);
        }
        // The margin is relative above an energy of 1 and fixed below it: 500 may be off by 0.05,
        // while 0.01 may be off by 1e-4.
        EXPECT_NEAR(child.energy, sub.bounds.energy, 1e-4f * std::max(1.0f, sub.bounds.energy));
        const float theta = coneAngle(child.tanHalfThetaO);
        // A cone of half-angle pi holds every direction, whatever its axis.
        if (theta < 3.14159265f - 1e-4f) {
            // One cone holds another when the angle between the axes plus the inner half-angle
            // fits in the outer one. With axes 0.3 apart and an inner half-angle of 0.2, theta
            // must be at least 0.5.
            for (const LightCone& c : sub.cones) EXPECT_LE(angleBetween(child.axis, c.axis) + c.thetaO, theta + 1e-4f);
        }
        return sub;
    }

    // Call once per checker, because the leaf hits and the node counter are not reset.
    void checkAll() {
        const LightTreeHeader h = header();
        EXPECT_EQ(h.tag, kUploadTreeTag);
        std::uint32_t bounded = 0, directional = 0, outside = 0;
        for (const SceneLight& l : lights) {
            // The flag is tested first, so a directional light marked out of the tree is not
            // counted as directional.
            if (l.flags & kOutOfTree) ++outside;
            else if (l.type == kDirectional) ++directional;
            else ++bounded;
        }
        // Out-of-tree lights come last.
        for (std::size_t i = 0; i + 1 < lights.size(); ++i)
            EXPECT_FALSE((lights[i].flags & kOutOfTree) && !(lights[i + 1].flags & kOutOfTree));
        EXPECT_EQ(h.boundedCount, bounded);
        EXPECT_EQ(h.directionalCount, directional);
        // Leaves live inside their parent's child block and take no record of their own. Five
        // bounded and two directional lights give 4 internal nodes, 9 tree nodes and 4 + 2 + 1 = 7
        // entries, the last one being the header.
        EXPECT_EQ(h.internalNodes, bounded > 0 ? bounded - 1 : 0);
        EXPECT_EQ(buffer.treeNodeCount, bounded > 0 ? 2 * bounded - 1 : 0);
        EXPECT_EQ(buffer.treeEntries, (bounded > 0 ? bounded - 1 : 0) + directional + 1);
        if (bounded > 0) visit(h.root);
        // Together with the numbering check in visit, this shows that every internal node was
        // reached.
        EXPECT_EQ(nextInternal, h.internalNodes + 1);
        // Each bounded light is a leaf exactly once; directional entries follow the nodes.
        for (std::size_t i = 0; i < lights.size(); ++i) {
            const bool inTree = !(lights[i].flags & kOutOfTree) && lights[i].type != kDirectional;
            EXPECT_EQ(leafHits[i], inTree ? 1u : 0u) << "light " << i;
        }
        std::uint32_t j = 0;
        for (std::size_t i = 0; i < lights.size(); ++i) {
            if ((lights[i].flags & kOutOfTree) || lights[i].type != kDirectional) continue;
            // j counts only the directional lights in the tree, so their entries must follow the
            // order of the light records, while each reference holds the light's own index i.
            const LightTreeNode e = recordAs<LightTreeNode>(buffer.records[buffer.lightCount + 1 + h.internalNodes + j++]);
            EXPECT_EQ(e.reference, std::uint32_t(i) | kLeafBit);
            EXPECT_FLOAT_EQ(e.energy, directionalEnergy(lights[i]));
        }
    }
};

LightBufferContents assemble(const std::vector<SceneLight>& scene, const std::vector<SceneLight>& viewer = {},
                             const std::vector<LightTableRow>& sceneTable = {},
                             const std::vector<LightTableRow>& viewerTable = {},
                             const std::vector<std::uint32_t>& masks = {}) {
    LightBufferInputs in;
    in.sceneLights = scene;
    in.viewerLights = viewer;
    in.sceneTable = sceneTable;
    in.viewerTable = viewerTable;
    in.linkMasks = masks;
    return assembleLightBuffer(in);
}

}  // namespace

// Runs 30 mixes through both forms of the tree: the compact one inside the buffer, and the build
// list, where leaves have entries of their own.
TEST(LightTree, InvariantsHoldOnSeededMixesOfEveryKind) {
    std::uint32_t plainBlocks = 0;
    for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u})
        for (std::size_t count : {1u, 2u, 3u, 17u, 400u, 2500u}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " count " + std::to_string(count));
            const std::vector<SceneLight> lights = randomLights(seed, count);
            const LightBufferContents buffer = assemble(lights);
            if (buffer.lightCount == 0) continue;  // a dropped single light leaves no tree
            TreeChecker checker(buffer);
            checker.checkAll();
            plainBlocks += checker.plainBlocks;

            // The build list itself: 2n - 1 nodes after the header, every bounded light a leaf once.
            std::vector<SceneLight> inTree;
            // Directional lights stay in the input, since the build list has entries for them
            // after its nodes. Only out-of-tree lights are left out.
            for (std::uint32_t i = 0; i < buffer.lightCount; ++i) {
                const SceneLight l = recordAs<SceneLight>(buffer.records[i]);
                if (!(l.flags & kOutOfTree)) inTree.push_back(l);
            }
            const auto build = buildLightTree(inTree);
            LightTreeBuildHeader head;
            std::memcpy(&head, &build[0], sizeof head);
            EXPECT_EQ(head.tag, kBuildTreeTag);
            EXPECT_EQ(std::size_t(head.nodeCount) + 1 + head.directionalCount, build.size());
            std::multiset<std::uint32_t> leaves;
            // An internal entry k has its first child at k + 1 and names only the second one, so
            // entry 1 must refer to entry 3 or later.
            for (std::uint32_t k = 1; k <= head.nodeCount; ++k)
                if (build[k].reference & kLeafBit) leaves.insert(build[k].reference & ~kLeafBit);
                else EXPECT_GT(build[k].reference, k + 1);  // the first child is the next entry
            EXPECT_EQ(leaves.size(), head.nodeCount > 0 ? (head.nodeCount + 1) / 2 : 0);
            // The multiset keeps repeats and the set drops them, so equal sizes mean no light is a
            // leaf twice.
            EXPECT_EQ(std::set<std::uint32_t>(leaves.begin(), leaves.end()).size(), leaves.size());
        }
    // Without this the plain-spot check in visit could pass on mixes that hold no such block.
    EXPECT_GT(plainBlocks, 100u);  // the mixes hold spots, alone and in blocks of their own
}

// Each parent's energy is the sum of its children's, so the chances along a path multiply out to
// the light's energy over the total. If a node of energy 3 under a root of 4 holds a light of
// energy 1, the chance is 3/4 x 1/3 = 1/4.
TEST(LightTree, EnergyProportionalTraversalReachesEachLightByItsEnergy) {
    const LightBufferContents buffer = assemble(randomLights(11, 300));
    const TreeChecker reader(buffer);
    const LightTreeHeader h = reader.header();
    ASSERT_GT(h.boundedCount, 100u);

    // Stays 0 for directional and out-of-tree lights, which the traversal must never reach.
    std::vector<double> expected(buffer.lightCount, 0.0);
    double total = 0;
    for (std::uint32_t i = 0; i < buffer.lightCount; ++i) {
        const SceneLight& l = reader.lights[i];
        if ((l.flags & kOutOfTree) || l.type == kDirectional) continue;
        expected[i] = lightBounds(l).energy;
        total += expected[i];
    }

    // Pick a child in proportion to its energy at every node, two million times.
    constexpr int kSamples = 2000000;
    std::vector<std::uint32_t> hits(buffer.lightCount, 0);
    // The fixed seed repeats the same picks from run to run.
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int s = 0; s < kSamples; ++s) {
        LightTreeChild child = h.root;
        while (!(child.reference & kLeafBit)) {
            const CompactLightNode n = reader.node(child.reference & kReferenceIndex);
            const double first = n.first.energy, second = n.second.energy;
            // u is below 1 and the comparison is strict, so a first child with no energy is never
            // picked.
            child = u(rng) * (first + second) < first ? n.first : n.second;
        }
        ++hits[child.reference & kReferenceIndex];
    }
    double chi2 = 0;
    int bins = 0;
    for (std::uint32_t i = 0; i < buffer.lightCount; ++i) {
        // Handled apart because the term below divides by the expected count.
        if (expected[i] == 0) {
            EXPECT_EQ(hits[i], 0u);
            continue;
        }
        // A light with 1% of the energy expects 20000 hits.
        const double e = kSamples * expected[i] / total;
        chi2 += (hits[i] - e) * (hits[i] - e) / e;
        ++bins;
    }
    // The hits add up to a fixed total, which takes away one degree of freedom. Chi-squared has
    // mean df and variance 2 df, so the limit lies six standard deviations above the mean: for df
    // = 200 it is 200 + 6 x 20 = 320.
    const double df = bins - 1;
    EXPECT_LT(chi2, df + 6 * std::sqrt(2 * df)) << "bins " << bins;
}

TEST(LightTree, EdgeCasesOfTheBuild) {
    // No lights: one default record, nothing counted.
    {
        const LightBufferContents b = assemble({});
        ASSERT_EQ(b.records.size(), 1u);
        EXPECT_EQ(recordAs<SceneLight>(b.records[0]), SceneLight{});
        EXPECT_EQ(b.lightCount, 0u);
        EXPECT_EQ(b.treeNodeCount, 0u);
    }
    // Only directional lights: an empty root, the entries right after the header.
    {
        const LightBufferContents b = assemble({directionalLight({0, 0, -1}), directionalLight({1, 0, 0}, 0.3f)});
        // Two lights, the header and two directional entries. With no internal nodes the entries
        // start at record 3, so the second is record 4.
        ASSERT_EQ(b.records.size(), 2u + 3u);
        const auto h = recordAs<LightTreeHeader>(b.records[2]);
        EXPECT_EQ(h.internalNodes, 0u);
        EXPECT_EQ(h.boundedCount, 0u);
        EXPECT_EQ(h.directionalCount, 2u);
        const LightTreeChild zero{};
        // A zeroed root carries no leaf bit and would read as an internal node, so boundedCount
        // must be looked at before following it, as checkAll does.
        EXPECT_EQ(std::memcmp(&h.root, &zero, sizeof zero), 0);
        const auto second = recordAs<LightTreeNode>(b.records[4]);
        EXPECT_EQ(second.reference, 1u | kLeafBit);
        EXPECT_FLOAT_EQ(second.thetaO, 0.3f);
        EXPECT_FLOAT_EQ(second.cosThetaO, std::cos(0.3f));
        EXPECT_FLOAT_EQ(second.axis[0], 1.0f);
    }
    // One bounded light: the root block is its leaf.
    {
        const LightBufferContents b = assemble({sphereLight({1, 2, 3})});
        ASSERT_EQ(b.records.size(), 2u);
        const auto h = recordAs<LightTreeHeader>(b.records[1]);
        EXPECT_EQ(h.root.reference, 0u | kLeafBit);
        EXPECT_EQ(h.internalNodes, 0u);
        EXPECT_FLOAT_EQ(h.root.boxMin[0], 0.5f);
        EXPECT_FLOAT_EQ(h.root.boxMax[2], 3.5f);
        EXPECT_EQ(h.root.tanHalfThetaO, kEverywhereTanHalf);
    }
    // Dark, black and off lights are absent from the buffer and every count.
    {
        // off also carries the camera-invisible flag, so a count of 1 below shows that dropped
        // lights do not add to it. shown is hidden from the camera only and still counts for
        // reflections.
        SceneLight dark = sphereLight({0, 0, 0}), black = dark, off = dark, shown = dark;
        dark.radiance = 0;
        black.color = {0, 0, 0};
        off.flags |= kOff | kCameraInvisible;
        shown.flags |= kCameraInvisible;
        const LightBufferContents b = assemble({dark, black, off, shown});
        EXPECT_EQ(b.lightCount, 1u);
        EXPECT_EQ(b.cameraInvisibleCount, 1u);
        EXPECT_EQ(b.reflectionCount, 1u);
        EXPECT_EQ(b.treeNodeCount, 1u);
    }
    // Coincident centres split in the middle without reordering.
    {
        std::vector<SceneLight> same(7, pointLight({3, 3, 3}));
        // Distinct radiances give the lights different energies, so the order checked below must
        // hold whatever the energy. Seven leaves make 2 x 7 - 1 = 13 nodes.
        for (std::size_t i = 0; i < same.size(); ++i) same[i].radiance = 1.0f + float(i);
        const LightBufferContents b = assemble(same);
        EXPECT_EQ(b.treeNodeCount, 13u);
        TreeChecker checker(b);
        checker.checkAll();
        std::vector<std::uint32_t> order;
        // A std::function, because the lambda has to call itself by name.
        std::function<void(const LightTreeChild&)> walk = [&](const LightTreeChild& c) {
            if (c.reference & kLeafBit) return order.push_back(c.reference & kReferenceIndex);
            const CompactLightNode n = checker.node(c.reference & kReferenceIndex);
            walk(n.first);
            walk(n.second);
        };
        walk(checker.header().root);
        EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    }
    // A spot whose outer cosine is -1 emits everywhere: pi, not pi + 1e-4.
    {
        // Half of an angle above pi lies past pi / 2, where the tangent turns negative, so the
        // 1e-4 margin must not push the cone beyond pi.
        const LightBounds bounds = lightBounds(spotLight({0, 0, 0}, -1.0f));
        EXPECT_FLOAT_EQ(bounds.thetaO, 3.14159265f);
        const LightBufferContents b = assemble({spotLight({0, 0, 0}, -1.0f)});
        EXPECT_EQ(recordAs<LightTreeHeader>(b.records[1]).root.tanHalfThetaO, kEverywhereTanHalf);
    }
    // Every light out of the tree: an empty tree behind them.
    {
        SceneLight a = rectLight({0, 0, 0}, {0, 0, 1});
        a.flags |= kOutOfTree;
        const LightBufferContents b = assemble({a, a});
        EXPECT_EQ(b.outOfTreeCount, 2u);
        EXPECT_EQ(b.reflectionCount, 0u);
        EXPECT_EQ(b.treeNodeCount, 0u);
        EXPECT_EQ(recordAs<LightTreeHeader>(b.records[2]).boundedCount, 0u);
    }
}

TEST(LightTree, BoundsByKind) {
    struct Case {
        const char* what;
        SceneLight light;
        float half[3];
        float energyFactor;  // times luminance x radiance x max(diffuse, specular)
        float thetaO;
        float axis[3];
    };
    const float pi = 3.14159265f;
    // The normals of length 2 here and 3 on the rectangular spot must still come out as unit axes.
    SceneLight mirroredRect = rectLight({0, 0, 0}, {0, 0, 2});
    SceneLight twoSided = rectLight({0, 0, 0}, {0, 0, 1}, true);
    SceneLight rectSpot = rectSpotLight({0, 0, 0}, 0);
    rectSpot.normal = {0, 3, 0};
    SceneLight ies = iesLight({0, 0, 0}, 0);
    ies.axisV = {0.5f, 0.6f, 0};
    SceneLight odd = sphereLight({0, 0, 0});
    odd.type = 9;
    SceneLight contribution = sphereLight({0, 0, 0});
    contribution.diffuse = 0.25f;
    contribution.specular = 3;
    // Half extents are measured from the light's position. The cylinder reaches 1.6 along z: its
    // half-length of 1.5 plus its radius of 0.1. The rect's energy factor is its area, 0.5 x 0.8 =
    // 0.4, and the sphere's is a quarter of its surface area. The rectangular spot's angle is pi /
    // 2 plus the 1e-4 margin.
    const Case cases[] = {
        {"sphere", sphereLight({0, 0, 0}, 0.5f), {0.5f, 0.5f, 0.5f}, 12.566371f * 0.25f * 0.25f, pi, {0, 0, 1}},
        {"one-sided rect", mirroredRect, {0.25f, 0.4f, 0}, 0.4f, 0, {0, 0, 1}},
        {"two-sided rect", twoSided, {0.25f, 0.4f, 0}, 0.4f, pi, {0, 0, 1}},
        {"point", pointLight({0, 0, 0}), {0.05f, 0.05f, 0.05f}, 1, pi, {0, 0, 1}},
        {"spot", spotLight({0, 0, 0}, 0.5f, {0, 0, -1}), {0.05f, 0.05f, 0.05f}, 1, std::acos(0.5f) + 1e-4f, {0, 0, -1}},
        {"IES point, cone words ignored", ies, {0.05f, 0.05f, 0.05f}, 1, pi, {0, 0, 1}},
        {"rectangular spot", rectSpot, {0.05f, 0.05f, 0.05f}, 1, 1.5708964f, {0, 1, 0}},
        {"cylinder", cylinderLight({0, 0, 0}), {0.1f, 0.1f, 1.6f}, 2 * 1.5f * 0.1f * 12.566371f * 0.25f, pi, {0, 0, 1}},
        {"unknown kind", odd, {0, 0, 0}, 1, pi, {0, 0, 1}},
        {"larger of diffuse and specular", contribution, {0.5f, 0.5f, 0.5f}, 3 * 12.566371f * 0.25f * 0.25f, pi, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LightBounds b = lightBounds(c.light);
        for (int k = 0; k < 3; ++k) {
            const float at = k == 0 ? c.light.position.x : k == 1 ? c.light.position.y : c.light.position.z;
            EXPECT_NEAR(b.boxMin[k], at - c.half[k], 1e-5f);
            EXPECT_NEAR(b.boxMax[k], at + c.half[k], 1e-5f);
            EXPECT_NEAR(b.axis[k], c.axis[k], 1e-6f);
        }
        const SceneLight& l = c.light;
        const float base = (0.2126f * l.color.x + 0.7152f * l.color.y + 0.0722f * l.color.z) * l.radiance;
        EXPECT_NEAR(b.energy, base * c.energyFactor, 1e-4f * b.energy);
        EXPECT_NEAR(b.thetaO, c.thetaO, 1e-6f);
    }
}

TEST(LightTree, MergedConesHoldBothCones) {
    const float pi = 3.14159265f;
    struct Case {
        LightCone a, b;
        float thetaO;
    };
    // Unless one cone holds the other, the merged half-angle is half the sum of both half-angles
    // and the angle between the axes, plus 1e-4. The opposite pair gives (0.2 + pi + 0.2) / 2 = pi
    // / 2 + 0.2. In the fourth case the small cone reaches about 0.1 + 0.1 = 0.2 from the wide
    // one's axis, so the wide cone of 1.0 is kept without a margin.
    const Case cases[] = {
        {{{0, 0, 1}, 0}, {{0, 0, 1}, 0}, 0},                  // same axis
        {{{0, 0, 1}, 0}, {{1, 0, 0}, 0}, pi / 4 + 1e-4f},      // right angle
        {{{0, 0, 1}, 0.2f}, {{0, 0, -1}, 0.2f}, pi / 2 + 0.2f + 1e-4f},  // opposite: a cone across both
        {{{0, 0, 1}, 1.0f}, {{0, 0.0998f, 0.995f}, 0.1f}, 1.0f},  // one inside the other
        {{{0, 0, 1}, pi}, {{1, 0, 0}, 0}, pi},
    };
    for (const Case& c : cases) {
        const LightCone m = mergeCones(c.a, c.b);
        EXPECT_NEAR(m.thetaO, c.thetaO, 2e-4f);
        // The merged axis is tested by what it holds, not by value, because opposite axes leave
        // many equally good directions across them. A merged cone of pi needs no test.
        for (const LightCone& part : {c.a, c.b})
            if (m.thetaO < pi) { EXPECT_LE(angleBetween(m.axis, part.axis) + part.thetaO, m.thetaO + 1e-4f); }
    }
    // The two ends of the range: a full cone measures four times as much as a single direction.
    EXPECT_NEAR(orientationMeasure(0), pi, 1e-5f);
    EXPECT_NEAR(orientationMeasure(pi), 4 * pi, 1e-5f);
}
