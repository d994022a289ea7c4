// The argument readers of the control commands: every value may arrive as a string, a
// number or a boolean, and is read as the text a command line would have typed.
#include "cli/control_args.h"

#include "cli/cli_json.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace control_commands {
namespace {

// The pointer refers into the caller's args and is good only while they live. Null means the key
// is absent; a key holding JSON null still gives a pointer.
const Args* member(const Args& args, std::string_view key) {
    const auto found = args.find(std::string(key));
    return found == args.end() ? nullptr : &*found;
}

// strtod in the C locale, whatever locale the window layer set.
double readDouble(const char* text, char** end) {
    // Made once, on the first call, and kept for the life of the process. Under a locale with a
    // decimal comma, plain strtod would stop at the point in "1.5".
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return ::strtod_l(text, end, c);
}

}  // namespace

std::optional<std::string> textArg(const Args& args, std::string_view key) {
    const Args* value = member(args, key);
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return std::string(value->get<bool>() ? "1" : "0");
    if (value->is_number()) return cli_protocol::jsonNumber(value->get<double>());
    // Null, arrays and objects end here, so a present value of the wrong kind is an error while an
    // absent key is just nullopt.
    throw ControlError("bad_args", std::string(key) + " must be a string or a number");
}

std::string requiredTextArg(const Args& args, std::string_view key) {
    const std::optional<std::string> text = textArg(args, key);
    if (!text || text->empty()) throw ControlError("bad_args", "missing " + std::string(key));
    return *text;
}

std::optional<double> numberArg(const Args& args, std::string_view key, double minimum, double maximum) {
    const std::optional<std::string> text = textArg(args, key);
    if (!text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = readDouble(text->c_str(), &end);
    // The whole text must be consumed: "12px" stops after two of four characters and fails, and so
    // does an empty text, where nothing is read.
    const bool whole = end != text->c_str() && end == text->c_str() + text->size();
    // strtod also accepts "inf" and "nan". The finite test matters most for nan, which would slip
    // through both range comparisons. The limits themselves are allowed.
    if (!whole || errno == ERANGE || !std::isfinite(value) || value < minimum || value > maximum) {
        throw ControlError("bad_args", std::string(key) + " must be a number from " + cli_protocol::jsonNumber(minimum) +
                                           " to " + cli_protocol::jsonNumber(maximum));
    }
    return value;
}

bool flagArg(const Args& args, std::string_view key) {
    const std::optional<std::string> text = textArg(args, key);
    // Any other text counts as true, "no" and "False" included.
    return text && !text->empty() && *text != "0" && *text != "false";
}

std::vector<std::string> textListArg(const Args& args, std::string_view key) {
    const Args* value = member(args, key);
    if (!value) return {};
    if (value->is_string()) return {value->get<std::string>()};
    std::vector<std::string> list;
    if (value->is_array()) {
        for (const Args& item : *value) {
            if (!item.is_string()) break;
            list.push_back(item.get<std::string>());
        }
        // The loop stops at the first item that is not a string, which leaves the list shorter
        // than the array. An empty array passes as an empty list.
        if (list.size() == value->size()) return list;
    }
    throw ControlError("bad_args", std::string(key) + " must be a list of strings");
}

}  // namespace control_commands
