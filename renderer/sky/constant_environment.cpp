#include "renderer/sky/constant_environment.h"

#include <cstring>

#include "kernels/sky/sky_layout.h"

namespace sky {

namespace {

// Whether `count` records of `stride` bytes from `data` all hold the first one's bytes in
// [offset, offset + length): bits, not values, so a NaN or a signed zero counts as what it is.
bool allAlike(const unsigned char* data, std::size_t count, std::size_t stride, std::size_t offset, std::size_t length) {
    for (std::size_t k = 1; k < count; ++k)
        if (std::memcmp(data + k * stride + offset, data + offset, length) != 0) return false;
    return true;
}

}  // namespace

std::uint32_t constantEnvironmentFlags(const std::vector<float>& table, std::span<const std::uint32_t> alias) {
    if (table.size() < sky_layout::kEnvironmentFloats) return 0;
    std::uint32_t flags = 0;
    // The kernels read a texel's red, green and blue, and an entry's density.
    const auto* texels = reinterpret_cast<const unsigned char*>(table.data());
    if (allAlike(texels, sky_layout::kEnvironmentTexels, 16, 0, 12)) flags |= sky_layout::kFrameEnvironmentOneColour;
    const auto* entries = reinterpret_cast<const unsigned char*>(alias.data());
    if (alias.size() >= sky_layout::kAliasWords &&
        allAlike(entries, sky_layout::kEnvironmentTexels, sizeof(sky_layout::AliasEntry), offsetof(sky_layout::AliasEntry, pdf), 4))
        flags |= sky_layout::kFrameEnvironmentOneDensity;
    return flags;
}

std::uint32_t environmentKernelFlags(std::uint32_t constant) {
    return (constant & sky_layout::kFrameEnvironmentOneColour) ? constant | sky_layout::kFrameEnvironmentToScatter : constant;
}

}  // namespace sky
