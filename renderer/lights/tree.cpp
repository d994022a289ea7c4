/*
 * Turns a span of lights into a binary tree that can be descended by position, energy and emission
 * direction. Control runs in one order: buildLightTree makes the full node list, compactLightTree
 * folds its leaves into their parents, and markPlainSpotBlocks then sets bits in that result.
 * References to lights are positions in the span given to the build, so the marking pass needs the
 * same lights in the same order. Bounds are merged upwards conservatively: a cone or box may be
 * too large for its lights, but is not meant to be too small.
 */
#include "renderer/lights/tree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using light_layout::CompactLightNode;
using light_layout::LightTreeChild;
using light_layout::LightTreeNode;

// As a float this is slightly larger than pi. Full-sphere cones carry exactly this value, which is
// why orientationMeasure can test for it with ==.
constexpr float kPi = 3.14159265358979f;
constexpr int kBins = 12;

float luminance(const SceneLight& l) { return 0.2126f * l.color.x + 0.7152f * l.color.y + 0.0722f * l.color.z; }

// A zero vector normalises to +z.
void unitOrUp(const Vec3f& v, float out[3]) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length > 0.0f) {
        out[0] = v.x / length;
        out[1] = v.y / length;
        out[2] = v.z / length;
    } else {
        out[0] = 0.0f;
        out[1] = 0.0f;
        out[2] = 1.0f;
    }
}

void setCone(LightBounds& b, const float axis[3], float thetaO) {
    std::copy(axis, axis + 3, b.axis);
    b.thetaO = thetaO;
}

// Box union, energy sum, cone union; the first cone merged into an empty bounds is taken as is.
void mergeBounds(LightBounds& into, const LightBounds& b) {
    for (int k = 0; k < 3; ++k) {
        into.boxMin[k] = std::min(into.boxMin[k], b.boxMin[k]);
        into.boxMax[k] = std::max(into.boxMax[k], b.boxMax[k]);
    }
    into.energy += b.energy;
    if (b.thetaO < 0.0f) return;
    if (into.thetaO < 0.0f) {
        setCone(into, b.axis, b.thetaO);
        return;
    }
    const LightCone merged = mergeCones({{into.axis[0], into.axis[1], into.axis[2]}, into.thetaO},
                                        {{b.axis[0], b.axis[1], b.axis[2]}, b.thetaO});
    setCone(into, merged.axis, merged.thetaO);
}

// An empty bounds gives 0 instead of the huge product its inverted box would yield. A flat box
// still counts: 2 by 3 by 0 gives 12.
float surfaceArea(const LightBounds& b) {
    if (!b.validBox()) return 0.0f;
    const float x = b.boxMax[0] - b.boxMin[0], y = b.boxMax[1] - b.boxMin[1], z = b.boxMax[2] - b.boxMin[2];
    return 2.0f * (x * y + y * z + z * x);
}

// One bounded light during the build. The partition reorders the items, so index keeps the light's
// position in the input span for the leaf reference.
struct TreeItem {
    LightBounds bounds;
    float centre[3];
    std::uint32_t index;
};

struct CentreBounds {
    float min[3] = {1e30f, 1e30f, 1e30f};
    float max[3] = {-1e30f, -1e30f, -1e30f};
};

// With centres from 0 to 6, a centre at 3 falls in bin 6; the one at 6 computes 12 and is held to
// bin 11. The split search and the partition both use this function with the same extent, so a
// side counted as non-empty really receives lights.
int binOf(const TreeItem& item, int axis, const CentreBounds& centres, float extent) {
    const int bin = static_cast<int>((item.centre[axis] - centres.min[axis]) * float(kBins) / extent);
    return std::min(bin, kBins - 1);
}

// For a leaf, reference is the light index with kLeafBit; for an internal node it is the entry of
// the second child, the first being the next entry. The memset also clears the bytes that no field
// below writes.
void writeTreeNode(LightTreeNode& node, const LightBounds& b, std::uint32_t reference) {
    std::memset(&node, 0, sizeof node);
    std::copy(b.boxMin, b.boxMin + 3, node.boxMin);
    node.reference = reference;
    std::copy(b.boxMax, b.boxMax + 3, node.boxMax);
    node.energy = b.energy;
    std::copy(b.axis, b.axis + 3, node.axis);
    node.thetaO = b.thetaO;
    node.cosThetaO = std::cos(b.thetaO);
    node.sinThetaO = std::sin(b.thetaO);
}

