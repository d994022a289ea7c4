/*
 * Each call throws std::runtime_error before reading its arguments, so callers never get an exit
 * code.
 */
#include "package/player_export.h"

#include <stdexcept>

int exportPlayerPackage(int, char**) {
    throw std::runtime_error("Player package export is not available in this build yet.");
}
