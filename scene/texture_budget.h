#pragma once
// Trading texture fidelity for memory: the reflection-map budget and the box filter
// that shrinks reflection maps to it. Half floats are IEEE binary16 bit patterns.

#include <cstdint>

// HALCYTE_REFLECTION_MAP_BUDGET_MB when set to a non-zero number, else the dedicated
// video memory / 16 clamped to 512 MiB .. 2 GiB.
std::uint64_t reflectionMapBudgetBytes();
std::uint64_t reflectionMapBudgetForMemory(std::uint64_t dedicatedBytes);

// One worker's rows of a box-filter reduction by `factor`: rows first, first + step, ...
void downsampleReflectionMapRows(const std::uint16_t* source, std::uint32_t sourceEdge, std::uint32_t factor,
                                 std::uint16_t* output, std::uint32_t outputEdge, std::uint32_t firstRow,
                                 std::uint32_t rowStep);

