#pragma once
// Block-compressed caches written earlier (for early albedo caches, reuse and crops), read
// with the same rules as the main program's texture loader: the header, the array count,
// every layer table and every chain inside the file, each chain's byte count equal to the
// chain size of its format, before anything is allocated from or read at a stored number.

#include "scene/texture_bc_cache.h"
#include "tools/texc/chain_codec.h"

#include <cstdint>
#include <filesystem>

namespace texc {

using BcCache = texture_bc::CacheFile;

// Throws "Not a K4BC cache" (magic, version, array count 1 to 8, or a recorded size other
// than the file's), or the reader's sentence for a table or chain outside the rules.
BcCache readBcCache(const std::filesystem::path& path);

// The stored chain of a layer with its format and flags. Throws "No such layer N in array A"
// for an index beyond the tables, "Short read" when the file has changed under the reader.
EncodedChain readLayerBlob(const BcCache& cache, std::uint32_t array, std::uint32_t layer);

}  // namespace texc
