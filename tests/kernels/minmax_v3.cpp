// maxOf and minOf as the x86-64-v3 kernel modules compile them (this file alone is built for
// that level, see CMakeLists.txt). It holds no test code: it runs only where the processor
// runs x86-64-v3 code.

#include "tests/kernels/minmax_v3.h"

#include "kernels/shading/minmax.h"

#if !defined(__AVX2__)
#error "this file is built for x86-64-v3"
#endif

namespace minmax_v3 {

float maxOf(float a, float b) { return shading::maxOf(a, b); }
float minOf(float a, float b) { return shading::minOf(a, b); }

}  // namespace minmax_v3
