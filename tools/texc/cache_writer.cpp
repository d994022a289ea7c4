/*
 * Takes a compression run from its array plan to the finished cache. buildArrayPlan fixes the
 * arrays and their order, and chain i of a layer result goes to array i of the list passed to
 * appendLayerChains. The chains are written from dataStart on while their records gather in
 * memory. finishCache then fills the space kept at the front with the header, entries and layer
 * tables, so dataStartFor must have reserved enough before the first chain is written. The CSV,
 * hash index and report follow once the cache is in place.
 */
#include "tools/texc/cache_writer.h"

#include "storage/pending_output.h"
#include "tools/texc/chain_encoder.h"
#include "tools/texc/gpu_encoder.h"
#include "tools/texc/report_text.h"
#include "tools/texc/start_gate_wait.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace texc {

CacheWriter::CacheWriter(const Options& o) : options(o) {
    if (options.report.empty()) return;
    try {
        // Rows go to a temporary path, so the file named by the option stays as it was until
        // commitCsv.
        csvPending_ = std::make_unique<PendingOutput>(options.report, true);
        csv_.open(csvPending_->temporaryPath(), std::ios::binary | std::ios::trunc);
    } catch (const std::exception&) {
        // With no pending output csvGood is false, and csvRow and commitCsv do nothing, so a run
        // goes on without its CSV.
        csvPending_.reset();
        return;
    }
    csvRow("array,slice,format,flags,surface_flags,opaque,coverage,transparent_rgb_mean,psnr_rgb_mip0,psnr_rgb_allmips,"
           "psnr_alpha_mip0,cutout_mismatch_pct,normal_bc3_mean_deg,normal_bc3_p99_deg,normal_bc3_max_deg,"
           "normal_bc5_mean_deg,normal_bc5_p99_deg,normal_bc5_max_deg,rough_bc3_psnr,rough_bc4_psnr,stub\n");
}

// Defined here because the header only forward-declares PendingOutput, and destroying the
// unique_ptr needs the complete type.
CacheWriter::~CacheWriter() = default;

bool CacheWriter::csvGood() const { return csvPending_ && csv_.is_open() && csv_.good(); }

void CacheWriter::csvRow(const std::string& row) {
    if (!csvGood()) return;
    // The CSV is a text file with CR LF line ends.
    std::string line = row;
    // The stream is binary, so the CR must be added by hand: "a,b\n" is written as "a,b\r\n". A
    // row without a final newline gets no line end.
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        line += "\r\n";
    }
    csv_ << line;
}

void CacheWriter::commitCsv() {
    if (!csvPending_) return;
    // Closing flushes the buffered rows, so the check below also sees a late write failure and a
    // truncated CSV is not committed.
    csv_.close();
    if (csv_.fail()) return;
    try {
        // A failed commit is swallowed: finishCache has already committed the cache, and the run
        // still counts as successful.
        csvPending_->commit();
    } catch (const std::exception&) {
    }
}

const char* formatName(std::uint32_t format) {
    switch (format) {
    case 71: return "BC1";
    case 77: return "BC3";
    case 80: return "BC4";
    case 83: return "BC5";
    // Takes in format 0, which buildArrayPlan gives an albedo array that is not plain BC3.
    default: return "mixed";
    }
}

std::uint64_t rgba8BytesWithMips(std::uint32_t size) {
    std::uint64_t total = 0;
    // Halves down to side 1 inclusive: size 4 gives 64 + 16 + 4 = 84 bytes, and size 6 uses sides
    // 6, 3 and 1 for 184. Size 0 adds nothing and stops at once.
    for (std::uint64_t side = size;; side /= 2) {
        total += side * side * 4;
        if (side <= 1) break;
    }
    return total;
}

namespace {

// Fills what is known before encoding. appendLayerChains later adds to dataBytes, and finishCache
// sets the face checksum and the table offset.
CacheArray makeArray(std::uint32_t kind, std::uint32_t format, std::uint32_t size, std::uint32_t layers,
                     std::uint32_t flags, std::uint64_t sourceSize, std::uint64_t sourceTime,
                     const std::array<std::uint8_t, 16>& header) {
    CacheArray a;
    a.entry.kind = kind;
    a.entry.format = format;
    a.entry.size = size;
    a.entry.layerCount = layers;
    a.entry.mipCount = mipCountOf(size);
    a.entry.encodingMode = flags;
    a.entry.sourceSize = sourceSize;
    a.entry.sourceTime = sourceTime;
    std::memcpy(a.entry.sourceHeader, header.data(), 16);
    return a;
}

}  // namespace

