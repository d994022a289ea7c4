#include "storage/path_text.h"

#include <vector>

namespace storage {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool isAbsolutePathText(std::string_view text) {
    if (text.empty()) return false;
    if (text[0] == '/') return true;
    if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) return true;
    return text.size() >= 3 && isDriveLetter(text[0]) && text[1] == ':' && isSeparator(text[2]);
}

std::filesystem::path pathFromText(std::string_view text) {
    std::string native(text);
    for (char& c : native) {
        if (c == '\\') c = '/';
    }
    return std::filesystem::path(native);
}

std::string absoluteNormalPathText(std::string_view text, char separator) {
    std::string full(text);
    if (!isAbsolutePathText(text)) {
        std::error_code ec;
        std::string cwd = std::filesystem::current_path(ec).string();
        full = cwd + "/" + full;
    }
    // The root: "/", a drive "C:\", or a share "\\server\share\".
    std::string root;
    size_t at = 0;
    if (full.size() >= 2 && isSeparator(full[0]) && isSeparator(full[1])) {
        root = std::string(2, separator);
        at = 2;
        for (int part = 0; part < 2; ++part) {
            while (at < full.size() && isSeparator(full[at])) ++at;
            size_t end = at;
            while (end < full.size() && !isSeparator(full[end])) ++end;
            root += full.substr(at, end - at);
            root += separator;
            at = end;
        }
    } else if (full.size() >= 2 && isDriveLetter(full[0]) && full[1] == ':') {
        root = full.substr(0, 2) + separator;
        at = 2;
    } else {
        root = std::string(1, separator);
    }
    std::vector<std::string> steps;
    std::string step;
    auto push = [&] {
        if (step == "..") {
            if (!steps.empty()) steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        step.clear();
    };
    for (; at < full.size(); ++at) {
        if (isSeparator(full[at])) push();
        else step += full[at];
    }
    push();
    std::string out = root;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i) out += separator;
        out += steps[i];
    }
    return out;
}

std::filesystem::path absoluteNormalPath(const std::filesystem::path& path) {
    return std::filesystem::absolute(path).lexically_normal();
}

}  // namespace storage
