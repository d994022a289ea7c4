// A kernel module of the first kernel interface, which devices of today refuse.

#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::uint32_t sgpu_module_abi_version() { return 1; }
extern "C" __attribute__((visibility("default"))) void test_fill(const void*, const void*) {}
