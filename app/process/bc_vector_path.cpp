/*
 * Picks the encoder path from a test override if one is set, else from a decision made on first
 * use and kept.
 */
#include "app/process/bc_vector_path.h"

#include "app/process/switches.h"

#include <atomic>

namespace {

bool decide() {
    std::optional<std::string> value = switches::text("HALCYTE_BC_SCALAR");
    if (value && value->size() <= 7 && !value->empty() && (*value)[0] == '1') return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// -1 means no override; 0 and 1 force the path off or on.
std::atomic<int> overridden{-1};

}  // namespace

bool bcVectorPath() {
    int forced = overridden.load(std::memory_order_relaxed);
    if (forced >= 0) return forced != 0;
    static const bool decided = decide();
    return decided;
}

void setBcVectorPathForTests(bool on) { overridden.store(on ? 1 : 0); }
