// The HTTP API's request as it arrived, with the flat body reader behind it: any bytes give
// one complete answer whose Content-Length matches its body.
#include "cli/flat_json.h"
#include "cli/http_routes.h"
#include "fuzz_target.h"

#include "platform/wl/wl_types.h"

#include <cstdlib>
#include <string>

namespace studio {
// No studio window in this target: every open request is refused as the window being gone.
bool postOpenFileRequest(wl::WindowHandle, std::uint64_t, const std::string&) { return false; }
}  // namespace studio

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string request(reinterpret_cast<const char*>(data), size);
    const std::string answer = http_api::httpAnswerText(http_api::answerHttpRequest(request, 20702));
    const std::size_t headerEnd = answer.find("\r\n\r\n");
    const std::size_t length = answer.find("Content-Length: ");
    if (headerEnd == std::string::npos || length == std::string::npos) std::abort();
    if (std::stoul(answer.substr(length + 16)) != answer.size() - headerEnd - 4) std::abort();
    std::map<std::string, std::string> members;
    http_api::parseFlatJsonObject(request, members);
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const std::string& text :
         {std::string("POST /command HTTP/1.1\r\nHost: 127.0.0.1:20702\r\nContent-Length: 23\r\n\r\n{\"command\":\"getStatus\"}"),
          std::string("POST /command HTTP/1.1\r\nContent-Length: 40\r\n\r\n{\"command\":\"openFile\",\"path\":\"/a.k4pkg\"}"),
          std::string("GET /ping HTTP/1.1\r\nOrigin: x\r\n\r\n"), std::string("{\"a\":\"\\ud83d\\ude00\",\"b\":tru}"),
          std::string("POST /command HTTP/1.1\r\ncontent-length: 4294967297\r\n\r\n{}")}) {
        seeds.emplace_back(text.begin(), text.end());
    }
    return seeds;
}
