/*
 * Returns the commit text compiled in, or a fixed fallback.
 */
#include "services/build_commit.h"

std::string buildCommit() {
#ifdef HALCYTE_BUILD_COMMIT
    return HALCYTE_BUILD_COMMIT;
#else
    return "unknown";
#endif
}
