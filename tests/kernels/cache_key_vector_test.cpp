// Built with SSE4.1 (see CMakeLists.txt), as the kernel modules are: the light-cache key's
// vector grid steps must give the scalar form's words, or the two builds would key cells
// differently.

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "kernels/path/cache_tables.h"

#if !defined(__SSE4_1__)
#error "this test is built with SSE4.1"
#endif

namespace {

TEST(LightCacheKeyVector, GridStepsMatchTheScalarForm) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Signed zeros, exact cell edges and their neighbours, values past +-1e9 steps, the
    // infinities and NaN.
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.999999f, -0.999999f, 2.5f, -2.5f, 123456.78f, -123456.78f,
                            999999936.0f, 1e9f, 1.5e9f, -1e9f, -1.5e9f, 3e38f, -3e38f, inf, -inf, nan, 1e-30f, -1e-30f};
    for (float edge : {1.0f, 0.005f, 0.04f, 200.0f, 1e-20f})
        for (float x : values)
            for (float y : {values[1], values[7], values[19]}) {
                const shading::V3 p{x, y, -x};
                std::uint32_t vector[3], scalar[3];
                path::LightCacheTable::gridSteps(p, 1.0f / edge, vector);
                path::LightCacheTable::gridStepsScalar(p, 1.0f / edge, scalar);
                for (int k = 0; k < 3; ++k) EXPECT_EQ(vector[k], scalar[k]) << "x=" << x << " y=" << y << " edge=" << edge;
            }
}

}  // namespace