void buildArrayPlan(CacheWriter& w, const MaterialsSource& m, const SurfaceSource* surface, std::uint32_t layerCount) {
    const Options& o = w.options;
    if (!o.skipAlbedo) {
        // Albedo must be the first entry, because surfaceArrays skips exactly index 0. Format 0
        // means the array has no single format; each layer's own one is kept in its LayerEntry.
        w.arrays.push_back(makeArray(texture_bc::kKindAlbedo, o.albedo == kAlbedoBc3 ? kBc3 : 0, m.size, layerCount,
                                     o.albedo == kAlbedoBc1a ? 2u : 0u, m.fileSize, m.writeTime, m.header));
        w.albedoPlanned = true;
    }
    if (surface) {
        w.surfacePlanned = true;
        const std::uint32_t flags = o.keepUnused ? 0u : 1u;
        auto add = [&](std::uint32_t kind, std::uint32_t format) {
            w.surfaceFormats.push_back(format);
            w.arrays.push_back(makeArray(kind, format, m.size, layerCount, flags, surface->fileSize, surface->writeTime,
                                         surface->header));
        };
        // The two tests overlap on purpose of the setting: BC3 alone gives one array, BC5 alone
        // gives BC5 plus BC4 roughness, and a value that is neither gives all three in this order.
        if (o.surface != kSurfaceBc5) add(texture_bc::kKindSurfaceBc3, kBc3);
        if (o.surface != kSurfaceBc3) {
            add(texture_bc::kKindSurfaceBc5, kBc5);
            add(texture_bc::kKindRoughness, kBc4);
        }
    }
    // Reached when albedo is skipped and there is no surface source.
    if (w.arrays.empty()) throw std::runtime_error("Nothing to compress");
}

std::vector<CacheArray*> surfaceArrays(CacheWriter& w) {
    std::vector<CacheArray*> out;
    // The pointers lead into w.arrays and dangle if that vector grows, so call this only after the
    // plan is complete.
    for (std::size_t i = w.albedoPlanned ? 1 : 0; i < w.arrays.size(); ++i) out.push_back(&w.arrays[i]);
    return out;
}

std::uint64_t dataStartFor(std::uint32_t arrays, std::uint32_t layers) {
    // The four extra records per array leave room for its entry. For 3 arrays of 100 layers this
    // is 3 x 104 x 24 = 7488 bytes, and with the header the start rounds up to 8192. The widening
    // to 64 bits comes before the multiplication so that it cannot wrap at 32.
    const std::uint64_t tables = std::uint64_t(arrays) * (std::uint64_t(layers) + 4) * texture_bc::kLayerEntryBytes;
    return (tables + 32 + 4095) / 4096 * 4096;
}

void appendLayerChains(OutputFile& out, std::uint64_t& offset, const std::vector<CacheArray*>& arrays,
                       const LayerResult& result) {
    // Stops at the shorter of the two lists, so neither is read past its end.
    for (std::size_t i = 0; i < arrays.size() && i < result.chains.size(); ++i) {
        const EncodedChain& c = result.chains[i];
        const std::uint64_t start = offset;
        out.write(offset, c.blocks.data(), c.blocks.size());
        offset += c.blocks.size();
        // Keeps the next chain's start on a multiple of 16, provided the first offset was one. An
        // 8-byte chain at 4096 ends at 4104, gets 8 zero bytes, and the next starts at 4112;
        // dataSize stays 8, without the padding.
        if (offset % 16 != 0) {
            out.writeZeros(offset, 16 - offset % 16);
            offset += 16 - offset % 16;
        }
        texture_bc::LayerEntry e;
        e.dataOffset = start;
        e.dataSize = static_cast<std::uint32_t>(c.blocks.size());
        e.format = c.format;
        e.flags = c.flags;
        // Only the low 32 bits of the content hash fit here; the hash index stores 64-bit hashes.
        e.encodingMode = static_cast<std::uint32_t>(result.contentHash);
        // A record's position in the list is its layer number, so results must be appended in
        // layer order.
        arrays[i]->layers.push_back(e);
        arrays[i]->entry.dataBytes += c.blocks.size();
    }
}

