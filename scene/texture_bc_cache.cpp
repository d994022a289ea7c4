#include "scene/texture_bc_cache.h"

#include <stdexcept>

namespace texture_bc {

CacheFile::CacheFile(const std::filesystem::path& path) : path_(path) {
    throw std::runtime_error("texture_bc: this build cannot read block-compressed texture caches yet");
}

std::string CacheFile::checkStale(const std::filesystem::path&) const { return {}; }

int CacheFile::findArray(std::uint32_t kind) const {
    for (std::size_t i = 0; i < arrays_.size(); ++i)
        if (arrays_[i].kind == kind) return static_cast<int>(i);
    return -1;
}

std::uint32_t CacheFile::countLayersOfKind(int arrayIndex, std::uint32_t format) const {
    if (arrayIndex < 0 || static_cast<std::size_t>(arrayIndex) >= arrays_.size()) return 0;
    std::uint32_t n = 0;
    for (const LayerEntry& l : arrays_[static_cast<std::size_t>(arrayIndex)].layers) n += l.format == format;
    return n;
}

}  // namespace texture_bc
