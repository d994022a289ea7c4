/*
 * Matches a previous cache against its hash index and maps reuse keys to the stored layer entries.
 * Loading rejects the pair if header, file size or array shape disagree, then indexes albedo and
 * surface layers separately, so one kind can be reused without the other. The filled index is
 * installed globally for the encoders, and readReusedLayers fetches the chains that a matched
 * entry describes. Failures there are reported as false, while read errors during loading reach
 * the caller.
 */
#include "tools/texc/reuse_index.h"

#include "tools/texc/bc_cache_read.h"
#include "tools/texc/layer_digest.h"
#include "tools/texc/texc_files.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

namespace texc {
namespace {

// Read without a lock, so it has to be installed before the encoding threads start.
std::unique_ptr<ReuseIndex> g_index;

void say(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// A missing file gives false; a path that cannot be examined throws, so the two are not confused.
bool existsOrThrow(const std::filesystem::path& p) {
    std::error_code ec;
    const bool present = std::filesystem::exists(p, ec);
    if (ec) throw std::filesystem::filesystem_error("exists", p, ec);
    return present;
}

// Read straight from the start of the hash file, so field order and size are part of the format.
// After it come 8 bytes per array, then 16 bytes per layer for each array in turn.
struct HashHeader {
    char magic[4];
    std::uint32_t version, arrays, layers, albedoMode, surfaceMode, keepUnused, size;
};
static_assert(sizeof(HashHeader) == 32);

}  // namespace

bool loadReuseIndex(ReuseIndex& index, const std::filesystem::path& cache, std::uint32_t size, const Options& options,
                    std::span<const std::uint32_t> surfaceFormats) {
    index.path = cache;
    index.size = size;
    const std::filesystem::path hashPath = withSuffix(cache, ".hash");
    if (!existsOrThrow(cache) || !existsOrThrow(hashPath)) {
        say("reuse: no " + narrow(hashPath) + ", encoding every layer\n");
        return false;
    }
    BcCache previous;
    // Unreadable files and malformed caches both arrive as runtime_error and are told apart by
    // message text, so the strings tested below must stay in step with the reader's.
    try {
        previous = readBcCache(cache);
    } catch (const std::runtime_error& e) {
        // Caches that break the reader's rules are never copied from.
        if (std::string(e.what()).rfind("Cannot open", 0) == 0 || std::string(e.what()) == "Short read") throw;
        say("reuse: invalid cache\n");
        return false;
    }
    const ReadHandle hashFile = openForRead(hashPath);
    HashHeader h;
    readAt(hashFile, 0, &h, sizeof h);
    const std::uint32_t arrays = static_cast<std::uint32_t>(previous.arrays.size());
    if (std::memcmp(h.magic, "K4BH", 4) != 0 || h.version != 1 || h.arrays != arrays || h.size != size) {
        say("reuse: index does not match (" + std::to_string(h.size) + " px)\n");
        return false;
    }
    const std::uint32_t L = h.layers;
    // An exact size match keeps the record reads below inside the file. 3 arrays of 100 layers
    // need 32 + 24 + 4800 = 4856 bytes.
    if (fileSizeOf(hashFile) != 32 + 8ull * arrays + 16ull * L * arrays) {
        say("reuse: index does not match (" + std::to_string(h.size) + " px)\n");
        return false;
    }
    std::vector<std::size_t> surfaceArrayIndices;
    std::vector<std::uint8_t> records(16ull * L);
    for (std::uint32_t a = 0; a < arrays; ++a) {
        const texture_bc::ArrayEntry& e = previous.arrays[a];
        if (e.size != size || e.layerCount != L) return false;
        if (e.kind != texture_bc::kKindAlbedo) {
            surfaceArrayIndices.push_back(a);
            continue;
        }
        // Another albedo mode rules out the albedo layers only; the surface arrays are still
        // considered.
        if (static_cast<std::int32_t>(h.albedoMode) != options.albedo) continue;
        readAt(hashFile, 32 + 8ull * arrays + 16ull * L * a, records.data(), records.size());
        for (std::uint32_t i = 0; i < L; ++i) {
            std::uint64_t hash;
            std::memcpy(&hash, records.data() + 16ull * i, 8);
            const texture_bc::LayerEntry& entry = previous.layers[a][i];
            // A hash index left over from an older cache names other layers: skip them.
            if (entry.encodingMode != static_cast<std::uint32_t>(hash)) continue;
            // Layers with equal keys share one entry, the later one replacing the earlier.
            index.albedo[albedoReuseKey(hash, size, options.albedo)] = {entry};
        }
    }
    // Formats are compared in array order. The size test comes first and also keeps
    // surfaceFormats[k] in range.
    bool formatsMatch = surfaceArrayIndices.size() == surfaceFormats.size();
    for (std::size_t k = 0; formatsMatch && k < surfaceArrayIndices.size(); ++k)
        formatsMatch = previous.arrays[surfaceArrayIndices[k]].format == surfaceFormats[k];
    if (!surfaceArrayIndices.empty() && formatsMatch && (h.keepUnused != 0) == options.keepUnused) {
        // The records of the first surface array supply the hash and flags for the layer in all
        // surface arrays.
        readAt(hashFile, 32 + 8ull * arrays + 16ull * L * surfaceArrayIndices[0], records.data(), records.size());
        for (std::uint32_t i = 0; i < L; ++i) {
            std::uint64_t hash;
            std::uint32_t flags;
            std::memcpy(&hash, records.data() + 16ull * i, 8);
            std::memcpy(&flags, records.data() + 16ull * i + 8, 4);
            std::vector<texture_bc::LayerEntry> entries;
            bool consistent = true;
            for (std::size_t a : surfaceArrayIndices) {
                entries.push_back(previous.layers[a][i]);
                // One array whose entry carries a different hash drops the whole layer, so chains
                // from different contents are not mixed.
                consistent = consistent && previous.layers[a][i].encodingMode == static_cast<std::uint32_t>(hash);
            }
            if (consistent) index.surface[surfaceReuseKey(hash, size, flags, options.keepUnused, surfaceFormats)] = entries;
        }
    }
    say("reuse: " + std::to_string(index.albedo.size()) + " albedo + " + std::to_string(index.surface.size()) +
        " surface layers indexed from " + narrow(cache) + "\n");
    return true;
}

ReuseIndex* activeReuseIndex() { return g_index.get(); }

// Destroys the index installed before, so pointers obtained from activeReuseIndex() must no longer
// be in use.
void setActiveReuseIndex(std::unique_ptr<ReuseIndex> index) { g_index = std::move(index); }

std::uint32_t reusedLayerCount() { return g_index ? g_index->reused.load() : 0; }

bool readReusedLayers(const std::filesystem::path& cache, std::uint32_t size,
                      const std::vector<texture_bc::LayerEntry>& records, LayerResult& result) {
    // Chains collect here first, so a failure on a later record leaves the result untouched.
    std::vector<EncodedChain> chains;
    try {
        const ReadHandle file = openForRead(cache);
        const std::uint64_t fileSize = fileSizeOf(file);
        for (const texture_bc::LayerEntry& r : records) {
            // The offset is tested before the subtraction, which therefore cannot wrap. In a file
            // of 1000 bytes, offset 900 with 200 bytes fails because 200 > 100.
            if (texture_bc::blockBytes(r.format) == 0 || r.dataSize != chainBytes(r.format, size, mipCountOf(size)) ||
                r.dataOffset > fileSize || r.dataSize > fileSize - r.dataOffset)
                return false;
            EncodedChain c;
            c.format = r.format;
            c.flags = r.flags;
            c.blocks.resize(r.dataSize);
            readAt(file, r.dataOffset, c.blocks.data(), r.dataSize);
            chains.push_back(std::move(c));
        }
    } catch (const std::exception&) {
        return false;
    }
    for (EncodedChain& c : chains) result.chains.push_back(std::move(c));
    return true;
}

}  // namespace texc