namespace {

void writeHashIndex(CacheWriter& w, const std::filesystem::path& output, std::uint32_t layers, std::uint32_t size) {
    const std::filesystem::path hashPath = withSuffix(output, ".hash");
    if (!w.options.hashIndex) {
        // No index for this cache: a stale one beside it must not survive.
        std::error_code ec;
        // The error_code overload does not throw on a file system error, and a file that is not
        // there is no error.
        std::filesystem::remove(hashPath, ec);
        return;
    }
    std::string bytes;
    auto u32 = [&](std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    auto u64 = [&](std::uint64_t v) { bytes.append(reinterpret_cast<const char*>(&v), 8); };
    // The fixed part is 32 bytes, the magic and seven 32-bit values, followed by 8 bytes for each
    // array.
    bytes += "K4BH";
    u32(1);
    u32(static_cast<std::uint32_t>(w.arrays.size()));
    u32(layers);
    u32(static_cast<std::uint32_t>(w.options.albedo));
    u32(static_cast<std::uint32_t>(w.options.surface));
    u32(w.options.keepUnused ? 1 : 0);
    u32(size);
    for (const CacheArray& a : w.arrays) {
        u32(a.entry.kind);
        u32(a.entry.format);
    }
    for (const CacheArray& a : w.arrays) {
        const bool albedo = a.entry.kind == texture_bc::kKindAlbedo;
        const std::vector<std::uint64_t>& hashes = albedo ? w.albedoHashes : w.surfaceHashes;
        for (std::uint32_t i = 0; i < layers; ++i) {
            // Each record takes 16 bytes in both branches, so a layer's place can be computed from
            // its index. Layers beyond the hash or flag list are written as 0.
            u64(i < hashes.size() ? hashes[i] : 0);
            if (albedo) u64(0);
            else {
                u32(i < w.surfaceFlags.size() ? w.surfaceFlags[i] : 0);
                u32(0);
            }
        }
    }
    PartialOutput index(hashPath);
    index.write(0, bytes.data(), bytes.size());
    index.commit("Cannot write " + narrow(index.path()));
}

void printRunReport(CacheWriter& w, const std::filesystem::path& output, const FinishArgs& a) {
    const double totalMs = msBetween(a.start, std::chrono::steady_clock::now());
    const std::uint64_t perPixel = w.surfacePlanned ? 8 : 4;
    // Goes by chains the GPU really encoded, so the adapter name stays empty when all of them fell
    // back to the CPU.
    const bool gpuUsed = gpuChainCount() > 0;
    std::string text = "{\n";
    text += "\"output\": \"" + jsonEscape(reportPath(narrow(output))) + "\",\n";
    text += "\"file_bytes\": " + std::to_string(a.fileSize) + ",\n";
    text += "\"layers\": " + std::to_string(a.layers) + ",\n";
    text += "\"size\": " + std::to_string(a.size) + ",\n";
    text += "\"threads\": " + std::to_string(w.options.threads) + ",\n";
    text += "\"total_ms\": " + general(totalMs) + ",\n";
    text += "\"source_pixel_bytes_mip0\": " + std::to_string(std::uint64_t(a.layers) * a.size * a.size * perPixel) + ",\n";
    text += "\"face_crc\": " + std::to_string(a.faceCrc) + ",\n";
    text += "\"reused_layers\": " + std::to_string(a.reusedLayers) + ",\n";
    text += "\"encoder\": {\"gpu_chains\": " + std::to_string(gpuChainCount()) +
            ", \"cpu_chains\": " + std::to_string(cpuChainCount()) + ", \"adapter\": \"" +
            jsonEscape(gpuUsed ? gpuAdapterName() : std::string()) +
            "\", \"start_gate_paused_s\": " + general(processStartGate().pausedSeconds()) + "},\n";
    // Inserted as it stands, so it must be empty or hold whole JSON members, each ending in a
    // comma, because "ok" follows directly.
    text += w.reportText;
    text += "\"ok\": true\n}\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void finishCache(CacheWriter& w, PartialOutput& out, const FinishArgs& a) {
    for (CacheArray& array : w.arrays) array.entry.faceChecksum = a.faceCrc;
    // The layer tables follow the header and all array entries, one after another in array order.
    std::uint64_t tableOffset = texture_bc::kHeaderBytes + texture_bc::kArrayEntryBytes * w.arrays.size();
    for (CacheArray& array : w.arrays) {
        array.entry.layerTableOffset = tableOffset;
        tableOffset += std::uint64_t(texture_bc::kLayerEntryBytes) * array.entry.layerCount;
    }
    texture_bc::Header h;
    std::memcpy(h.magic, "K4BC", 4);
    h.version = 1;
    h.arrayCount = static_cast<std::uint32_t>(w.arrays.size());
    h.dataStart = static_cast<std::uint32_t>(a.dataStart);
    h.fileSize = a.fileSize;
    std::string tables(reinterpret_cast<const char*>(&h), sizeof h);
    for (const CacheArray& array : w.arrays) tables.append(reinterpret_cast<const char*>(&array.entry), sizeof array.entry);
    for (const CacheArray& array : w.arrays) {
        // A table always holds the entry's layer count of records.
        std::vector<texture_bc::LayerEntry> records = array.layers;
        // Pads with default records or cuts the list, since the table offsets above were computed
        // from layerCount; another length would shift every later table.
        records.resize(array.entry.layerCount);
        tables.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(texture_bc::LayerEntry));
    }
    // The first chain already sits at dataStart, and longer tables would overwrite it.
    if (tables.size() > a.dataStart) throw std::runtime_error("Write failed");
    out.write(0, tables.data(), tables.size());
    const std::filesystem::path output = out.target();
    // Committed before the side files: if this throws, the CSV and hash index on disk stay
    // untouched and no report is printed.
    out.commit("Write failed");
    w.commitCsv();
    writeHashIndex(w, output, a.layers, a.size);
    printRunReport(w, output, a);
}

}  // namespace texc
