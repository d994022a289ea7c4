#include "app/command_line.h"

#include "app/process/number_text.h"

#include <algorithm>

namespace {

constexpr std::string_view kHelpWords[] = {"--help", "-h", "-?", "/?", "/h", "--usage"};
constexpr std::string_view kBatchOnlyOptions[] = {"--sequence", "--serve", "--resolution", "--elements", "--progress"};
constexpr std::string_view kLivePortPrefix = "--live-port=";
constexpr std::string_view kLiveCapturePrefix = "--live-capture=";

bool isOption(const std::string& argument) { return !argument.empty() && argument[0] == '-'; }

std::string unknownOptionMessage(const std::string& argument) {
    std::string message = "Unknown option '" + argument + "'";
    if (std::find(std::begin(kBatchOnlyOptions), std::end(kBatchOnlyOptions), argument) != std::end(kBatchOnlyOptions)) {
        message += " (batch render options need --render <project> <output> <samples> first)";
    } else if (argument.size() >= 2 && argument[1] != '-' && argument.find('=') != std::string::npos) {
        message += " (Halcyte options start with --)";
    }
    return message;
}

bool isValidLivePort(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return false;
    auto port = number_text::wholeDigits(digits);
    return port && *port >= 1 && *port <= 65535;
}

}  // namespace

bool isHelpRequest(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (std::find(std::begin(kHelpWords), std::end(kHelpWords), arguments[i]) != std::end(kHelpWords)) return true;
    }
    return false;
}

ViewerOptionsResult parseViewerOptions(const std::vector<std::string>& arguments) {
    ViewerOptionsResult result;
    if (isHelpRequest(arguments)) {
        result.status = 1;
        return result;
    }
    std::vector<std::size_t> positionals;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!isOption(argument)) {
            positionals.push_back(i);
            continue;
        }
        if (argument == "--offline") continue;
        if (argument.starts_with(kLivePortPrefix)) {
            if (!isValidLivePort(std::string_view(argument).substr(kLivePortPrefix.size()))) {
                result.status = 2;
                result.error = "Live Link port must be 1..65535: '" + argument + "'";
                return result;
            }
            continue;
        }
        if (argument.starts_with(kLiveCapturePrefix)) {
            if (argument.size() == kLiveCapturePrefix.size()) {
                result.status = 2;
                result.error = "Option '" + argument + "' needs a value";
                return result;
            }
            continue;
        }
        result.status = 2;
        result.error = unknownOptionMessage(argument);
        return result;
    }
    if (positionals.empty() && arguments.size() > 1) {
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            if (arguments[i].size() > 14 && arguments[i].starts_with(kLiveCapturePrefix)) {
                result.status = 2;
                result.error = "Missing the project or scene path (.pstudio or .pgr) for '" + arguments[1] + "'";
                return result;
            }
        }
    }
    // Options may stand before or after the path: the path moves to the second place.
    if (!arguments.empty()) result.arguments.push_back(arguments[0]);
    result.arguments.push_back(positionals.empty() ? std::string() : arguments[positionals.front()]);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (positionals.empty() || i != positionals.front()) result.arguments.push_back(arguments[i]);
    }
    return result;
}

int parseQualityLevelWord(std::string_view word) {
    if (word == "low") return 1;
    if (word == "medium") return 2;
    if (word == "high") return 3;
    if (word == "ultra") return 4;
    return 0;
}
