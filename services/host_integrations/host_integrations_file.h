#pragma once
// The installer's record of where it put the host integrations (`host-integrations.json` in
// the install root), the rule that finds that install root, and the discovery of host profile
// folders the record does not cover yet.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host_integrations {

// The files and folders of the install root that host integration work relies on.
inline constexpr const char* kIntegrationsFileName = "host-integrations.json";
inline constexpr const char* kInstallerScriptName = "Install-HostIntegrations.sh";
inline constexpr const char* kIntegrationsFolderName = "integrations";

struct HostIntegrations {
    std::vector<std::string> knownProfiles;   // normalised; maxProfiles first, then blenderAddon
    std::vector<std::string> installedFiles;  // normalised `path` of every `files` entry
    bool hasDeferredHosts = false;            // deferredHosts holds at least one string
};

struct HostProfileScan {
    std::vector<std::string> newBlenderProfiles;  // full paths as listed, sorted
    std::vector<std::string> newMaxProfiles;      // full paths as listed, sorted
};

// The install root (the parent of the program's folder) when it holds the installer script
// and `host-integrations.json` as regular files and an `integrations` folder; else none.
std::optional<std::filesystem::path> locateHostIntegrations(const std::filesystem::path& programPath);

// The record in the raw bytes of `host-integrations.json`; none unless they hold one JSON object.
std::optional<HostIntegrations> parseHostIntegrations(std::string_view bytes);

// ASCII letters lower-cased, then trailing '/' and '\' removed while longer than 3 bytes.
std::string normalizeProfilePath(std::string_view path);

// Listed as a profile, or some installed file lies beneath it.
bool isKnownProfile(const HostIntegrations& integrations, std::string_view profilePath);

// Orders paths element by element, comparing UTF-16 units, with '/' and '\' as one separator.
bool profilePathLess(std::string_view a, std::string_view b);

// The Blender (3.6 and later) and 3ds Max (2021 to 2027) profile folders under the two roots
// that the record does not cover. An empty root skips that host; a folder that cannot be
// listed gives nothing; an error while stepping through a listing throws
// std::filesystem::filesystem_error.
HostProfileScan scanHostProfiles(const HostIntegrations& integrations, const std::filesystem::path& blenderRoot,
                                 const std::filesystem::path& maxRoot);

}  // namespace host_integrations
