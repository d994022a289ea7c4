#pragma once
// The HTTP API's process-wide state, shared by the UI thread's setters and the server thread.

#include "platform/wl/wl_types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace http_api {

struct HttpApiState {
    std::atomic<int> listenFd{-1};
    std::atomic<wl::WindowHandle> window{0};
    std::atomic<bool> ready{false};
    std::atomic<std::uint64_t> nextTaskId{1};
    std::atomic<std::uint64_t> lastProcessedTaskId{0};
    std::atomic<std::uint16_t> port{0};
    std::atomic<std::chrono::milliseconds::rep> requestLimitMs{5000};
    std::mutex mutex;  // guards the texts and the open tasks not yet run
    std::string viewerState = "LoadingScene";
    std::string liveLinkState = "Offline";
    std::set<std::uint64_t> outstandingOpens;
};

HttpApiState& httpApiState();
// Raises the last processed task id to `taskId` (never lowers it) and ends its wait as an open.
void raiseTaskCounter(std::uint64_t taskId);

}  // namespace http_api
