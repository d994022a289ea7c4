// The binned surface-area hierarchy shared by the mesh and instance levels of the world.

#include <algorithm>
#include <cmath>

#include "ui/navigation/walk/world.h"

namespace walk {

namespace {

// Builds a bounding volume hierarchy over a list of boxes, six floats each with the minimum first,
// working top down from an explicit stack of tasks. Each task owns one range of the order array,
// and a split rearranges only that range, so a leaf can name its items by a start and a count. A
// range is cut at the cheapest bin border along its widest centroid axis, or at the median when
// binning cannot divide it. The boxes never move, so leaf items have to be looked up through the
// order array.
constexpr int kBins = 16;

// Half the surface area; 0 for an invalid box.
float halfArea(const float* mn, const float* mx) {
    const float dx = mx[0] - mn[0], dy = mx[1] - mn[1], dz = mx[2] - mn[2];
    // The negated test also catches NaN. Without it, the inverted box of an empty bin would
    // multiply two negative extents into a positive area.
    if (!(dx >= 0 && dy >= 0 && dz >= 0)) return 0;
    return dx * dy + dy * dz + dz * dx;
}

void grow(float* mn, float* mx, const float* boxMin, const float* boxMax) {
    for (int a = 0; a < 3; ++a) {
        mn[a] = std::min(mn[a], boxMin[a]);
        mx[a] = std::max(mx[a], boxMax[a]);
    }
}

void grow(float* mn, float* mx, const float* box) { grow(mn, mx, box, box + 3); }

// The box starts inverted, so the first grow replaces it with the item's own box.
struct Bin {
    std::uint32_t count = 0;
    float mn[3] = {1e30f, 1e30f, 1e30f};
    float mx[3] = {-1e30f, -1e30f, -1e30f};
};

// A half-open range of the order array whose node is already allocated but not yet filled in.
struct Task {
    std::uint32_t node, start, end, depth;
};

}  // namespace

// Returns the depth of the deepest node, counting the root as 0. Empty input also returns 0 but
// leaves no nodes, so the root exists only if there was at least one box.
std::uint32_t buildBvh(const std::vector<float>& boxes, std::vector<std::uint32_t>& order, std::vector<BvhNode>& nodes,
                       std::uint32_t leafSize, std::uint32_t maxSahLeafSize) {
    const std::uint32_t n = static_cast<std::uint32_t>(boxes.size() / 6);
    order.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    nodes.clear();
    if (n == 0) return 0;
    std::vector<float> centroids(3 * std::size_t(n));
    for (std::size_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) centroids[3 * i + a] = (boxes[6 * i + a] + boxes[6 * i + 3 + a]) * 0.5f;
    nodes.reserve(2 * std::size_t(n) / std::max(leafSize, 1u) + 2);
    nodes.emplace_back();
    std::vector<Task> stack{{0, 0, n, 0}};
    std::uint32_t depth = 0;
    while (!stack.empty()) {
        const Task task = stack.back();
        stack.pop_back();
        depth = std::max(depth, task.depth);
        // Node box and centroid box of the task's items.
        float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
        float cmn[3] = {1e30f, 1e30f, 1e30f}, cmx[3] = {-1e30f, -1e30f, -1e30f};
        for (std::uint32_t i = task.start; i < task.end; ++i) {
            const std::uint32_t item = order[i];
            grow(mn, mx, &boxes[6 * std::size_t(item)]);
            for (int a = 0; a < 3; ++a) {
                cmn[a] = std::min(cmn[a], centroids[3 * std::size_t(item) + a]);
                cmx[a] = std::max(cmx[a], centroids[3 * std::size_t(item) + a]);
            }
        }
        // This reference is good only until the node array grows further down, which is why later
        // writes index the array again.
        BvhNode& node = nodes[task.node];
        std::copy(mn, mn + 3, node.min);
        std::copy(mx, mx + 3, node.max);
        const std::uint32_t count = task.end - task.start;
        // A count above zero marks a leaf and makes first an index into the order array. Inner
        // nodes have count 0 and use first for their left child.
        auto makeLeaf = [&] {
            nodes[task.node].first = task.start;
            nodes[task.node].count = count;
        };
        if (count <= leafSize) {
            makeLeaf();
            continue;
        }
        // Split axis: the largest centroid extent, x before y before z.
        int axis = 0;
        float extent = cmx[0] - cmn[0];
        for (int a = 1; a < 3; ++a)
            if (cmx[a] - cmn[a] > extent) axis = a, extent = cmx[a] - cmn[a];
        std::uint32_t split = task.start;
        // With nearly coincident centroids the bin formula would divide by almost nothing, so the
        // range goes straight to the median.
        bool median = extent <= 1e-9f;
        if (!median) {
            Bin bins[kBins];
            // Maps a centroid to a bin. From minimum 0 with extent 8, a centroid at 3 gives 3 * 16
            // / 8 = bin 6, while the one at 8 gives 16 and is clamped to 15.
            auto binOf = [&](std::uint32_t item) {
                const float c = centroids[3 * std::size_t(item) + axis];
                return std::min(static_cast<int>((c - cmn[axis]) * kBins / extent), kBins - 1);
            };
            for (std::uint32_t i = task.start; i < task.end; ++i) {
                Bin& b = bins[binOf(order[i])];
                ++b.count;
                grow(b.mn, b.mx, &boxes[6 * std::size_t(order[i])]);
            }
            // Sweep from the right for the right-hand sides, then from the left for the costs.
            float rightArea[kBins];
            // Entry s covers bins s to 15, the right side of a cut before bin s. Entry 0 is
            // neither written nor read.
            std::uint32_t rightCount[kBins];
            Bin acc;
            for (int s = kBins - 1; s >= 1; --s) {
                acc.count += bins[s].count;
                grow(acc.mn, acc.mx, bins[s].mn, bins[s].mx);
                rightArea[s] = halfArea(acc.mn, acc.mx);
                rightCount[s] = acc.count;
            }
            Bin left;
            int best = -1;
            float bestCost = 0;
            for (int s = 1; s < kBins; ++s) {
                left.count += bins[s - 1].count;
                grow(left.mn, left.mx, bins[s - 1].mn, bins[s - 1].mx);
                if (left.count == 0 || rightCount[s] == 0) continue;
                // For example, 3 items with half area 2 against 5 items with half area 4 cost 6 +
                // 20 = 26.
                const float cost = float(left.count) * halfArea(left.mn, left.mx) + float(rightCount[s]) * rightArea[s];
                if (best < 0 || cost < bestCost) best = s, bestCost = cost;
            }
            if (best < 0) {
                median = true;
            } else {
                const float area = halfArea(mn, mx);
                // Splitting has to beat testing every item. With 4 items, area 10 and best cost
                // 32, 3.2 + 1 is at least 4, so a leaf is made; a best cost of 20 gives 3 and
                // splits.
                if (count <= maxSahLeafSize && area > 0 && bestCost / area + 1 >= float(count)) {
                    makeLeaf();
                    continue;
                }
                auto mid = std::partition(order.begin() + task.start, order.begin() + task.end,
                                          [&](std::uint32_t item) { return binOf(item) < best; });
                split = static_cast<std::uint32_t>(mid - order.begin());
                if (split == task.start || split == task.end) median = true;
            }
        }
        if (median) {
            // With a leafSize of at least 1, two or more items remain here, so both halves get
            // something even if all centroids are equal.
            split = task.start + count / 2;
            std::nth_element(order.begin() + task.start, order.begin() + split, order.begin() + task.end,
                             [&](std::uint32_t a, std::uint32_t b) {
                                 return centroids[3 * std::size_t(a) + axis] < centroids[3 * std::size_t(b) + axis];
                             });
        }
        // Children as an adjacent pair; the left range is taken first.
        const std::uint32_t k = static_cast<std::uint32_t>(nodes.size());
        nodes.emplace_back();
        nodes.emplace_back();
        nodes[task.node].first = k;
        nodes[task.node].count = 0;
        stack.push_back({k, task.start, split, task.depth + 1});
        stack.push_back({k + 1, split, task.end, task.depth + 1});
    }
    return depth;
}

}  // namespace walk
