#include "tools/texc/pass_reports.h"

#include "tools/texc/layer_digest.h"
#include "tools/texc/report_text.h"

#include <algorithm>
#include <utility>

namespace texc {
namespace {

using Worst = std::vector<std::pair<double, std::uint32_t>>;

std::string worstList(const Worst& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size() && i < 8; ++i) {
        if (i) out += ", ";
        out += "[" + std::to_string(list[i].second) + ", " + fixed(list[i].first, 2) + "]";
    }
    return out + "]";
}

std::string member(const char* key, const std::string& value) { return std::string(", \"") + key + "\": " + value; }

std::string passTimes(const PassStats& s) {
    return member("wall_ms", fixed(s.wallMs, 2)) + member("read_ms_sum", fixed(s.readMs, 2)) +
           member("mip_ms_sum", fixed(s.mipMs, 2)) + member("encode_ms_sum", fixed(s.encodeMs, 2)) +
           member("analyze_ms_sum", fixed(s.analyzeMs, 2)) + member("write_ms", fixed(s.writeMs, 2));
}

}  // namespace

void writeAlbedoReport(CacheWriter& w, const std::vector<LayerResult>& summaries, const std::vector<std::uint64_t>& hashes,
                       const PassStats& stats, std::uint32_t layers, std::uint32_t size) {
    CacheArray& albedo = w.arrays.front();
    albedo.entry.contentKey = layerHashDigest(hashes, size);
    w.albedoHashes = hashes;
    std::uint64_t bc1 = 0, bc3 = 0, punch = 0, mismatches = 0, cutout = 0;
    double mip0Sum = 0, mip0Samples = 0, allSum = 0, allSamples = 0, psnrSum = 0;
    Worst worstRgb, worstAlpha;
    for (const LayerResult& s : summaries) {
        (s.format == kBc1 ? bc1 : bc3) += 1;
        punch += (s.flags & 4) != 0;
        mismatches += s.cutoutMismatches;
        cutout += s.cutoutPixels;
        mip0Sum += s.rgbSumMip0;
        mip0Samples += s.rgbSamplesMip0;
        allSum += s.rgbSumAll;
        allSamples += s.rgbSamplesAll;
        const double rgb = psnr(s.rgbSumMip0, s.rgbSamplesMip0);
        const double alpha = psnr(s.alphaSumMip0, s.pixelsMip0);
        psnrSum += rgb;
        worstRgb.emplace_back(rgb, s.layer);
        if (!s.opaque) worstAlpha.emplace_back(alpha, s.layer);
        if (w.csvGood()) {
            const double pct = s.cutoutPixels ? 100.0 * static_cast<double>(s.cutoutMismatches) / static_cast<double>(s.cutoutPixels) : 0.0;
            w.csvRow("albedo," + std::to_string(s.layer) + "," + formatName(s.format) + "," + std::to_string(s.flags) +
                     ",0," + (s.opaque ? "1" : "0") + "," + fixed(s.coverage, 3) + "," + fixed(s.transparentRgbMean, 3) + "," +
                     fixed(rgb, 3) + "," + fixed(psnr(s.rgbSumAll, s.rgbSamplesAll), 3) + "," + fixed(alpha, 3) + "," +
                     fixed(pct, 3) + ",,,,,,,,,0\n");
        }
    }
    std::sort(worstRgb.begin(), worstRgb.end());
    std::sort(worstAlpha.begin(), worstAlpha.end());
    const double totalPct = cutout ? 100.0 * static_cast<double>(mismatches) / static_cast<double>(cutout) : 0.0;
    w.reportText += "\"albedo\": {\"layers\": " + std::to_string(layers) + member("bc1", std::to_string(bc1)) +
                    member("bc3", std::to_string(bc3)) + member("punch_through", std::to_string(punch)) +
                    member("bytes", std::to_string(albedo.entry.dataBytes)) +
                    member("rgba8_bytes_with_mips", std::to_string(std::uint64_t(layers) * rgba8BytesWithMips(size))) +
                    member("psnr_rgb_mip0_global", fixed(psnr(mip0Sum, mip0Samples), 2)) +
                    member("psnr_rgb_allmips_global", fixed(psnr(allSum, allSamples), 2)) +
                    member("psnr_rgb_mip0_mean", fixed(psnrSum / std::max<double>(1, layers), 2)) +
                    member("cutout_mismatch_pct", fixed(totalPct, 2)) + passTimes(stats) +
                    member("worst_rgb", worstList(worstRgb)) + member("worst_alpha", worstList(worstAlpha)) + "},\n";
}

