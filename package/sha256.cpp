/*
 * Hands the one-shot digest to os_crypto, which also backs the incremental Sha256 class.
 */
#include "package/sha256.h"

namespace k4pkg {

std::string sha256Hex(std::string_view bytes) { return os_crypto::sha256Hex(bytes); }

}  // namespace k4pkg
