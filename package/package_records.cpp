/*
 * Forwards plain integer codes to errorCodeName, so both enums share one set of words.
 */
#include "package/package_records.h"

namespace k4pkg {

std::string_view packageErrorCodeWord(int code) { return errorCodeName(code); }

}  // namespace k4pkg
