#pragma once
// Material issues: what the scene's preparation could not translate faithfully (read from
// "material-issues.json" in the prepared scene folder) and the studio's own (scene-load
// warnings, textures the texture service failed to load). The record, the file's reader, the
// five kinds and the one-line text the log, the dialog and the duplicate checks share.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace materials {

struct MaterialIssue {
    std::string material, severity, stage, slot, map, reason, fallback;
    std::uint32_t objectCount = 0;
    std::vector<std::string> objectNames;
    std::string banner;

    friend bool operator==(const MaterialIssue&, const MaterialIssue&) = default;
};

struct MaterialIssuesFile {
    std::string host;
    std::vector<MaterialIssue> issues;
    bool ok = false;
};

inline constexpr std::uintmax_t kMaterialIssuesFileLimit = 16u * 1024u * 1024u;

enum class MaterialIssueKind { material, map, scene, unsupported, converted };

// Never throw: a missing, oversized, unreadable, malformed or wrongly tagged file is not ok.
MaterialIssuesFile readMaterialIssuesFile(const std::filesystem::path& path);
MaterialIssuesFile parseMaterialIssues(std::string_view text);

MaterialIssue sceneWarningIssue(std::string_view warning);
MaterialIssue textureServiceIssue(const std::filesystem::path& texture, std::string_view message);

MaterialIssueKind materialIssueKind(const MaterialIssue& issue);
std::size_t countMaterialFallbackIssues(const std::vector<MaterialIssue>& issues);
std::size_t countConvertedIssues(const std::vector<MaterialIssue>& issues);
std::size_t countSceneIssues(const std::vector<MaterialIssue>& issues);
std::size_t countUnsupportedIssues(const std::vector<MaterialIssue>& issues);
std::size_t countMapIssues(const std::vector<MaterialIssue>& issues);

// The shown text of a fallback word ("grey" -> "fallback: neutral gray"; unknown words as they are).
std::string fallbackText(std::string_view fallback);
std::string issueLineText(const MaterialIssue& issue);

}  // namespace materials
