#include "package/package_records.h"

namespace k4pkg {

std::string_view packageErrorCodeWord(int code) { return errorCodeWord(static_cast<ErrorCode>(code)); }

}  // namespace k4pkg
