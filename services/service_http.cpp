/*
 * Sends one HTTP request through http_exchange and attaches the test routes named by two switches.
 * httpSend fills the request from its arguments, asks netTestRoutes for the routes and hands back
 * status, body and error. netTestRoutes keeps the parsed routes in static state under a mutex and
 * has parseRoutes run again only when a switch value differs from the one last seen. parseRoutes
 * keeps a route only if leadsToLoopback accepts its target.
 */
#include "services/service_http.h"

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "platform/net/http_exchange.h"
#include "services/service_config.h"

#include <mutex>
#include <optional>

namespace service {
namespace {

// "host:port:target:port" with a loopback target; the target may be bracketed IPv6.
bool leadsToLoopback(const std::string& route) {
    // The target lies between the second colon and the last, so the colons of an IPv6 target stay
    // inside it: "h:443:[::1]:8443" gives "[::1]". With only two colons, last equals second and
    // the route is refused.
    const size_t first = route.find(':');
    const size_t second = first == std::string::npos ? first : route.find(':', first + 1);
    const size_t last = route.rfind(':');
    if (second == std::string::npos || last <= second) return false;
    return http_exchange::isLoopbackHost(route.substr(second + 1, last - second - 1));
}

NetTestRoutes parseRoutes(const std::optional<std::string>& list, const std::optional<std::string>& ca) {
    NetTestRoutes routes;
    if (list) {
        size_t start = 0;
        // The bound includes the size itself: after a trailing comma start equals it, and substr
        // there gives an empty piece, which is skipped. Otherwise start ends at size + 1.
        while (start <= list->size()) {
            size_t end = list->find(',', start);
            if (end == std::string::npos) end = list->size();
            const std::string route = list->substr(start, end - start);
            start = end + 1;
            if (route.empty()) continue;
            const std::string host = route.substr(0, route.find(':'));
            // Without a colon the inner find gives npos, and npos + 1 wraps to 0; the outer search
            // then finds nothing either.
            const size_t second = route.find(':', route.find(':') + 1);
            const std::string target = second == std::string::npos ? std::string() : route.substr(second + 1);
            if (!leadsToLoopback(route)) {
                log_stream::Line("NET TEST ROUTE ignored").text("host", host).text("to", target).write();
                continue;
            }
            routes.connectTo.push_back(route);
            log_stream::Line("NET TEST ROUTE").text("host", host).text("to", target).write();
        }
    }
    if (ca && !ca->empty()) {
        routes.extraCaFile = *ca;
        log_stream::Line("NET TEST CA").text("file", *ca).write();
    }
    return routes;
}

// The switches are read once per process, so the routes are parsed and logged once; tests
// that reset the switches get the new values.
}  // namespace

NetTestRoutes netTestRoutes() {
    static std::mutex mutex;
    static std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> seen;
    static NetTestRoutes routes;
    auto list = switches::text("HALCYTE_NET_CONNECT_TO");
    auto ca = switches::text("HALCYTE_NET_EXTRA_CA");
    std::lock_guard lock(mutex);
    if (!seen || seen->first != list || seen->second != ca) {
        // Parsing comes before the values are moved into seen; if it throws, seen is unchanged and
        // the next call parses again.
        routes = parseRoutes(list, ca);
        seen.emplace(std::move(list), std::move(ca));
    }
    // The copy is made while the lock is still held, so a caller never shares the static routes.
    return routes;
}

HttpResponse httpSend(const std::string& method, const std::string& url, const std::string& body,
                      const HttpHeaders& headers, int timeoutMs, bool followRedirects) {
    http_exchange::Request request;
    request.method = method;
    request.url = url;
    request.body = body;
    request.headers = headers;
    request.timeoutMs = timeoutMs;
    request.followRedirects = followRedirects;
    request.userAgent = std::string("Halcyte/") + kServiceAppVersion;
    const NetTestRoutes routes = netTestRoutes();
    request.connectTo = routes.connectTo;
    request.extraCaFile = routes.extraCaFile;
    http_exchange::Response response = http_exchange::send(request);
    return {response.status, std::move(response.body), std::move(response.error)};
}

}  // namespace service
