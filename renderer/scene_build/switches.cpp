/*
 * Reads on/off switches for the scene build from environment variables. An unset variable means
 * on, and each answer is kept in a function-local static, so changing the environment after the
 * first call has no effect.
 */
#include "renderer/scene_build/switches.h"

#include <cstdlib>
#include <cstring>

namespace {

// Off only for a short value starting with "0".
bool shortZeroTurnsOff(const char* name) {
    const char* value = std::getenv(name);
    return !(value && std::strlen(value) <= 3 && value[0] == '0');
}

// Length does not matter here: "0000" turns this kind off but leaves the short kind on.
bool leadingZeroTurnsOff(const char* name) {
    const char* value = std::getenv(name);
    return !(value && value[0] == '0');
}

}  // namespace

bool uploadReuseEnabled() {
    static const bool on = shortZeroTurnsOff("HALCYTE_UPLOAD_REUSE");
    return on;
}

bool blasCompactionEnabled() {
    static const bool on = shortZeroTurnsOff("HALCYTE_BLAS_COMPACTION");
    return on;
}

bool blasHandoffEnabled() {
    static const bool on = shortZeroTurnsOff("HALCYTE_BLAS_HANDOFF");
    return on;
}

bool emissionMapsEnabled() {
    static const bool on = leadingZeroTurnsOff("HALCYTE_EMISSION_MAPS");
    return on;
}

bool occluderRestEnabled() {
    static const bool on = leadingZeroTurnsOff("HALCYTE_OPAQUE_OCCLUDER_REST");
    return on;
}
