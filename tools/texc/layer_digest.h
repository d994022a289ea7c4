#pragma once
// The 64-bit layer digest of a layer's source texels, the digest of a list of digests and
// the reuse keys built from them. All are stored in files, so they are reproduced bit for bit.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace texc {

// The seed the layer encoders hash a layer's texels with.
inline constexpr std::uint64_t kLayerSeed = 0x9e3779b97f4a7c15ull;

std::uint64_t fmix64(std::uint64_t x);
// fmix64(h XOR rotl64(v, 17) XOR 0x2545F4914F6CDD1D).
std::uint64_t combine64(std::uint64_t h, std::uint64_t v);

std::uint64_t layerDigest(const void* bytes, std::size_t length, std::uint64_t seed);
// h = combine(seed, count), then combine(h, c) for every hash in order.
std::uint64_t layerHashDigest(std::span<const std::uint64_t> hashes, std::uint32_t seed);
// combine(combine(hash, size), mode + 0xA1B0).
std::uint64_t albedoReuseKey(std::uint64_t hash, std::uint32_t size, std::int32_t albedoMode);
// combine(combine(hash, size), (keepUnused x 256 + (flags & 7)) + 0x5F00), then every format.
std::uint64_t surfaceReuseKey(std::uint64_t hash, std::uint32_t size, std::uint32_t flags, bool keepUnused,
                              std::span<const std::uint32_t> formats);

}  // namespace texc
