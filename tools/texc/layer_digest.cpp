#include "tools/texc/layer_digest.h"

#include <cstring>

namespace texc {
namespace {

constexpr std::uint64_t C1 = 0x87c37b91114253d5ull, C2 = 0x4cf5ad432745937full, K = 0x52dce729ull,
                        P = 0x100000001b3ull;

inline std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian host
}

}  // namespace

std::uint64_t fmix64(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

std::uint64_t combine64(std::uint64_t h, std::uint64_t v) { return fmix64(h ^ rotl(v, 17) ^ 0x2545F4914F6CDD1Dull); }

std::uint64_t layerDigest(const void* bytes, std::size_t length, std::uint64_t seed) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::uint64_t h[4] = {seed, seed ^ C1, seed ^ C2, seed - 0x2b46d72bc77818acull};
    std::size_t n = 0;
    for (; n + 32 <= length; n += 32)
        for (int j = 0; j < 4; ++j) h[j] = rotl(h[j] ^ (load64(p + n + 8 * j) * C1), 31) * C2;
    std::uint64_t acc = fmix64(h[0]) ^ (static_cast<std::uint64_t>(length) * C1);
    acc = rotl(acc, 27) * C2 + K;
    for (int j = 1; j < 4; ++j) {
        acc ^= fmix64(h[j]);
        acc = rotl(acc, 27) * C2 + K;
    }
    for (; n < length; ++n) {
        acc ^= p[n];
        acc *= P;
    }
    return fmix64(acc);
}

std::uint64_t layerHashDigest(std::span<const std::uint64_t> hashes, std::uint32_t seed) {
    std::uint64_t h = combine64(seed, hashes.size());
    for (std::uint64_t c : hashes) h = combine64(h, c);
    return h;
}

std::uint64_t albedoReuseKey(std::uint64_t hash, std::uint32_t size, std::int32_t albedoMode) {
    return combine64(combine64(hash, size), static_cast<std::uint64_t>(static_cast<std::int64_t>(albedoMode) + 41392));
}

std::uint64_t surfaceReuseKey(std::uint64_t hash, std::uint32_t size, std::uint32_t flags, bool keepUnused,
                              std::span<const std::uint32_t> formats) {
    std::uint64_t h = combine64(hash, size);
    h = combine64(h, (keepUnused ? 256u : 0u) + (flags & 7u) + 24320u);
    for (std::uint32_t f : formats) h = combine64(h, f);
    return h;
}

}  // namespace texc
