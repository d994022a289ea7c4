// maxOf and minOf give the C library's fmaxf and fminf bit for bit, in every order of every
// pair from a table of special values: signed zeros, denormals, the largest and smallest
// numbers, infinities, quiet and signalling NaNs of both signs and with payloads. Both the
// build this test is compiled for and the x86-64-v3 build of the kernel modules are checked.
#include "kernels/shading/minmax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "kernels/shading/vec.h"
#include "tests/kernels/minmax_v3.h"

namespace {

// Called through pointers the compiler cannot see through, so that the library answers and
// not the compiler's constant folding.
float (*volatile libraryMax)(float, float) = ::fmaxf;
float (*volatile libraryMin)(float, float) = ::fminf;

bool processorRunsV3() { return (__builtin_cpu_init(), __builtin_cpu_supports("x86-64-v3")); }

TEST(MinMax, MatchTheCLibraryBitForBit) {
    const std::uint32_t values[] = {
        0x00000000u, 0x80000000u,              // +0, -0
        0x3F800000u, 0xBF800000u, 0x3F800001u,  // 1, -1, the next float above 1
        0x00000001u, 0x80000001u,              // smallest denormals
        0x007FFFFFu, 0x807FFFFFu,              // largest denormals
        0x00800000u, 0x80800000u,              // smallest normals
        0x7F7FFFFFu, 0xFF7FFFFFu,              // largest finite
        0x7F800000u, 0xFF800000u,              // infinities
        0x7FC00000u, 0xFFC00000u,              // quiet NaNs
        0x7FC12345u, 0xFFD54321u,              // quiet NaNs with payloads
        0x7FA00000u, 0xFF800001u, 0x7F812345u,  // signalling NaNs
    };
    const bool v3 = processorRunsV3();
    for (std::uint32_t a : values)
        for (std::uint32_t b : values) {
            const float x = shading::floatOf(a), y = shading::floatOf(b);
            const std::uint32_t max = shading::bitsOf(libraryMax(x, y)), min = shading::bitsOf(libraryMin(x, y));
            SCOPED_TRACE(testing::Message() << std::hex << "a=" << a << " b=" << b);
            EXPECT_EQ(shading::bitsOf(shading::maxOf(x, y)), max);
            EXPECT_EQ(shading::bitsOf(shading::minOf(x, y)), min);
            if (!v3) continue;
            EXPECT_EQ(shading::bitsOf(minmax_v3::maxOf(x, y)), max);
            EXPECT_EQ(shading::bitsOf(minmax_v3::minOf(x, y)), min);
        }
}

}  // namespace
