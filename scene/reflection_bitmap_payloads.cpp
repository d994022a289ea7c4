/*
 * Reads the bitmap payloads straight from the folder, after checking the header and every entry
 * against the file size. The tables sit behind the payloads, so the entries are located from the
 * end of the header's table offset. The budget and reduction functions then decide the levels to
 * skip, and only the kept levels are read.
 */
#include "scene/reflection_bitmap_payloads.h"

#include "app/process/log_stream.h"
#include "scene/reflection_bitmap_budget.h"
#include "scene/texture_bc_cache.h"

#include <cstring>
#include <stdexcept>

namespace {

// The length of a chain down to 1 x 1, set by the larger edge: 1024 x 256 gives 11 levels.
std::uint32_t fullMips(std::uint32_t w, std::uint32_t h) {
    std::uint32_t m = std::max(w, h), levels = 1;
    while (m > 1) {
        m >>= 1;
        ++levels;
    }
    return levels;
}

[[noreturn]] void bad() { throw std::runtime_error("reflection-bitmaps.bin no longer matches the loaded scene"); }

}  // namespace

std::vector<ReflectionBitmap> readReflectionBitmapPayloads(const std::filesystem::path& folder,
                                                           std::size_t expectedBitmaps) {
    const texture_bc::FileHandle file = texture_bc::openForRead(folder / "reflection-bitmaps.bin");
    const std::uint64_t fileBytes = file.size();
    if (fileBytes < 64) bad();
    std::uint32_t head[16];
    texture_bc::readExact(file, 0, head, 64);
    std::uint64_t tables;
    // The 64-bit table offset occupies header words 6 and 7; memcpy avoids a misaligned access.
    std::memcpy(&tables, head + 6, 8);
    const std::uint32_t R = head[2], B = head[3], C = head[4], F = head[8], flags = head[9];
    if (std::memcmp(head, "RFB1", 4) != 0 || head[1] != 1 || B != expectedBitmaps || B < 1 || B > 16383 || C < 1 ||
        C > R || flags > 1 || tables < 64 || tables > fileBytes)
        bad();
    // The flag only widens the entries to 64 bytes; the fields used here are in the first 32
    // either way.
    const std::uint64_t entryBytes = flags ? 64 : 32;
    const std::uint64_t entriesAt = tables + 4ull * R + 48ull * C;
    // The entries must end exactly at the end of the file. The first comparison keeps the unsigned
    // subtraction from wrapping.
    if (entriesAt > fileBytes || fileBytes - entriesAt != B * entryBytes) bad();

    std::vector<ReflectionBitmapSize> sizes(B);
    std::vector<std::uint64_t> offsets(B);
    std::uint64_t total = 0;
    for (std::uint32_t b = 0; b < B; ++b) {
        std::uint32_t e[8];
        texture_bc::readExact(file, entriesAt + b * entryBytes, e, 32);
        std::uint64_t offset, size;
        std::memcpy(&offset, e + 4, 8);
        std::memcpy(&size, e + 6, 8);
        ReflectionBitmapSize& s = sizes[b];
        s = {e[0], e[1], e[2], e[3]};
        // Edges up to 16384 and a full chain mean at most 15 levels, which keeps the level shifts
        // valid.
        if (s.format < 1 || s.format > 4 || s.width < 1 || s.width > 16384 || s.height < 1 || s.height > 16384 ||
            s.mips != fullMips(s.width, s.height))
            bad();
        std::uint64_t sum = 0;
        for (std::uint32_t m = 0; m < s.mips; ++m) sum += reflectionBitmapLevelBytes(s, m);
        // Payloads must lie between the header and the tables. Testing the offset first makes
        // tables - offset safe to compute, and comparing the size with it avoids an overflowing
        // sum.
        if (size != sum || offset < 64 || offset > tables || size > tables - offset) bad();
        offsets[b] = offset;
        total += size;
    }

    const ReflectionBitmapBudget budget = reflectionBitmapBudget(C, F);
    const std::vector<std::uint32_t> dropped = reduceReflectionBitmaps(sizes, total, budget);
    std::vector<ReflectionBitmap> out(B);
    std::uint64_t kept = 0;
    std::uint32_t reduced = 0;
    for (std::uint32_t b = 0; b < B; ++b) {
        const ReflectionBitmapSize& s = sizes[b];
        const std::uint32_t d = dropped[b];
        std::uint64_t skip = 0, bytes = 0;
        // Levels are stored largest first, so the dropped ones form a prefix to skip. For a 1024 x
        // 1024 bitmap of format 1 with one level dropped, skip is 1048576 bytes.
        for (std::uint32_t m = 0; m < s.mips; ++m) (m < d ? skip : bytes) += reflectionBitmapLevelBytes(s, m);
        ReflectionBitmap& r = out[b];
        r.format = s.format;
        r.width = std::max(s.width >> d, 1u);
        r.height = std::max(s.height >> d, 1u);
        // At least one level remains, because the reduction drops a level only when a next one
        // exists.
        r.mipCount = s.mips - d;
        r.payload.resize(bytes);
        texture_bc::readExact(file, offsets[b] + skip, r.payload.data(), bytes);
        kept += bytes;
        reduced += d > 0;
    }
    log_stream::Line("REFLECTION BITMAPS payloads")
        .field("bitmaps", B)
        .field("bytes", kept)
        .field("reduced", reduced)
        .field("budget_mb", budget.budget >> 20)
        .field("floor", budget.floor)
        .write();
    return out;
}
