#pragma once
// The memory budget of reflection-bitmaps.bin and the reduction that fits the bitmaps into
// it: the loader applies it when no texture service serves the bitmaps, and the renderer
// applies it when it has to read the payloads after a texture service failed to start.

#include <cstdint>
#include <vector>

struct ReflectionBitmapSize {
    std::uint32_t format = 0;  // 1: one byte per texel, 2: two bytes, 3 and 4: four bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mips = 0;
};

// Bytes of mip `level` of a bitmap.
std::uint64_t reflectionBitmapLevelBytes(const ReflectionBitmapSize& bitmap, std::uint32_t level);

struct ReflectionBitmapBudget {
    std::uint64_t budget = 0;  // bytes
    std::uint32_t floor = 0;   // edge below which no level is dropped
};

// One eighth of the reflection-map budget (or HALCYTE_REFLECTION_BITMAP_BUDGET_MB), at most
// C x F^2 x 32 / 3 for a non-zero floor F; the floor is F, or 512 when F is 0.
ReflectionBitmapBudget reflectionBitmapBudget(std::uint32_t recordCount, std::uint32_t floor);

// Top levels dropped per bitmap: while the payload exceeds the budget, the bitmap with the
// largest current top level (the first on a tie) whose next level keeps its larger edge at
// or above the floor loses its top level.
std::vector<std::uint32_t> reduceReflectionBitmaps(const std::vector<ReflectionBitmapSize>& bitmaps,
                                                   std::uint64_t totalBytes, const ReflectionBitmapBudget& budget);
