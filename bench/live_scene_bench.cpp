// The live baseline's face scan over 20,000,000 face records beside a multi-threaded copy
// of the same records (the memory bound of one pass), best of five rounds each.
// Prints: BASELINE faces=… gbps=… memcpy_gbps=… ratio=…

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "scene/live_layer_faces.h"

namespace {

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main() {
    constexpr std::uint64_t kFaces = 20000000;
    constexpr std::uint32_t kLayers = 2000;
    std::vector<std::uint32_t> words(4 * kFaces);
    std::mt19937 rng(1);
    // Meshes of a few hundred faces, each of one or two layers.
    for (std::uint64_t f = 0; f < kFaces;) {
        const std::uint64_t length = std::min<std::uint64_t>(kFaces - f, 50 + rng() % 600);
        const std::uint32_t layer = 1 + rng() % (kLayers - 1);
        for (std::uint64_t k = 0; k < length; ++k, ++f) {
            words[4 * f] = static_cast<std::uint32_t>(f);
            words[4 * f + 3] = layer | (k % 97 == 0 ? 0x40000000u : 0u);
        }
    }
    std::vector<std::uint32_t> copy(words.size());
    const std::uint64_t bytes = words.size() * 4;
    constexpr std::size_t kPieces = 64;
    double scanBest = 1e30, copyBest = 1e30;
    std::uint64_t runs = 0;
    for (int round = 0; round < 5; ++round) {
        auto a = std::chrono::steady_clock::now();
        tbb::parallel_for(std::size_t(0), kPieces, [&](std::size_t p) {
            const std::uint64_t begin = bytes / 4 * p / kPieces, end = bytes / 4 * (p + 1) / kPieces;
            std::memcpy(copy.data() + begin, words.data() + begin, (end - begin) * 4);
        });
        auto b = std::chrono::steady_clock::now();
        copyBest = std::min(copyBest, seconds(a, b));
        a = std::chrono::steady_clock::now();
        const auto faces = scanLayerFaces(words, kLayers);
        b = std::chrono::steady_clock::now();
        scanBest = std::min(scanBest, seconds(a, b));
        runs = 0;
        for (const auto& r : faces->layerFaceRuns) runs += r.size();
    }
    const double gbps = bytes / scanBest / 1e9, copyGbps = bytes / copyBest / 1e9;
    std::printf("BASELINE faces=%llu gbps=%.2f memcpy_gbps=%.2f ratio=%.2f runs=%llu\n",
                static_cast<unsigned long long>(kFaces), gbps, copyGbps, gbps / copyGbps,
                static_cast<unsigned long long>(runs));
    return copy[5] == words[5] ? 0 : 1;
}
