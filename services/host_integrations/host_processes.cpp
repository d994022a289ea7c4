#include "services/host_integrations/host_processes.h"

#include "platform/os/process_identity.h"

#include <filesystem>
#include <system_error>

namespace host_integrations {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerWithoutExe(std::string_view name) {
    std::string out;
    for (char c : name) out.push_back(lowerAscii(c));
    if (out.size() > 4 && out.compare(out.size() - 4, 4, ".exe") == 0) out.resize(out.size() - 4);
    return out;
}

}  // namespace

std::optional<std::vector<std::string>> runningExecutableNames() {
    std::optional<std::vector<os_process::ProcessEntry>> processes = os_process::listProcesses();
    if (!processes) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(processes->size());
    for (const os_process::ProcessEntry& process : *processes) {
        std::error_code error;
        std::filesystem::path exe =
            std::filesystem::read_symlink("/proc/" + std::to_string(process.pid) + "/exe", error);
        std::string name = error ? std::string() : exe.filename().string();
        // A program whose file was replaced while it runs keeps its old name.
        const std::string deleted = " (deleted)";
        if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
            name.resize(name.size() - deleted.size());
        names.push_back(name.empty() ? process.name : name);
    }
    return names;
}

std::string hostProcessName(std::string_view hostWord) {
    if (hostWord == "Max") return "3dsmax.exe";
    if (hostWord == "Blender") return "blender.exe";
    return {};
}

bool processNameMatches(std::string_view executableName, std::string_view processName) {
    return !processName.empty() && lowerWithoutExe(executableName) == lowerWithoutExe(processName);
}

bool hostRunningIn(std::string_view hostWord, const std::optional<std::vector<std::string>>& names, bool whenUnknown) {
    std::string process = hostProcessName(hostWord);
    if (process.empty()) return false;
    if (!names) return whenUnknown;
    for (const std::string& name : *names)
        if (processNameMatches(name, process)) return true;
    return false;
}

}  // namespace host_integrations