void writeSurfaceReport(CacheWriter& w, const std::vector<LayerResult>& summaries, const std::vector<std::uint64_t>& hashes,
                        const PassStats& stats, std::uint32_t layers, std::uint32_t size) {
    std::vector<CacheArray*> arrays = surfaceArrays(w);
    const std::uint64_t digest = layerHashDigest(hashes, size);
    for (CacheArray* a : arrays) a->entry.contentKey = digest;
    w.surfaceHashes = hashes;
    AngleStats bc3, bc5;
    double roughSamples = 0, rough3 = 0, rough4 = 0;
    std::uint64_t normals = 0, roughs = 0, stubbed = 0;
    Worst worst3, worst5;
    const std::string formatText = w.surfaceFormats.size() == 1 ? "BC3" : w.surfaceFormats.size() == 2 ? "BC5+BC4" : "BC3|BC5+BC4";
    for (const LayerResult& s : summaries) {
        bc3.merge(s.bc3Normals);
        bc5.merge(s.bc5Normals);
        roughSamples += s.roughSamples;
        rough3 += s.roughBc3Sum;
        rough4 += s.roughBc4Sum;
        normals += (s.surfaceFlags & 1) && !s.stubbed;
        roughs += (s.surfaceFlags & 2) && !s.stubbed;
        stubbed += s.stubbed;
        if (s.bc3Normals.count) worst3.emplace_back(-s.bc3Normals.mean(), s.layer);
        if (s.bc5Normals.count) worst5.emplace_back(-s.bc5Normals.mean(), s.layer);
        if (w.csvGood()) {
            w.csvRow("surface," + std::to_string(s.layer) + "," + formatText + ",0," + std::to_string(s.surfaceFlags) +
                     ",,,,,,,," + fixed(s.bc3Normals.mean(), 3) + "," + fixed(s.bc3Normals.percentile(0.99), 3) + "," +
                     fixed(s.bc3Normals.max, 3) + "," + fixed(s.bc5Normals.mean(), 3) + "," +
                     fixed(s.bc5Normals.percentile(0.99), 3) + "," + fixed(s.bc5Normals.max, 3) + "," +
                     fixed(psnr(s.roughBc3Sum, s.roughSamples), 3) + "," + fixed(psnr(s.roughBc4Sum, s.roughSamples), 3) +
                     "," + (s.stubbed ? "1" : "0") + "\n");
        }
    }
    // Largest mean first, equal means by the smaller layer.
    std::sort(worst3.begin(), worst3.end());
    std::sort(worst5.begin(), worst5.end());
    for (auto& e : worst3) e.first = -e.first;
    for (auto& e : worst5) e.first = -e.first;
    std::string text = "\"surface\": {\"layers\": " + std::to_string(layers) + member("stubbed_unused", std::to_string(stubbed)) +
                       member("normal_layers", std::to_string(normals)) + member("roughness_layers", std::to_string(roughs)) +
                       member("rgba8_bytes_with_mips", std::to_string(std::uint64_t(layers) * rgba8BytesWithMips(size)));
    for (const CacheArray* a : arrays)
        text += member((std::string("bytes_") + formatName(a->entry.format)).c_str(), std::to_string(a->entry.dataBytes));
    text += member("normal_bc3_mean_deg", fixed(bc3.mean(), 2)) + member("normal_bc3_p99_deg", fixed(bc3.percentile(0.99), 2)) +
            member("normal_bc3_max_deg", fixed(bc3.max, 2)) + member("normal_bc5_mean_deg", fixed(bc5.mean(), 2)) +
            member("normal_bc5_p99_deg", fixed(bc5.percentile(0.99), 2)) + member("normal_bc5_max_deg", fixed(bc5.max, 2)) +
            member("rough_bc3_psnr", fixed(psnr(rough3, roughSamples), 2)) +
            member("rough_bc4_psnr", fixed(psnr(rough4, roughSamples), 2)) + passTimes(stats) +
            member("worst_bc3_normal", worstList(worst3)) + member("worst_bc5_normal", worstList(worst5)) + "},\n";
    w.reportText += text;
}

}  // namespace texc
