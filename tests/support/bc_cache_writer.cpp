/*
 * Lays out a texture cache and produces it either as one string or directly as a file. Both routes
 * first call tables, which fixes every offset and the total size. They then place the layer data
 * by repeating the same order and the same 16-byte rounding, so a change to the rounding must be
 * made in all three places. stampSource has to run before either route, because the tables copy
 * the source fields as they stand. writeStreamedAlbedo goes through all of these steps for a
 * single array.
 */
#include "support/bc_cache_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

#include "scene/texture_bc_cache.h"

namespace bc_cache_writer {
namespace {

// Overwrites bytes in place and does not grow the string, so the caller must have sized it to at
// least at + 4.
void put32(std::string& s, std::size_t at, std::uint32_t v) { std::memcpy(&s[at], &v, 4); }
void put64(std::string& s, std::size_t at, std::uint64_t v) { std::memcpy(&s[at], &v, 8); }

std::uint32_t blockBytes(std::uint32_t format) { return format == 71 || format == 80 ? 8 : 16; }

// Header, array table and layer tables; `layerOffsets` receives each layer's data offset.
std::string tables(const std::vector<Array>& arrays, std::uint64_t& fileSize) {
    std::uint64_t tableEnd = 32 + 96 * arrays.size();
    for (const Array& a : arrays) tableEnd += 24 * a.layers.size();
    // Rounds up to the next multiple of 4096: one array with one layer needs 32 + 96 + 24 = 152
    // bytes of tables, so its data starts at 4096.
    const std::uint64_t dataStart = (tableEnd + 4095) / 4096 * 4096;
    std::string out(dataStart, '\0');
    std::memcpy(&out[0], "K4BC", 4);
    put32(out, 4, 1);
    put32(out, 8, static_cast<std::uint32_t>(arrays.size()));
    put32(out, 12, static_cast<std::uint32_t>(dataStart));
    // Two cursors advance together below: table over the 24-byte layer entries, which follow all
    // array entries, and data over the layers' places in the file.
    std::uint64_t table = 32 + 96 * arrays.size();
    std::uint64_t data = dataStart;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        const Array& a = arrays[i];
        const std::size_t e = 32 + 96 * i;
        put32(out, e, a.kind);
        put32(out, e + 4, a.format);
        put32(out, e + 8, a.size);
        put32(out, e + 12, static_cast<std::uint32_t>(a.layers.size()));
        put32(out, e + 16, mipCount(a.size));
        put32(out, e + 20, a.encodingMode);
        put64(out, e + 24, table);
        // Adding the index gives each array of the cache a different value.
        put64(out, e + 40, 0x4B34424300000000ull + i);
        put64(out, e + 48, a.sourceSize);
        put64(out, e + 56, a.sourceTime);
        std::memcpy(&out[e + 64], a.sourceHeader, 16);
        put32(out, e + 80, a.faceChecksum);
        std::uint64_t arrayBytes = 0;
        for (const Layer& l : a.layers) {
            const std::uint64_t bytes = layerBytes(a.size, l.format);
            // The offsets come from the computed length, so data of another length would put the
            // following layers out of step with their entries.
            if (!l.data.empty() && l.data.size() != bytes) throw std::invalid_argument("layer data of the wrong length");
            put64(out, table, data);
            put32(out, table + 8, static_cast<std::uint32_t>(bytes));
            put32(out, table + 12, l.format);
            put32(out, table + 16, l.flags);
            table += 24;
            // A 24-byte layer at 4096 ends at 4120, so the next one starts at 4128. The last layer
            // is rounded too, and the file size includes that padding.
            data = (data + bytes + 15) / 16 * 16;
            arrayBytes += bytes;
        }
        put64(out, e + 32, arrayBytes);
    }
    fileSize = data;
    put64(out, 16, fileSize);
    return out;
}

}  // namespace

// Counts halvings down to 1: side 4 gives 3 mips (4, 2, 1). Sides 0 and 1 both give 1.
std::uint32_t mipCount(std::uint32_t size) {
    std::uint32_t n = 1;
    while (size > 1) {
        size >>= 1;
        ++n;
    }
    return n;
}

