/*
 * Turns a SceneStatistics record into label and value texts for display and for the clipboard.
 * buildStatisticsRows emits its rows in a fixed order and leaves out optional ones whose figures
 * are absent, so the number of rows varies and callers must not rely on a row's position. When the
 * record carries a memory snapshot, addVramRows appends a breakdown by category at the end.
 * Nothing is kept between calls.
 */
#include "ui/objects/scene_statistics_rows.h"

#include <cmath>
#include <cstdio>

#include "gpu/vram_accounting.h"
#include "ui/objects/objects_queries.h"

namespace {

constexpr std::uint64_t kGiB = 1073741824ull;
// Categories below 16 MiB share one row; one of exactly 16 MiB still gets its own.
constexpr std::uint64_t kOwnRowBytes = 16ull << 20;

std::string sizeText(std::uint64_t bytes) { return formatStatisticsSize(bytes); }

// Halves away from zero; a NaN, an infinity or a value beyond 32 bits gives 0.
long long roundedMetres(float x) {
    // The test comes before llround, which has no dependable result for a NaN or a value its
    // return type cannot hold.
    if (!std::isfinite(x) || std::fabs(x) > 2147483647.0f) return 0;
    return std::llround(x);
}

void addVramRows(std::vector<StatisticsRow>& rows, const vram_accounting::Snapshot& v) {
    rows.push_back({"GPU memory: used / allowed / free", formatByteSize(v.usage) + " / " + formatByteSize(v.budget) +
                                                             " / " + formatByteSize(vram_accounting::freeBytes(v))});
    std::string textures = std::to_string(v.textures) + " textures using " + formatByteSize(v.texturesRamBytes) +
                           " RAM and " + formatByteSize(vram_accounting::textureVramBytes(v)) + " VRAM";
    if (v.texturesFullBytes != 0) textures += " (all mips: " + formatByteSize(v.texturesFullBytes) + ")";
    rows.push_back({"Textures in memory", textures});
    // The first three categories are summed here and counted again in the loop below, so the rows
    // of this block do not add up to the usage.
    rows.push_back({"Meshes in memory", std::to_string(v.meshes) + " meshes in " + std::to_string(v.blas) +
                                            " BLAS using " +
                                            formatByteSize(v.bytes[0] + v.bytes[1] + v.bytes[2])});
    // With categories of 40, 10 and 5 MiB, the first gets a row and the other two fold into 15 MiB
    // under the smaller buffers. That row is dropped when the sum is 0.
    std::uint64_t smaller = 0;
    for (int c = 0; c < vram_accounting::kCategoryCount; ++c) {
        if (v.bytes[c] < kOwnRowBytes) {
            smaller += v.bytes[c];
            continue;
        }
        const auto [label, value] = vram_accounting::statisticsText(v, c);
        rows.push_back({"  " + label, value});
    }
    if (smaller != 0) rows.push_back({"  Smaller buffers", formatByteSize(smaller)});
    const std::uint64_t total = vram_accounting::categoryTotal(v);
    // Both figures are unsigned, so the smaller is taken from the larger: a usage of 900 MiB
    // against 1000 MiB itemised shows a minus sign and 100 MiB instead of wrapping round to a huge
    // number.
    rows.push_back({"  Driver, SDKs, swap chain (not itemised)",
                    v.usage >= total ? formatByteSize(v.usage - total) : "-" + formatByteSize(total - v.usage)});
}

}  // namespace

std::string formatStatisticsSize(std::uint64_t bytes) {
    char text[48];
    // Units are powers of two: 52428800 bytes gives 50.0 MB and 1610612736 gives 1.50 GB. One byte
    // below the limit gives 1024.0 MB, the limit itself 1.00 GB.
    if (bytes < kGiB)
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1048576.0);
    else
        std::snprintf(text, sizeof text, "%.2f GB", double(bytes) / double(kGiB));
    return text;
}

std::string formatGroupedCount(std::uint64_t n) { return formatCountWithCommas(n); }

