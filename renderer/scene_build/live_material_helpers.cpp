/*
 * Supplies the computations behind live material edits: colour conversion, union and difference of
 * face runs, the layer changes that assignments cause in each mesh, and the place of a word in the
 * material table. The functions keep no scene state and hand their results back to the caller. Run
 * ends are computed in 64 bits, since first plus count can exceed 32.
 */
#include "renderer/scene_build/live_material_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/mip_chain.h"

std::uint8_t encodeSrgbByte(float value) { return linearToSrgbByte(value); }

int linearToSrgb8(float value) { return linearToSrgbByte(value); }

// Clamps the caller's own three channels in place as well as converting them. A grey keeps the hue
// and saturation that HslColour starts with. For (1, 0.5, 0) the lightness is 0.5, the saturation
// 1 and the hue 0.5 * 60 = 30 degrees.
HslColour rgbToHsl(float& red, float& green, float& blue) {
    red = std::clamp(red, 0.0f, 1.0f);
    green = std::clamp(green, 0.0f, 1.0f);
    blue = std::clamp(blue, 0.0f, 1.0f);
    const float hi = std::max({red, green, blue}), lo = std::min({red, green, blue});
    HslColour hsl;
    hsl.lightness = (hi + lo) / 2.0f;
    const float span = hi - lo;
    if (span > 1e-12f) {
        // Near black or white the divisor can round to zero; the floor prevents that division and
        // the clamp holds the quotient to 1.
        hsl.saturation = std::clamp(span / std::max(1.0f - std::fabs(2.0f * hsl.lightness - 1.0f), 1e-12f), 0.0f, 1.0f);
        float h;
        if (red == hi) {
            // With blue above green the quotient is negative: (1, 0, 0.5) gives -0.5, which
            // becomes 5.5, or 330 degrees.
            h = std::fmod((green - blue) / span, 6.0f);
            if (h < 0.0f) h += 6.0f;
        } else if (green == hi) {
            h = (blue - red) / span + 2.0f;
        } else {
            h = (red - green) / span + 4.0f;
        }
        hsl.hue = h * 60.0f;
    }
    return hsl;
}

// Sorts the runs of both lists by start and sweeps once, so the inputs may overlap and come in any
// order. Runs that merely touch are joined: {0, 4} and {4, 2} give {0, 6}. Empty runs are dropped.
std::vector<FaceRun> unionFaceRuns(std::span<const FaceRun> a, std::span<const FaceRun> b) {
    std::vector<FaceRun> all(a.begin(), a.end());
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end(),
              [](const FaceRun& x, const FaceRun& y) { return x.first != y.first ? x.first < y.first : x.count < y.count; });
    std::vector<FaceRun> out;
    std::uint64_t start = 0, end = 0;
    bool open = false;
    for (const FaceRun& r : all) {
        if (r.count == 0) continue;
        const std::uint64_t s = r.first, e = s + r.count;
        if (open && s <= end) {
            end = std::max(end, e);
            continue;
        }
        if (open) out.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)});
        start = s;
        end = e;
        open = true;
    }
    if (open) out.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)});
    return out;
}

// Both lists must ascend by start, because i never moves back. Taking {3, 2} from {0, 10} leaves
// {0, 3} and {5, 5}.
std::vector<FaceRun> subtractRuns(std::span<const FaceRun> a, std::span<const FaceRun> b) {
    std::vector<FaceRun> out;
    std::size_t i = 0;
    for (const FaceRun& run : a) {
        std::uint64_t s = run.first;
        const std::uint64_t e = static_cast<std::uint64_t>(run.first) + run.count;
        while (i < b.size() && static_cast<std::uint64_t>(b[i].first) + b[i].count <= s) ++i;
        // A separate index walks on from i, since a run of b that reaches past this run may also
        // cut the next one.
        for (std::size_t j = i; j < b.size() && b[j].first < e; ++j) {
            const std::uint64_t bs = b[j].first, be = bs + b[j].count;
            if (s < bs) out.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(bs - s)});
            s = std::max(s, be);
        }
        if (s < e) out.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e - s)});
    }
    return out;
}