struct SplitChoice {
    bool found = false;
    int axis = 0;
    int bin = 0;
};

// The cheapest of the 11 bin boundaries on each axis, by the orientation-weighted surface
// area of the two sides relative to the node's own.
SplitChoice chooseSplit(const std::vector<TreeItem>& items, std::uint32_t start, std::uint32_t end,
                        const LightBounds& node, const CentreBounds& centres) {
    float extent[3];
    // The box extent includes the size of the lights, unlike the centre extent that places the
    // bins. It serves only the axis scale below.
    for (int k = 0; k < 3; ++k) extent[k] = node.validBox() ? node.boxMax[k] - node.boxMin[k] : 0.0f;
    const float longest = std::max({extent[0], extent[1], extent[2]});
    // The same divisor applies to each candidate, so it scales the costs without changing which
    // one wins. The floors keep it above zero for lights without energy or for a box without area.
    const float nodeCost =
        orientationMeasure(node.thetaO) * std::max(1e-20f, node.energy) * std::max(1e-12f, surfaceArea(node));

    SplitChoice best;
    float bestCost = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        const float centreExtent = centres.max[axis] - centres.min[axis];
        // Centres that coincide on an axis cannot be separated there, and binOf would divide by
        // almost nothing. If this holds on all three axes, found stays false and the caller halves
        // the range by count.
        if (!(centreExtent > 1e-6f)) continue;
        LightBounds bins[kBins];
        std::uint32_t counts[kBins] = {};
        for (std::uint32_t i = start; i < end; ++i) {
            const int bin = binOf(items[i], axis, centres, centreExtent);
            if (items[i].bounds.validBox()) mergeBounds(bins[bin], items[i].bounds);
            ++counts[bin];
        }
        // Left sides grow from bin 0, right sides from bin 11.
        LightBounds left[kBins], right[kBins];
        std::uint32_t leftCount[kBins] = {}, rightCount[kBins] = {};
        // left[j] gathers bins 0 to j - 1 and, in the loop after this one, right[j] gathers bins j
        // to 11. Boundary j therefore means that bins below j go left, the same test the partition
        // applies.
        for (int j = 1; j < kBins; ++j) {
            left[j] = left[j - 1];
            mergeBounds(left[j], bins[j - 1]);
            leftCount[j] = leftCount[j - 1] + counts[j - 1];
        }
        LightBounds suffix;
        std::uint32_t suffixCount = 0;
        for (int j = kBins - 1; j >= 1; --j) {
            mergeBounds(suffix, bins[j]);
            suffixCount += counts[j];
            right[j] = suffix;
            rightCount[j] = suffixCount;
        }
        // Makes cuts across a short side dearer: in a box of 10 by 2 by 1 the factor is 1 for x, 5
        // for y and 10 for z, which steers the tree away from thin slabs.
        const float axisScale = longest / std::max(1e-6f, extent[axis]);
        for (int j = 1; j < kBins; ++j) {
            if (leftCount[j] == 0 || rightCount[j] == 0) continue;
            // When the whole node has no energy, light counts stand in for it. Otherwise each cost
            // would be 0 and the first usable boundary would win regardless of balance.
            const float leftEnergy = node.energy > 0.0f ? left[j].energy : float(leftCount[j]);
            const float rightEnergy = node.energy > 0.0f ? right[j].energy : float(rightCount[j]);
            const float leftTerm =
                orientationMeasure(left[j].thetaO) * leftEnergy * std::max(1e-12f, surfaceArea(left[j]));
            const float rightTerm =
                orientationMeasure(right[j].thetaO) * rightEnergy * std::max(1e-12f, surfaceArea(right[j]));
            const float cost = (leftTerm + rightTerm) * axisScale / nodeCost;
            // The strict comparison keeps the earlier axis and the lower bin on a tie, so equal
            // input gives an equal tree.
            if (!best.found || cost < bestCost) {
                best = {true, axis, j};
                bestCost = cost;
            }
        }
    }
    return best;
}

