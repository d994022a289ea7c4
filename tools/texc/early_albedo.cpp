/*
 * Builds a cache holding one albedo array out of layer records that point into another file.
 * earlyAlbedo fills an EarlyAlbedoSource from an existing cache and passes it to
 * buildEarlyAlbedoCache, which can also be called directly. That function checks the materials
 * file and all records first, then assigns new offsets, and opens the output only after that, so a
 * rejected source never starts one.
 */
#include "tools/texc/early_albedo.h"

#include "tools/texc/bc_cache_read.h"
#include "tools/texc/chain_codec.h"
#include "tools/texc/session_sources.h"
#include "tools/texc/texc_files.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace texc {

int earlyAlbedo(const std::filesystem::path& cache, const std::filesystem::path& materials,
                const std::filesystem::path& output) {
    // The cache is read with the loader's rules: tables and chains inside the file, every
    // byte count the chain size of its format.
    const BcCache c = readBcCache(cache);
    const int albedo = c.findArray(texture_bc::kKindAlbedo);
    if (albedo < 0) throw std::runtime_error("no albedo array");
    EarlyAlbedoSource s;
    s.file = cache;
    s.fileSize = c.header.fileSize;
    s.entry = c.arrays[static_cast<std::size_t>(albedo)];
    s.layers = c.layers[static_cast<std::size_t>(albedo)];
    s.materials = materials;
    s.output = output;
    buildEarlyAlbedoCache(s);
    return 0;
}

void buildEarlyAlbedoCache(const EarlyAlbedoSource& s) {
    std::uint8_t header[16];
    std::uint64_t materialsSize, materialsTime;
    {
        const ReadHandle m = openForRead(s.materials);
        readAt(m, 0, header, 16);
        materialsTime = fileTimeOf(m);
        materialsSize = fileSizeOf(m);
    }
    const texture_bc::ArrayEntry& in = s.entry;
    const std::uint32_t L = in.layerCount;
    if (in.kind != texture_bc::kKindAlbedo || s.layers.size() != L)
        throw std::runtime_error("early albedo: not an albedo array");
    std::uint32_t words[4];
    std::memcpy(words, header, 16);
    // After the magic, the header words are the count F of 16-byte records, the texture side and
    // the layer count. Side and layer count must equal the array's, or the stamp would describe
    // other textures.
    if (!isPgmMagic(header) || words[2] != in.size || words[3] != L)
        throw std::runtime_error("early albedo: materials.bin does not match the layers");
    const std::uint64_t F = words[1];
    if (materialsSize != 16 + 16 * F) throw std::runtime_error("early albedo: materials.bin is not payload-free");
    // Every layer must be a whole chain of the entry's size inside its source, before any
    // byte is allocated for it or read.
    const std::uint32_t mips = mipCountOf(in.size);
    for (const texture_bc::LayerEntry& l : s.layers) {
        // The offset is tested before the subtraction, so fileSize - dataOffset cannot wrap;
        // adding offset and size instead could overflow.
        if ((l.format != kBc1 && l.format != kBc3) || l.dataSize != chainBytes(l.format, in.size, mips) ||
            l.dataOffset > s.fileSize || l.dataSize > s.fileSize - l.dataOffset)
            throw std::runtime_error("early albedo: a layer lies outside its source");
    }

    texture_bc::ArrayEntry entry = in;
    entry.layerTableOffset = 128;
    // The stamped size includes the level 0 texels at 4 bytes each, although the file at hand has
    // none: L = 2 with a side of 256 adds 524288 bytes to 16 + 16 * F.
    entry.sourceSize = 16 + 16 * F + 4ull * L * in.size * in.size;
    entry.sourceTime = materialsTime;
    std::memcpy(entry.sourceHeader, header, 16);
    entry.faceChecksum = fileRangeCrc32(s.materials, 16, 16 * F);
    // The 24-byte records start at 128, and their end is rounded up to a 4096 boundary: 165 layers
    // end at 4088 and give 4096, 166 end at 4112 and give 8192.
    const std::uint64_t D = (128 + 24ull * L + 4095) / 4096 * 4096;
    std::vector<texture_bc::LayerEntry> records = s.layers;
    std::uint64_t at = D;
    for (texture_bc::LayerEntry& r : records) {
        r.dataOffset = at;
        // Chains start on 16-byte boundaries: a 24-byte chain takes 32, and the copy loop below
        // fills the other 8 bytes with zeros.
        at += (std::uint64_t(r.dataSize) + 15) / 16 * 16;
    }
    texture_bc::Header h;
    std::memcpy(h.magic, "K4BC", 4);
    h.version = 1;
    h.arrayCount = 1;
    h.dataStart = static_cast<std::uint32_t>(D);
    h.fileSize = at;

    PartialOutput out(s.output);
    out.write(0, &h, sizeof h);
    out.write(32, &entry, sizeof entry);
    out.write(128, records.data(), records.size() * sizeof(texture_bc::LayerEntry));
    out.writeZeros(128 + 24ull * L, D - 128 - 24ull * L);
    const ReadHandle source = openForRead(s.file, s.sharing);
    std::vector<std::uint8_t> buffer;
    // s.layers keeps the offsets in the source while records has the new ones, so both must stay
    // in the same order.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::uint64_t bytes = s.layers[i].dataSize;
        buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kMaxFileRead)));
        for (std::uint64_t done = 0; done < bytes;) {
            const std::uint64_t n = std::min<std::uint64_t>(bytes - done, buffer.size());
            readAt(source, s.layers[i].dataOffset + done, buffer.data(), n);
            out.write(records[i].dataOffset + done, buffer.data(), n);
            done += n;
        }
        const std::uint64_t padding = (16 - bytes % 16) % 16;
        out.writeZeros(records[i].dataOffset + bytes, padding);
    }
    out.commit("Write failed: " + narrow(out.path()));
}

}  // namespace texc
