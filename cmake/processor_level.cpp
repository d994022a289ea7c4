// Prints the widest x86-64 level this processor runs ("x86-64", "x86-64-v2" ... "x86-64-v4"),
// operating-system support included, as the software GPU device finds it when it picks the
// build of a kernel module to load (platform/sgpu/pipeline.cpp).
#include <cstdio>

int main() {
    __builtin_cpu_init();
    const char* level = __builtin_cpu_supports("x86-64-v4")   ? "x86-64-v4"
                        : __builtin_cpu_supports("x86-64-v3") ? "x86-64-v3"
                        : __builtin_cpu_supports("x86-64-v2") ? "x86-64-v2"
                                                              : "x86-64";
    std::puts(level);
    return 0;
}
