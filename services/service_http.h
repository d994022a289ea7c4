#pragma once
// The transport of the service client: one HTTPS exchange with the program's user agent,
// proxy choice and time-outs, and the two test routes read from the environment.

#include <string>
#include <utility>
#include <vector>

namespace service {

struct HttpResponse {
    int status = 0;     // 0 unless a response arrived
    std::string body;   // bytes as received, cut a little above 4 MiB
    std::string error;  // empty unless the transport failed
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Never throws. Headers go out in the order given. HALCYTE_NET_CONNECT_TO (curl's
// connect-to form "host:port:127.0.0.1:port", several separated by commas; a target that
// is not a loopback address is ignored) and HALCYTE_NET_EXTRA_CA (a PEM file trusted in
// addition to the system's) are read once and logged once when used.
// The two test routes above, for the program's other clients of the exchange.
struct NetTestRoutes {
    std::vector<std::string> connectTo;
    std::string extraCaFile;
};
NetTestRoutes netTestRoutes();

HttpResponse httpSend(const std::string& method, const std::string& url, const std::string& body,
                      const HttpHeaders& headers, int timeoutMs, bool followRedirects);

}  // namespace service
