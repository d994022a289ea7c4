#include "platform/os/known_folders.h"

#include <fstream>

namespace os_folders {
namespace {

bool isAbsoluteText(const std::optional<std::string>& s) { return s && !s->empty() && (*s)[0] == '/'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::filesystem::path xdgBaseFolder(const std::optional<std::string>& xdgValue, const std::optional<std::string>& home,
                                    std::string_view homeRelative) {
    if (isAbsoluteText(xdgValue)) return std::filesystem::path(*xdgValue);
    if (isAbsoluteText(home)) return std::filesystem::path(*home) / homeRelative;
    return {};
}

std::filesystem::path userFolder(const std::filesystem::path& configHome, const std::optional<std::string>& home,
                                 std::string_view key, std::string_view fallbackName) {
    if (!configHome.empty()) {
        std::ifstream in(configHome / "user-dirs.dirs");
        std::string line;
        std::optional<std::string> found;
        while (std::getline(in, line)) {
            std::string_view l = trim(line);
            if (l.empty() || l.front() == '#') continue;
            size_t eq = l.find('=');
            if (eq == std::string_view::npos || trim(l.substr(0, eq)) != key) continue;
            std::string_view value = trim(l.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            if (value.substr(0, 6) == "$HOME/" && isAbsoluteText(home)) {
                std::string rest(value.substr(6));
                // "$HOME/" alone switches the folder off; the fallback applies then.
                if (!rest.empty()) found = (std::filesystem::path(*home) / rest).string();
            } else if (!value.empty() && value.front() == '/') {
                found = std::string(value);
            }
        }
        if (found) return std::filesystem::path(*found);
    }
    if (isAbsoluteText(home)) return std::filesystem::path(*home) / fallbackName;
    return {};
}

std::filesystem::path systemTempFolder(const std::optional<std::string>& tmpdir) {
    if (isAbsoluteText(tmpdir)) return std::filesystem::path(*tmpdir);
    return "/tmp";
}

}  // namespace os_folders
