#include "ui/cameras/render_history_entry.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace cameras {

std::string historyTextOrEmpty(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_string()) throw std::runtime_error(std::string("Render history member ") + key + " is not a text");
    return it->get<std::string>();
}

double historyNumberOrZero(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return 0;
    if (!it->is_number()) throw std::runtime_error(std::string("Render history member ") + key + " is not a number");
    return it->get<double>();
}

bool isBareFileName(std::string_view name) {
    // A drive ("C:") roots the name even without a separator; a share root ("\\server\") and
    // every folder part carry a separator. "." and ".." name folders, never files.
    if (name.empty() || name == "." || name == "..") return false;
    if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    return name.find_first_of("\\/") == std::string_view::npos;
}

}  // namespace cameras
