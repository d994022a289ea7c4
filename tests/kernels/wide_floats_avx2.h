#pragma once
// The AVX2 build's column helpers, compiled apart (wide_floats_avx2.cpp); call them
// only where the processor has AVX2. Each takes and gives sixteen lanes (as
// vectors of the build's width).

#include <cstdint>

namespace wide_avx2 {

void gather(const float* base, const std::int32_t* index, std::uint32_t mask, float* out);
void squareRoot(const float* in, float* out);
void inverseRootEstimate(const float* in, float* out);

}  // namespace wide_avx2
