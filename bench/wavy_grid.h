/*
 * Builds a rippled square sheet as an indexed mesh, first the shared vertices row by row, then two
 * triangles per square, and returns the builder's number for it.
 */
#pragma once
// The benches' wavy grid: n x n squares (2 n^2 triangles) of side `size`, rippled by `phase`.

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/tiny_scene.h"

inline std::uint32_t wavyGrid(tiny_scene::Builder& s, int n, float size, float phase) {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    positions.reserve(3 * std::size_t(n + 1) * (n + 1));
    indices.reserve(6 * std::size_t(n) * n);
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            // Both run from 0 to 1, so n must be at least 1.
            const float u = float(x) / n, v = float(y) / n;
            positions.insert(positions.end(), {u * size, v * size, 0.05f * size * std::sin(9 * u + phase) * std::cos(7 * v)});
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // With n = 2, square (1, 0) has a = 1 and b = 4, giving triangles 1 2 5 and 1 5 4.
            const std::uint32_t a = std::uint32_t(y * (n + 1) + x), b = a + std::uint32_t(n + 1);
            indices.insert(indices.end(), {a, a + 1, b + 1, a, b + 1, b});
        }
    return s.mesh(positions, indices);
}
