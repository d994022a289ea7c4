#pragma once
// The test routes and the test CA for the updater's HTTP layer, set for the life of the
// object, with dead proxies in the environment, which loopback and routed hosts never use.

#include "app/process/switches.h"
#include "service_peer.h"
#include "support/loopback_port.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace update_test {

struct Routes {
    explicit Routes(const std::vector<std::string>& routes) {
        std::string list;
        for (const auto& r : routes) list += (list.empty() ? "" : ",") + r;
        ::setenv("HALCYTE_NET_CONNECT_TO", list.c_str(), 1);
        ::setenv("HALCYTE_NET_EXTRA_CA", service_test::trustedAuthority().caPem.string().c_str(), 1);
        const std::string dead = "http://127.0.0.1:" + std::to_string(test_support::freeLoopbackPort());
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy"}) ::setenv(name, dead.c_str(), 1);
        switches::resetForTests();
    }
    ~Routes() {
        for (const char* name : {"HALCYTE_NET_CONNECT_TO", "HALCYTE_NET_EXTRA_CA", "https_proxy", "HTTPS_PROXY", "http_proxy"})
            ::unsetenv(name);
        switches::resetForTests();
    }
    Routes(const Routes&) = delete;
    Routes& operator=(const Routes&) = delete;
};

}  // namespace update_test
