// The column roots and gather as the AVX2 build of the kernel modules compiles them
// (this file alone is built with AVX2 and fused multiply-add, see CMakeLists.txt). It holds
// no test code: what it compiles runs only where the processor has AVX2.

#include "tests/kernels/wide_floats_avx2.h"

#include <cstring>

#include "kernels/path/wide_floats.h"

#if !defined(__AVX2__)
#error "this file is built with AVX2"
#endif

namespace wide_avx2 {

using path::wide::kLanes;
using path::wide::LaneInts;
using path::wide::Lanes;

void gather(const float* base, const std::int32_t* index, std::uint32_t mask, float* out) {
    for (std::uint32_t k = 0; k < 16; k += kLanes) {
        LaneInts at;
        std::memcpy(&at, index + k, sizeof at);
        Lanes r;
        path::wide::gather(base, at, (mask >> k) & ((1u << kLanes) - 1u), r);
        std::memcpy(out + k, &r, sizeof r);
    }
}

// op on each vector of the sixteen lanes at in, into out.
template <class Op>
void eachVector(const float* in, float* out, Op op) {
    for (std::uint32_t k = 0; k < 16; k += kLanes) {
        Lanes v, r;
        std::memcpy(&v, in + k, sizeof v);
        op(v, r);
        std::memcpy(out + k, &r, sizeof r);
    }
}

void squareRoot(const float* in, float* out) {
    eachVector(in, out, [](const Lanes& v, Lanes& r) { path::wide::squareRoot(v, r); });
}

void inverseRootEstimate(const float* in, float* out) {
    eachVector(in, out, [](const Lanes& v, Lanes& r) { path::wide::inverseRootEstimate(v, r); });
}

}  // namespace wide_avx2
