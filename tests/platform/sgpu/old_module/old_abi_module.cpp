// A kernel module built for an earlier kernel interface (OLD_KERNEL_ABI), which devices of
// today refuse.

#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::uint32_t sgpu_module_abi_version() { return OLD_KERNEL_ABI; }
extern "C" __attribute__((visibility("default"))) void test_fill(const void*, const void*) {}