// Copies one build entry into the form its parent holds. compactIndex must already be filled for
// the whole tree, because an internal child is numbered higher than the parent being written.
LightTreeChild childBlock(std::span<const LightTreeNode> build, std::uint32_t entry,
                          const std::vector<std::uint32_t>& compactIndex) {
    const LightTreeNode& node = build[entry];
    LightTreeChild child{};
    std::copy(node.boxMin, node.boxMin + 3, child.boxMin);
    child.energy = node.energy;
    std::copy(node.boxMax, node.boxMax + 3, child.boxMax);
    const float theta = node.thetaO < 0.0f ? 0.0f : node.thetaO;
    // Half of the float kPi lies just past the pole of the tangent, where tan turns to a large
    // negative number. Cones this close to a full sphere take the constant instead.
    child.tanHalfThetaO = theta >= 3.1415918f ? light_layout::kEverywhereTanHalf : std::tan(theta * 0.5f);
    std::copy(node.axis, node.axis + 3, child.axis);
    // A leaf reference passes through unchanged, since it names a light and not a node; the others
    // are renumbered to their compact index.
    child.reference = (node.reference & light_layout::kLeafBit) ? node.reference : compactIndex[entry];
    return child;
}

}  // namespace

// Takes the larger of the diffuse and specular factors, so a light that affects only one of them
// keeps its full weight. lightBounds starts from this value and multiplies in an area where the
// type has one.
float directionalEnergy(const SceneLight& l) {
    return std::max(0.0f, luminance(l) * l.radiance * std::max(l.diffuse, l.specular));
}

LightBounds lightBounds(const SceneLight& l) {
    LightBounds b;
    float energy = directionalEnergy(l);
    float half[3] = {0.0f, 0.0f, 0.0f};
    const float up[3] = {0.0f, 0.0f, 1.0f};
    // The cone starts as the full sphere, and a case below narrows it only when the light's data
    // limits its emission. A type without such a limit can simply break.
    setCone(b, up, kPi);
    float axis[3];
    switch (l.type) {
    case light_layout::kSphere:
        half[0] = half[1] = half[2] = l.radius;
        // A sphere's surface of 4 pi r^2 divided by 4 is pi r^2, the disc it shows from any
        // direction. The cylinder uses the same quarter as its average over directions.
        energy *= l.area * 0.25f;
        break;
    case light_layout::kRect:
    case light_layout::kDisc:
        // The corners lie at position ± axisU ± axisV, so the absolute values add up. U = (1, 0,
        // 0) and V = (0, 2, 0) give half extents 1, 2, 0. For a disc this box is somewhat larger
        // than needed.
        half[0] = std::fabs(l.axisU.x) + std::fabs(l.axisV.x);
        half[1] = std::fabs(l.axisU.y) + std::fabs(l.axisV.y);
        half[2] = std::fabs(l.axisU.z) + std::fabs(l.axisV.z);
        energy *= l.area;
        // A one-sided surface has a single normal, so its cone has half-angle 0; the spread of
        // emission around that normal is added in orientationMeasure. Two-sided surfaces keep the
        // full sphere.
        if (!(l.flags & light_layout::kTwoSided)) {
            unitOrUp(l.normal, axis);
            setCone(b, axis, 0.0f);
        }
        break;
    case light_layout::kPoint:
        half[0] = half[1] = half[2] = l.radius;
        // A profile may emit in any direction, so the full sphere stays, and the cone test on
        // axisV.x below is not reached.
        if (l.flags & light_layout::kIesProfile) break;
        if ((l.flags & light_layout::kLightExtras) && l.axisV.z == 4.0f) {
            unitOrUp(l.normal, axis);
            setCone(b, axis, 1.5708964f);
        } else if (l.axisV.x > -1.5f) {
            unitOrUp(l.normal, axis);
            setCone(b, axis, std::min(std::acos(std::clamp(l.axisV.x, -1.0f, 1.0f)) + 1e-4f, kPi));
        }
        break;
    case light_layout::kCylinder:
        half[0] = std::fabs(l.axisU.x) + l.radius;
        half[1] = std::fabs(l.axisU.y) + l.radius;
        half[2] = std::fabs(l.axisU.z) + l.radius;
        energy *= l.area * 0.25f;
        break;
    default:
        break;
    }
    const float position[3] = {l.position.x, l.position.y, l.position.z};
    for (int k = 0; k < 3; ++k) {
        b.boxMin[k] = position[k] - half[k];
        b.boxMax[k] = position[k] + half[k];
    }
    b.energy = energy;
    return b;
}

