// The control channel's request line: any bytes give one well-formed answer object, and
// what reaches the command entry carries its args as one JSON object.
#include "cli/control_request.h"
#include "fuzz_target.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace {

const std::string kToken(64, 'a');

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::string answer = control_server::handleRequest(line, kToken, [&](const std::string&, const std::string& args) {
        // The args reach the entry as one JSON object, whatever the request held.
        if (!nlohmann::json::accept(args) || args.front() != '{') std::abort();
        return std::string("{\"ok\":true,\"result\":{}}");
    });
    const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("ok")) std::abort();
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const std::string& text :
         {std::string("{\"token\":\"") + kToken + "\",\"command\":\"ping\",\"args\":{\"a\":[1,{\"b\":\"\\u00e9\"}]}}",
          std::string(" \t{\"token\":\"") + kToken + "\",\"command\":5}", std::string("{\"token\":\"aa\",\"command\":\"x\"}"),
          std::string("\xef\xbb\xbf{}"), std::string("[1]"), std::string("{\"args\":[")}) {
        seeds.emplace_back(text.begin(), text.end());
    }
    return seeds;
}
