/*
 * Lays tiling, offset and rotation over the texture coordinates in a layer's face records, and
 * takes them off again. The overrides are first reduced to one wanted transform per layer. Each
 * layer that is wanted or already placed then has its records read back, its original coordinates
 * recovered, and either the transformed or the original words uploaded. Every placement keeps both
 * the originals and the words it wrote, because comparing the latter with the records shows which
 * faces still carry it.
 */
#include "renderer/live/uv_placement.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <set>

#include "app/process/log_stream.h"
#include "image/half_float.h"

std::uint16_t uvHalf(float value) {
    if (std::isnan(value)) return std::signbit(value) ? 0xFE00 : 0x7E00;
    return floatToHalf(value);
}

// Works about the texture centre: subtract 0.5 and the offset, scale, rotate, add 0.5 back. With
// tiling 2 and nothing else, u = 0.75 becomes 0.25 * 2 + 0.5 = 1.0.
void transformFaceUvs(const UvTransform& t, const std::uint32_t source[3], std::uint32_t destination[3]) {
    float u[3], v[3];
    const bool rotate = t.rotation != 0.0f;
    const double a = static_cast<double>(t.rotation) * std::numbers::pi / 180.0;
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    float largest = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const float u0 = halfToFloat(static_cast<std::uint16_t>(source[k] & 0xFFFF));
        const float v0 = halfToFloat(static_cast<std::uint16_t>(source[k] >> 16));
        float x = (u0 - 0.5f - t.offsetU) * t.tilingU;
        float y = (v0 - 0.5f - t.offsetV) * t.tilingV;
        if (rotate) {
            const float xr = c * x - s * y, yr = s * x + c * y;
            x = xr;
            y = yr;
        }
        u[k] = x + 0.5f;
        v[k] = y + 0.5f;
        largest = std::max({largest, std::fabs(u[k]), std::fabs(v[k])});
    }
    // All three corners must move by the same whole number, or the face's mapping would change.
    // Corners at u = 3000.25, 3000.75 and 3001.25 become 0.25, 0.75 and 1.25; halves above 2048
    // are 2 apart and would lose those differences.
    if (largest > 2048.0f) {
        // Whole-unit shifts leave the tiling unchanged and keep the values precise in halves.
        const float du = std::floor(std::min({u[0], u[1], u[2]}));
        const float dv = std::floor(std::min({v[0], v[1], v[2]}));
        for (int k = 0; k < 3; ++k) {
            u[k] -= du;
            v[k] -= dv;
        }
    }
    for (int k = 0; k < 3; ++k)
        destination[k] = static_cast<std::uint32_t>(uvHalf(u[k])) | static_cast<std::uint32_t>(uvHalf(v[k])) << 16;
}

// One engaged field is enough, and the others take neutral values: tilingU = 2 alone gives tiling
// 2,1, offset 0,0 and rotation 0. On false, `t` is left untouched.
bool uvTransformOf(const MaterialOverride& o, UvTransform& t) {
    if (!o.uvTilingU && !o.uvTilingV && !o.uvOffsetU && !o.uvOffsetV && !o.uvRotation) return false;
    t = UvTransform{o.uvTilingU.value_or(1.0f), o.uvTilingV.value_or(1.0f), o.uvOffsetU.value_or(0.0f),
                    o.uvOffsetV.value_or(0.0f), o.uvRotation.value_or(0.0f)};
    return true;
}