// w is the wider cone and n the narrower. Both axes must be unit vectors, since the angle and the
// turn below are computed from them directly.
LightCone mergeCones(const LightCone& a, const LightCone& b) {
    const LightCone& w = b.thetaO > a.thetaO ? b : a;
    const LightCone& n = b.thetaO > a.thetaO ? a : b;
    if (w.thetaO >= kPi) return {{w.axis[0], w.axis[1], w.axis[2]}, kPi};
    // The angle between the axes, in double through atan2: acos of a dot product near 1
    // loses the small angles that matter here.
    const double wa[3] = {w.axis[0], w.axis[1], w.axis[2]}, na[3] = {n.axis[0], n.axis[1], n.axis[2]};
    const double cosD = wa[0] * na[0] + wa[1] * na[1] + wa[2] * na[2];
    const double sx = wa[1] * na[2] - wa[2] * na[1], sy = wa[2] * na[0] - wa[0] * na[2], sz = wa[0] * na[1] - wa[1] * na[0];
    const double d = std::atan2(std::sqrt(sx * sx + sy * sy + sz * sz), cosD);
    // The narrower cone already fits inside the wider one: half-angles 1.0 and 0.2 with axes 0.5
    // apart reach 0.7, so w is returned without any growth.
    if (w.thetaO >= std::min(double(kPi), n.thetaO + d)) return w;
    // Half of the full span from the far edge of w to the far edge of n. Half-angles 0.5 and 0.3
    // with axes 1.0 apart span 1.8, so r is 0.9 and the axis turns by 0.4 towards n.
    const double r = (w.thetaO + d + n.thetaO) * 0.5;
    if (r >= kPi) return {{w.axis[0], w.axis[1], w.axis[2]}, kPi};

    // Turn w's axis towards n's by the growth of the half-angle.
    double dir[3];
    // The part of n's axis perpendicular to w's. It vanishes when the axes are opposite, where any
    // perpendicular serves equally well; the helper vector is x, or y if w's axis lies near x, so
    // that the cross product cannot vanish too.
    for (int k = 0; k < 3; ++k) dir[k] = na[k] - cosD * wa[k];
    double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    if (length < 1e-6) {
        const double other[3] = {std::fabs(wa[0]) < 0.9 ? 1.0 : 0.0, std::fabs(wa[0]) < 0.9 ? 0.0 : 1.0, 0.0};
        dir[0] = wa[1] * other[2] - wa[2] * other[1];
        dir[1] = wa[2] * other[0] - wa[0] * other[2];
        dir[2] = wa[0] * other[1] - wa[1] * other[0];
        length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    }
    if (length > 0)
        for (double& v : dir) v /= length;
    const double turn = r - w.thetaO;
    const double c = std::cos(turn), s = std::sin(turn);
    double axis[3] = {wa[0] * c + dir[0] * s, wa[1] * c + dir[1] * s, wa[2] * c + dir[2] * s};
    const double axisLength = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // The small addition covers rounding in the turned axis, so that both inputs stay inside the
    // result. Repeated merges add it again, up to the limit of kPi.
    LightCone out{{0.0f, 0.0f, 1.0f}, float(std::min(r + 1e-4, double(kPi)))};
    if (axisLength > 0)
        for (int k = 0; k < 3; ++k) out.axis[k] = float(axis[k] / axisLength);
    return out;
}

// w is the cone half-angle plus a quarter turn for emission around each normal, limited to kPi.
// The result is 4 pi for the full sphere and pi for a half-angle of 0, so a one-sided flat light
// costs a quarter of an all-round one.
float orientationMeasure(float thetaO) {
    // The two cones almost every build sees: a full sphere and a one-sided emitter.
    static const float everywhere = [] {
        const double o = kPi, w = kPi;
        return float(2 * M_PI * (1 - std::cos(o)) +
                     M_PI_2 * (2 * w * std::sin(o) - std::cos(o - 2 * w) - 2 * o * std::sin(o) + std::cos(o)));
    }();
    if (thetaO == kPi) return everywhere;
    const double o = thetaO, w = std::min(o + M_PI_2, double(kPi));
    return float(2 * M_PI * (1 - std::cos(o)) +
                 M_PI_2 * (2 * w * std::sin(o) - std::cos(o - 2 * w) - 2 * o * std::sin(o) + std::cos(o)));
}

