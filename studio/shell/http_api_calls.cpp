/*
 * Keeps one process-wide record, created on first use and replaced whole by the setter.
 */
#include "studio/shell/http_api_calls.h"

namespace studio {
namespace {

HttpApiCalls& slot() {
    static HttpApiCalls calls;
    return calls;
}

}  // namespace

void setHttpApiCalls(HttpApiCalls calls) { slot() = std::move(calls); }
const HttpApiCalls& httpApiCalls() { return slot(); }

}  // namespace studio
