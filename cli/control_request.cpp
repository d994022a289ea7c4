// One request line of the control channel: the server's own checks (shape, JSON, token,
// command) before the command reaches the UI thread, and the session token itself.
#include "cli/control_request.h"

#include "app/process/log_stream.h"
#include "cli/cli_json.h"
#include "platform/os/utf8_text.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <sys/random.h>

namespace control_server {

namespace {

// Arrays and objects may nest this deep: the JSON writer that hands the args on recurses
// once per level, and a deeper request must not take the studio's stack.
constexpr int kMaxNesting = 256;

bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

bool tokensMatch(std::string_view given, std::string_view token) {
    if (token.empty()) return false;
    unsigned difference = given.size() == token.size() ? 0u : 1u;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const unsigned char other = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(token[i]) ^ other;
    }
    return difference == 0;
}

std::string makeToken() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("no random source for the control token");
        got += static_cast<std::size_t>(n);
    }
    static const char* const kHex = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0xf];
    }
    return token;
}

std::string handleRequest(std::string_view line, std::string_view token,
                          const std::function<std::string(const std::string&, const std::string&)>& deliver) {
    using Json = nlohmann::ordered_json;
    const std::size_t first = line.find_first_not_of(" \t");
    if (line.empty() || line.size() > kMaxRequestBytes || first == std::string_view::npos || line[first] != '{') {
        return cli_protocol::errorAnswer("bad_request", "Expected one JSON object per line");
    }
    if (nestsTooDeep(line)) {
        return cli_protocol::errorAnswer("bad_request", "The request nests deeper than " + std::to_string(kMaxNesting) +
                                                            " levels");
    }
    const std::string utf8 = utf8_text::isValid(line) ? std::string(line)
                                                      : utf8_text::repair(line, utf8_text::Repair::eachSequence);
    const Json request = Json::parse(utf8, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        return cli_protocol::errorAnswer("bad_request", "The request is not valid JSON");
    }
    const auto given = request.find("token");
    const std::string givenToken = given != request.end() && given->is_string() ? given->get<std::string>() : "";
    if (!tokensMatch(givenToken, token)) {
        log_stream::writeLine("CONTROL REFUSED bad token");
        return cli_protocol::errorAnswer("unauthorized", "Missing or wrong session token");
    }
    const auto command = request.find("command");
    if (command == request.end() || !command->is_string()) {
        return cli_protocol::errorAnswer("bad_request", "The request has no \"command\"");
    }
    const auto args = request.find("args");
    const std::string argsText =
        args != request.end() && args->is_object() ? args->dump(-1, ' ', false, Json::error_handler_t::replace) : "{}";
    const std::string word = command->get<std::string>();
    log_stream::writeLine("CONTROL REQUEST " + log_stream::escapeValue(word));
    return deliver(word, argsText);
}

}  // namespace control_server