std::vector<StatisticsRow> buildStatisticsRows(const SceneStatistics& s) {
    const auto count = formatGroupedCount;
    std::vector<StatisticsRow> rows;
    rows.push_back({"Meshes (unique)", count(s.meshes)});
    rows.push_back({"Instances", count(s.instances)});
    rows.push_back({"Triangles, unique", count(s.trianglesUnique)});
    rows.push_back({"Triangles, instanced", count(s.trianglesInstanced)});
    rows.push_back({"Vertices", count(s.vertices)});
    rows.push_back({"Materials (layers)", count(s.materialLayers)});
    std::string textures = count(s.textureLayers) + " layers";
    if (s.textureSize != 0) textures += ", " + std::to_string(s.textureSize) + " px";
    textures += s.texturesCompressed ? ", compressed" : ", uncompressed";
    rows.push_back({"Textures", textures});
    std::string memory = sizeText(s.textureBytes);
    if (s.reducedTextures != 0) memory += " (reduced: " + std::to_string(s.reducedTextures) + " texture detail reduced)";
    rows.push_back({"Texture memory", memory});
    // Streaming off adds one row and streaming on adds two, so the row count depends on this flag.
    if (!s.streaming) {
        rows.push_back({"Texture streaming", s.texturesCompressed
                                                 ? "Off: every texture is loaded in full"
                                                 : "Off: this scene's textures are not compressed (all loaded in full)"});
    } else {
        std::string resident = sizeText(s.streamResident) + " / " + sizeText(s.streamRequested);
        if (s.streamLoading != 0) resident += "  (" + count(s.streamLoading) + " loading)";
        rows.push_back({"Texture streaming: resident / requested", resident});
        std::string budget =
            sizeText(s.streamBudget) + " / " + sizeText(s.streamAllMips) + "  (peak " + sizeText(s.streamPeak) + ")";
        if (s.streamCoarserMips != 0)
            budget += ", over budget: textures " + std::to_string(s.streamCoarserMips) + " mip(s) coarser";
        rows.push_back({"Texture streaming: budget / all mips", budget});
    }
    rows.push_back({"Lights (scene / viewer / active)",
                    count(s.sceneLights) + " / " + count(s.viewerLights) + " / " + count(s.activeLights)});
    rows.push_back({"Geometry acceleration data", count(s.blasCount) + "  \u00b7  " + sizeText(s.blasBytes)});
    rows.push_back({"Scene acceleration data", sizeText(s.tlasBytes)});
    rows.push_back({"Geometry and material buffers", sizeText(s.geometryBufferBytes)});
    rows.push_back({"Frame buffers", sizeText(s.frameBufferBytes) + "  (" + std::to_string(s.renderWidth) +
                                         " \u00d7 " + std::to_string(s.renderHeight) + ")"});
    rows.push_back({"Scene size (bounds diagonal)", std::to_string(roundedMetres(s.sceneSize)) + " m"});
    if (!s.gpuName.empty()) rows.push_back({"GPU", s.gpuName});
    if (s.dedicatedVideoMemory != 0) rows.push_back({"GPU memory (dedicated)", sizeText(s.dedicatedVideoMemory)});
    // These two are printed as megabytes without conversion, unlike the byte counts passed to
    // sizeText, so they must arrive in that unit. A budget of 0 drops the row.
    if (s.vramBudget != 0)
        rows.push_back({"VRAM used by Halcyte / budget",
                        std::to_string(s.vramUsed) + " MB / " + std::to_string(s.vramBudget) + " MB"});
    if (s.hasVramSnapshot) addVramRows(rows, s.vramSnapshot);
    return rows;
}

std::string statisticsClipboardText(const std::vector<StatisticsRow>& rows) {
    std::string text;
    // A tab separates the columns and CRLF ends each row, the last included, so the text pastes
    // into a spreadsheet as two columns. No rows give an empty string.
    for (const StatisticsRow& row : rows) text += row.label + "\t" + row.value + "\r\n";
    return text;
}