std::vector<LightTreeNode> buildLightTree(std::span<const SceneLight> lights) {
    std::vector<TreeItem> items;
    std::vector<std::uint32_t> directional;
    for (std::uint32_t i = 0; i < lights.size(); ++i) {
        const SceneLight& l = lights[i];
        // Directional lights have no position to bound, so they go into a separate list after the
        // nodes. The index i counts skipped records as well, which keeps references equal to
        // positions in the span.
        if (l.type == light_layout::kDirectional) {
            directional.push_back(i);
        } else if (l.type <= light_layout::kCylinder) {
            TreeItem item;
            item.bounds = lightBounds(l);
            for (int k = 0; k < 3; ++k) item.centre[k] = (item.bounds.boxMin[k] + item.bounds.boxMax[k]) * 0.5f;
            item.index = i;
            items.push_back(item);
        }
    }
    const std::uint32_t n = static_cast<std::uint32_t>(items.size());
    const std::uint32_t d = static_cast<std::uint32_t>(directional.size());
    // A binary tree with one light per leaf has 2n - 1 nodes. Three bounded lights fill entries 1
    // to 5, and directional entries start at 6.
    const std::uint32_t nodes = n > 0 ? 2 * n - 1 : 0;
    std::vector<LightTreeNode> build(std::size_t(nodes) + 1 + d);
    light_layout::LightTreeBuildHeader header{};
    header.nodeCount = nodes;
    header.directionalCount = d;
    header.tag = light_layout::kBuildTreeTag;
    std::memcpy(&build[0], &header, sizeof header);

    // Depth first: the first child of node a is a + 1 and, over m items, fills 2m - 1 entries,
    // so the second child's entry is known before the first is built.
    struct Task {
        std::uint32_t node, start, end;
    };
    std::vector<Task> tasks;
    if (n > 0) tasks.push_back({1, 0, n});
    while (!tasks.empty()) {
        const Task task = tasks.back();
        tasks.pop_back();
        LightBounds bounds;
        CentreBounds centres;
        for (std::uint32_t i = task.start; i < task.end; ++i) {
            const TreeItem& item = items[i];
            if (item.bounds.validBox()) mergeBounds(bounds, item.bounds);
            for (int k = 0; k < 3; ++k) {
                centres.min[k] = std::min(centres.min[k], item.centre[k]);
                centres.max[k] = std::max(centres.max[k], item.centre[k]);
            }
        }
        const std::uint32_t count = task.end - task.start;
        if (count == 1) {
            writeTreeNode(build[task.node], bounds, items[task.start].index | light_layout::kLeafBit);
            continue;
        }
        const SplitChoice split = chooseSplit(items, task.start, task.end, bounds, centres);
        // Halving by count is the fallback when no boundary separates the centres. With count at
        // least 2 here, both halves get a light.
        std::uint32_t mid = task.start + count / 2;
        if (split.found) {
            const float extent = centres.max[split.axis] - centres.min[split.axis];
            auto left = [&](const TreeItem& item) { return binOf(item, split.axis, centres, extent) < split.bin; };
            std::uint32_t i = task.start, k = task.end;
            // Closes in from both ends and swaps pairs that are on the wrong side. It ends with i
            // at the first item of the right side; the order within a side is not preserved.
            for (;;) {
                while (i < k && left(items[i])) ++i;
                while (i < k && !left(items[k - 1])) --k;
                if (i >= k) break;
                std::swap(items[i], items[k - 1]);
                ++i;
                --k;
            }
            // Neither side may be empty: a child without lights has no node, and the entry
            // arithmetic below would no longer fit the list.
            mid = (i == task.start || i == task.end) ? task.start + count / 2 : i;
        }
        // For node 1 over three lights with one on the left, the left leaf takes entry 2 and the
        // second child starts at 1 + 2 * 1 = 3.
        const std::uint32_t second = task.node + 2 * (mid - task.start);
        writeTreeNode(build[task.node], bounds, second);
        // Pushed first and so handled last. The children own separate item ranges and fixed
        // entries, so the order of work does not alter the result.
        tasks.push_back({second, mid, task.end});
        tasks.push_back({task.node + 1, task.start, mid});
    }

    // Directional lights follow the nodes.
    const std::uint32_t base = n > 0 ? 2 * n : 1;
    for (std::uint32_t j = 0; j < d; ++j) {
        const SceneLight& l = lights[directional[j]];
        LightTreeNode& e = build[base + j];
        std::memset(&e, 0, sizeof e);
        e.reference = directional[j] | light_layout::kLeafBit;
        e.energy = directionalEnergy(l);
        unitOrUp(l.normal, e.axis);
        // For directional lights radius holds an angular half-size in radians, so it goes straight
        // into the cone half-angle.
        const float angle = std::max(l.radius, 0.0f);
        e.thetaO = angle;
        e.cosThetaO = std::cos(angle);
        e.sinThetaO = std::sin(angle);
    }
    return build;
}

