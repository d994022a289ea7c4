#pragma once
// The process-wide state between calls: the prepared render items and the last fetch's error
// values. Unguarded: the host calls the bridge from one thread at a time.

#include <cstdint>

namespace forest_bridge {

enum Result : int32_t {
    kOk = 0,
    kNotFound = -1,
    kModuleUnreadable = -2,
    kTooOld = -3,
    kException = -9,
    kNoNode = -10,
    kNoInterface = -12,
    kNothingPrepared = -13,
    kStrideUndecided = -14,
};

// What an access fault reports in the last error's detail.
inline constexpr int32_t kAccessFault = static_cast<int32_t>(0xC0000005u);

struct PreparedItems {
    void* interface = nullptr;             // the Forest object interface the items came from
    const unsigned char* items = nullptr;  // first item, null when there are none
    int32_t count = 0;
};

struct LastError {
    int32_t stage = 0;
    int32_t item = -1;
    int32_t detail = 0;
    int32_t stride = 0;
};

PreparedItems& prepared();
LastError& lastError();

// Hands the prepared items back to Forest Pack (when there are any) and forgets them; the state
// is cleared even when Forest Pack throws.
void releasePrepared();
// Forgets the prepared items without calling Forest Pack (after a fault).
void forgetPrepared();

}  // namespace forest_bridge
