#pragma once
// The answer line of the proxy-animation helper: which baked frame bundle each animated
// proxy shows for one requested time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/proxy_frame.h"

struct ProxyFrameAnswer {
    std::uint64_t id = 0;
    double workerMs = 0;
    std::vector<ProxyFrame> proxies;
    std::vector<std::string> errors;
};

// Never throws: a line that cannot be read gives what was read before the fault plus the
// error "unreadable answer: " and the line's first 200 bytes.
ProxyFrameAnswer parseProxyFrameList(std::string_view line);
