/*
 * Collects variables meant for child processes in a map behind a mutex and merges them with this
 * process's environment into a ready list of entries.
 */
#include "gpu/child_environment.h"

#include <algorithm>
#include <mutex>

extern char** environ;

namespace gpu {
namespace {

std::mutex childMutex;
// Built on first use and never destroyed, so it can still be used while other statics are torn
// down.
std::map<std::string, std::string>& childVariables() {
    static auto* variables = new std::map<std::string, std::string>;
    return *variables;
}

}  // namespace

void setChildEnvironmentVariable(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(childMutex);
    childVariables()[name] = value;
}

std::map<std::string, std::string> childEnvironmentVariables() {
    std::lock_guard<std::mutex> lock(childMutex);
    return childVariables();
}

std::vector<std::string> childEnvironmentBlock(const std::map<std::string, std::string>& extra,
                                               const std::vector<std::string>& remove) {
    std::map<std::string, std::string> overrides = childEnvironmentVariables();
    // `extra` is applied last and wins over a stored variable of the same name.
    for (const auto& [name, value] : extra) overrides[name] = value;
    std::vector<std::string> block;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        // An entry without '=' is taken whole as its name.
        const std::string name = entry.substr(0, entry.find('='));
        // A relaunch marker belongs to this process only; a child gets one only when it is given.
        if (name == "HALCYTE_GPU_RELAUNCH") continue;
        // Inherited entries that are overridden are left out here and added once below, so no
        // override appears twice. `remove` also beats the overrides: a name in both is not passed
        // on.
        if (overrides.count(name) || std::find(remove.begin(), remove.end(), name) != remove.end()) continue;
        block.push_back(entry);
    }
    for (const auto& [name, value] : overrides)
        if (std::find(remove.begin(), remove.end(), name) == remove.end()) block.push_back(name + "=" + value);
    return block;
}

}  // namespace gpu
