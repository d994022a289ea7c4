#pragma once
// What the shell tells the local HTTP API, which lives in a layer above it: the program's
// start-up fills these with the API's own functions; empty calls do nothing.

#include "platform/wl/wl_types.h"

#include <cstdint>
#include <functional>
#include <string>

namespace studio {

struct HttpApiCalls {
    std::function<std::uint16_t(wl::WindowHandle shell)> start;
    std::function<void(bool ready)> setReady;
    std::function<void(const std::string& word)> setViewerState;
    std::function<void(const std::string& word)> setLiveLinkState;
    std::function<void(std::uint64_t taskId)> raiseLastProcessedTaskId;
};

void setHttpApiCalls(HttpApiCalls calls);
const HttpApiCalls& httpApiCalls();

}  // namespace studio