namespace {

std::size_t facesOf(std::span<const FaceRun> runs) {
    std::size_t n = 0;
    for (const FaceRun& r : runs) n += r.count;
    return n;
}

// Compares stored bits rather than floats, so a NaN coordinate still matches itself.
bool sameWords(const std::uint32_t* a, const std::uint32_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

std::string number(float value) { return log_stream::formatDefault(value); }

}  // namespace

bool applyUvPlacements(std::span<const MaterialOverride> overrides, std::map<std::uint32_t, UvPlacement>& placements,
                       const UvPlacementSteps& steps) {
    std::map<std::uint32_t, UvTransform> wanted;
    for (const MaterialOverride& o : overrides) {
        UvTransform t;
        if (!uvTransformOf(o, t) || steps.layerFaceRuns(o.layer).empty()) continue;
        // A default transform counts as no placement. It also cancels an earlier override of the
        // same layer, and a layer already placed then takes the restore path below.
        if (t == UvTransform{}) {
            wanted.erase(o.layer);
            continue;
        }
        wanted[o.layer] = t;
    }
    std::set<std::uint32_t> layers;
    for (const auto& [layer, t] : wanted) layers.insert(layer);
    // Placed layers that no override wants any more must be visited too, or they would never be
    // restored.
    for (const auto& [layer, p] : placements) layers.insert(layer);

    bool wrote = false;
    for (std::uint32_t layer : layers) {
        const std::vector<FaceRun> runs = steps.layerFaceRuns(layer);
        auto found = placements.find(layer);
        const auto want = wanted.find(layer);
        bool current = found != placements.end() && found->second.runs == runs;
        if (want != wanted.end() && current && found->second.transform == want->second) continue;

        if (found != placements.end() && !current) {
            // The layer's faces changed since: undo the old placement where it still shows.
            UvPlacement& old = found->second;
            std::vector<std::uint32_t> records = steps.readBack(old.runs);
            const std::size_t faces = records.size() / 4;
            // Records hold 4 words per face, `base` and `written` 3. If the sizes disagree nothing
            // is restored, but the placement is still dropped.
            if (faces * 3 == old.base.size() && faces * 3 == old.written.size()) {
                for (std::size_t f = 0; f < faces; ++f)
                    if (sameWords(&records[f * 4], &old.written[f * 3]))
                        std::copy_n(&old.base[f * 3], 3, &records[f * 4]);
                // This upload has to come before the new runs are read below: where old and new
                // runs overlap, that read must find the originals, not transformed words.
                steps.upload(old.runs, records);
                wrote = true;
            }
            placements.erase(found);
            found = placements.end();
        }
        if (runs.empty()) {
            if (found != placements.end()) placements.erase(found);
            continue;
        }
        std::vector<std::uint32_t> records = steps.readBack(runs);
        const std::size_t faces = facesOf(runs);
        if (records.size() < faces * 4) records.resize(faces * 4, 0);
        std::vector<std::uint32_t> base(faces * 3);
        for (std::size_t f = 0; f < faces; ++f) {
            const std::uint32_t* now = &records[f * 4];
            // A face still holding the words last written gets its remembered original as base;
            // any other face has new coordinates, which become the base. Going from tiling 2 to 3
            // therefore gives 3, not 6.
            const bool keepOld = found != placements.end() && found->second.base.size() == faces * 3 &&
                                 found->second.written.size() == faces * 3 &&
                                 sameWords(now, &found->second.written[f * 3]);
            std::copy_n(keepOld ? &found->second.base[f * 3] : now, 3, &base[f * 3]);
        }
        if (want == wanted.end()) {
            for (std::size_t f = 0; f < faces; ++f) std::copy_n(&base[f * 3], 3, &records[f * 4]);
            steps.upload(runs, records);
            if (found != placements.end()) placements.erase(found);
            log_stream::writeLine("UV PLACEMENT layer=" + std::to_string(layer) + " faces=" + std::to_string(faces) + " restored");
            wrote = true;
            continue;
        }
        std::vector<std::uint32_t> written(faces * 3);
        for (std::size_t f = 0; f < faces; ++f) {
            transformFaceUvs(want->second, &base[f * 3], &written[f * 3]);
            // Only words 0-2 are replaced; the fourth goes back as it was read.
            std::copy_n(&written[f * 3], 3, &records[f * 4]);
        }
        steps.upload(runs, records);
        placements[layer] = UvPlacement{want->second, runs, std::move(base), std::move(written)};
        const UvTransform& t = want->second;
        log_stream::writeLine("UV PLACEMENT layer=" + std::to_string(layer) + " faces=" + std::to_string(faces) +
                " tiling=" + number(t.tilingU) + "," + number(t.tilingV) + " offset=" + number(t.offsetU) + "," +
                number(t.offsetV) + " rotation=" + number(t.rotation));
        wrote = true;
    }
    return wrote;
}
