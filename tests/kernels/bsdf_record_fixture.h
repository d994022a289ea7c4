#pragma once
// BSDF records for the kernel tests: a record's words and how a row points at it.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "kernels/path/bsdf_record.h"
#include "path_fixture.h"

namespace path_test {

// A record's words by position (the rest 0).
struct Record {
    std::uint32_t flags = 0;
    std::vector<std::pair<std::uint32_t, float>> words;
};

// Appends the record behind the rows and points row `r` at it (row word 24, bits 10-31); the
// scene's rows must all be in place.
// `bits` are u32 words, which also make the record long enough to hold them.
inline void attach(Scene& s, std::size_t r, const Record& rec,
                   const std::vector<std::pair<std::uint32_t, std::uint32_t>>& bits = {}) {
    std::size_t size = path::bsdf_record::kWords;
    for (const auto& [k, v] : bits) size = std::max<std::size_t>(size, (k + 4) & ~std::size_t(3));
    std::vector<std::uint32_t> words(size, 0u);
    words[path::bsdf_record::word::kFlags] = rec.flags;
    for (const auto& [k, v] : rec.words) words[k] = shading::bitsOf(v);
    for (const auto& [k, v] : bits) words[k] = v;
    const std::uint32_t position = static_cast<std::uint32_t>(7 * s.rows.size() + s.extension.size() / 4);
    s.extension.insert(s.extension.end(), words.begin(), words.end());
    Row& row = s.rows[r];
    row.w[24] = shading::floatOf(shading::bitsOf(row.w[24]) | (position << 10));
}

}  // namespace path_test