// Mips smaller than a block still take a whole one: side 8 in format 71 needs 4 + 1 + 1 + 1 blocks
// of 8 bytes, 56 in all.
std::uint64_t layerBytes(std::uint32_t size, std::uint32_t format) {
    std::uint64_t total = 0;
    for (std::uint32_t m = 0; m < mipCount(size); ++m) {
        const std::uint64_t side = std::max(1u, size >> m), blocks = std::max<std::uint64_t>(1, (side + 3) / 4);
        total += blocks * blocks * blockBytes(format);
    }
    return total;
}

void stampSource(Array& array, const std::filesystem::path& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + source.string());
    array.sourceSize = static_cast<std::uint64_t>(st.st_size);
    // Shifts the seconds, then counts in 100-nanosecond ticks: a time of 1 s and 500 ns becomes
    // 116444736010000005.
    array.sourceTime = static_cast<std::uint64_t>(st.st_mtim.tv_sec + 11644473600ll) * 10000000ull +
                       static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
    std::ifstream in(source, std::ios::binary);
    // A source shorter than 16 bytes leaves the rest of sourceHeader as it was.
    in.read(reinterpret_cast<char*>(array.sourceHeader), 16);
}

std::string cacheBytes(const std::vector<Array>& arrays) {
    std::uint64_t fileSize = 0;
    std::string out = tables(arrays, fileSize);
    for (const Array& a : arrays)
        for (const Layer& l : a.layers) {
            out.resize((out.size() + 15) / 16 * 16, '\0');
            if (l.data.empty()) out.append(layerBytes(a.size, l.format), '\0');
            else out += l.data;
        }
    out.resize(fileSize, '\0');
    return out;
}

void writeCache(const std::filesystem::path& path, const std::vector<Array>& arrays) {
    std::uint64_t fileSize = 0;
    const std::string head = tables(arrays, fileSize);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    std::uint64_t at = head.size();
    const std::string pad(16, '\0');
    for (const Array& a : arrays)
        for (const Layer& l : a.layers) {
            const std::uint64_t aligned = (at + 15) / 16 * 16;
            out.write(pad.data(), static_cast<std::streamsize>(aligned - at));
            const std::uint64_t bytes = layerBytes(a.size, l.format);
            if (l.data.empty()) {
                // Seeking over an empty layer avoids building its zeros in memory; the skipped
                // range reads back as zeros once something is written beyond it.
                out.seekp(static_cast<std::streamoff>(aligned + bytes));
            } else {
                out.write(l.data.data(), static_cast<std::streamsize>(bytes));
            }
            at = aligned + bytes;
        }
    out.seekp(0, std::ios::end);
    // A seek alone does not lengthen the file, so when it ends in an empty layer or padding, one
    // byte at the last position brings it to the size in the header.
    if (static_cast<std::uint64_t>(out.tellp()) < fileSize) {
        out.seekp(static_cast<std::streamoff>(fileSize - 1));
        out.put('\0');
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeStreamedAlbedo(const std::filesystem::path& folder, std::uint32_t side, std::uint32_t layerCount,
                         std::uint32_t faceChecksum) {
    constexpr std::uint32_t kBc3 = 77;
    Array albedo;
    albedo.kind = texture_bc::kKindAlbedo;
    albedo.format = kBc3;
    albedo.size = side;
    albedo.faceChecksum = faceChecksum;
    // materials.bin must already be in the folder, or stampSource throws.
    stampSource(albedo, folder / "materials.bin");
    for (std::uint32_t i = 0; i < layerCount; ++i) {
        std::string data(layerBytes(side, kBc3), '\0');
        // Multiplying by an odd number keeps the start values distinct, and the xorshift steps are
        // reversible, so each layer begins with a different word and the output repeats from run
        // to run.
        std::uint32_t x = i * 2654435761u + 7u;
        for (std::size_t b = 0; b + 4 <= data.size(); b += 4) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            std::memcpy(&data[b], &x, 4);
        }
        albedo.layers.push_back({kBc3, texture_bc::kLayerStreamerBit, std::move(data)});
    }
    writeCache(folder / "materials.k4bc", {albedo});
}

}  // namespace bc_cache_writer