// Needs at least the header entry, which buildLightTree writes even for no lights. Three bounded
// and two directional lights shrink from 8 entries to 5: the header, two internal nodes and the
// two directional entries.
std::vector<CompactLightNode> compactLightTree(std::span<const LightTreeNode> build) {
    light_layout::LightTreeBuildHeader header;
    std::memcpy(&header, &build[0], sizeof header);
    const std::uint32_t nodes = header.nodeCount, d = header.directionalCount;
    const std::uint32_t n = nodes > 0 ? (nodes + 1) / 2 : 0;
    const std::uint32_t internal = n > 0 ? n - 1 : 0;

    // Internal nodes keep their depth-first order and are numbered from 1.
    std::vector<std::uint32_t> compactIndex(std::size_t(nodes) + 1, 0);
    std::uint32_t next = 1;
    // Numbering in list order gives a parent a lower number than its internal children, which
    // markPlainSpotBlocks depends on.
    for (std::uint32_t k = 1; k <= nodes; ++k)
        if (!(build[k].reference & light_layout::kLeafBit)) compactIndex[k] = next++;

    std::vector<CompactLightNode> out(std::size_t(internal) + d + 1);
    for (std::uint32_t k = 1; k <= nodes; ++k) {
        if (build[k].reference & light_layout::kLeafBit) continue;
        CompactLightNode& node = out[compactIndex[k]];
        node.first = childBlock(build, k + 1, compactIndex);
        node.second = childBlock(build, build[k].reference, compactIndex);
    }
    light_layout::LightTreeHeader top{};
    // The root has no parent to hold its block, so the header does. With a single bounded light
    // this block is itself the leaf reference and there are no internal nodes.
    if (n > 0) top.root = childBlock(build, 1, compactIndex);
    top.internalNodes = internal;
    top.directionalCount = d;
    top.boundedCount = n;
    top.tag = light_layout::kUploadTreeTag;
    std::memcpy(&out[0], &top, sizeof top);
    for (std::uint32_t j = 0; j < d; ++j)
        std::memcpy(&out[1 + internal + j], &build[std::size_t(nodes) + 1 + j], sizeof(CompactLightNode));
    return out;
}

bool isPlainSpot(const SceneLight& l) {
    return l.type == light_layout::kPoint && l.axisV.x > -1.5f &&
           !(l.flags & (light_layout::kIesProfile | light_layout::kLightExtras));
}

void markPlainSpotBlocks(std::span<CompactLightNode> tree, std::span<const SceneLight> lights) {
    if (tree.empty()) return;
    light_layout::LightTreeHeader header;
    std::memcpy(&header, &tree[0], sizeof header);
    if (header.boundedCount == 0) return;
    const std::uint32_t internal = header.internalNodes;
    // Children come after their parents, so one pass from the last node settles every block.
    std::vector<char> plainNode(std::size_t(internal) + 1, 0);
    auto mark = [&](LightTreeChild& block) {
        const std::uint32_t target = block.reference & light_layout::kReferenceIndex;
        bool plain;
        // A leaf is decided by its light, an internal child by the result already stored for its
        // node. An index out of range counts as not plain, so the bit stays clear.
        if (block.reference & light_layout::kLeafBit) plain = target < lights.size() && isPlainSpot(lights[target]);
        else plain = target >= 1 && target <= internal && plainNode[target];
        if (plain) block.reference |= light_layout::kPlainSpotsBit;
        return plain;
    };
    for (std::uint32_t m = internal; m >= 1; --m) {
        // Both blocks are marked before the results are combined; calling mark inside the && would
        // leave the second block unmarked whenever the first is not plain.
        const bool first = mark(tree[m].first), second = mark(tree[m].second);
        plainNode[m] = first && second;
    }
    mark(header.root);
    // header is a local copy, so the root's new bit reaches the tree only through this write.
    std::memcpy(&tree[0], &header, sizeof header);
}