// Applies the assignments in order and returns, for each mesh that changes, a map from its
// original layers to their final ones. Assignments 5 to 8 and then 8 to 9 leave layer 5 mapped to
// 9. Each list in layersOf must be sorted for the binary search.
std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> countLiveAssignmentLayerUses(
    std::span<const LayerReassignment> assignments, std::span<const std::uint32_t> meshOf,
    std::span<const std::vector<std::uint32_t>> layersOf, std::uint64_t* sharedInstances) {
    const std::size_t meshes = layersOf.size();
    std::vector<std::uint64_t> count(meshes, 0);
    for (std::uint32_t m : meshOf)
        if (m < meshes) ++count[m];
    std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> result;
    // Once a mesh has a map, its current layers are the mapped values, so a later assignment is
    // tested against those and not against layersOf.
    auto uses = [&](std::uint32_t m, std::uint32_t layer) {
        auto found = result.find(m);
        if (found != result.end())
            return std::any_of(found->second.begin(), found->second.end(),
                               [&](const auto& pair) { return pair.second == layer; });
        return std::binary_search(layersOf[m].begin(), layersOf[m].end(), layer);
    };
    std::uint64_t total = 0;
    for (const LayerReassignment& a : assignments) {
        if (a.source == 0 || a.target == 0 || a.source == a.target) continue;
        std::map<std::uint32_t, std::uint64_t> touched;
        // No runs means the assignment covers every instance, so the full count is entered and
        // nothing is added to the total below.
        if (a.instanceRuns.empty()) {
            for (std::uint32_t m = 0; m < meshes; ++m)
                if (uses(m, a.source)) touched[m] = count[m];
        } else {
            for (const FaceRun& run : a.instanceRuns)
                for (std::uint64_t i = run.first; i < static_cast<std::uint64_t>(run.first) + run.count && i < meshOf.size();
                     ++i)
                    if (meshOf[i] < meshes) ++touched[meshOf[i]];
        }
        for (const auto& [m, n] : touched) {
            if (!uses(m, a.source)) continue;
            auto [entry, created] = result.try_emplace(m);
            if (created)
                for (std::uint32_t layer : layersOf[m]) entry->second[layer] = layer;
            for (auto& pair : entry->second)
                if (pair.second == a.source) pair.second = a.target;
            // The change applies to the whole mesh, so instances outside the runs change with it:
            // with 5 instances and 2 named, 3 are added. A mesh hit by two assignments can add to
            // the total twice.
            if (n < count[m]) total += count[m] - n;
        }
    }
    // Layers that ended where they began, as after 5 to 8 and 8 to 5, are removed, then meshes
    // with no change left. The total keeps what those assignments added.
    for (auto it = result.begin(); it != result.end();) {
        std::erase_if(it->second, [](const auto& pair) { return pair.first == pair.second; });
        it = it->second.empty() ? result.erase(it) : std::next(it);
    }
    if (sharedInstances) *sharedInstances = total;
    return result;
}

// Returns the index of word 60 in the layer's record, or nothing when a test fails. The reference
// counts in units of four words above its low ten bits, so below 1024 there is no record; 102400
// gives unit 100, record 400 and result 460.
std::optional<std::uint64_t> findSelfIllumWord(std::span<const std::uint32_t> table, std::uint32_t layer,
                                               bool featureOn) {
    if (!featureOn || layer == 0) return std::nullopt;
    const std::uint64_t row = 28ull * layer;
    if (table.size() < row + 28) return std::nullopt;
    if (table[row + 7] & 1u) return std::nullopt;
    const std::uint32_t reference = table[row + 24];
    if (reference < 1024) return std::nullopt;
    const std::uint64_t record = 4ull * (reference >> 10);
    if (table.size() < record + 64 || !(table[record] & 0x1000u)) return std::nullopt;
    return record + 60;
}

std::optional<std::uint64_t> findSelfIllumWord(std::span<const std::uint32_t> table, std::uint32_t layer) {
    // The environment is read once, at the first call, so later changes have no effect. A value
    // starting with 0 turns the feature off; unset or empty leaves it on.
    static const bool featureOn = [] {
        const char* value = std::getenv("HALCYTE_SELF_ILLUM_EDIT");
        return !(value && value[0] == '0');
    }();
    return findSelfIllumWord(table, layer, featureOn);
}
