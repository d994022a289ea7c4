#pragma once
// The optional local HTTP API (HALCYTE_HTTP_API): readiness, a coarse status and opening
// a file in the studio, for outside tools on this machine. One thread serves one
// connection at a time; the one request that acts is posted to the studio window.

#include "platform/wl/wl_types.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace http_api {

// UI thread: stores the window open requests go to, and starts the server once when the
// switch asks for it. The port it listens on, or 0.
std::uint16_t startHttpApi(wl::WindowHandle window);
void setHttpApiReady(bool ready);
void setHttpApiViewerState(const std::string& state);
void setHttpApiLiveLinkState(const std::string& state);
// The shell ran the open request of this task.
void raiseLastProcessedTaskId(std::uint64_t taskId);

// The port HALCYTE_HTTP_API names: 1 gives 20702, 1024..65535 that port, else 0.
std::uint16_t portFromSwitch(std::string_view value);

// The time a whole request may take to arrive; tests shorten it.
void setRequestLimit(std::chrono::milliseconds limit);

}  // namespace http_api
