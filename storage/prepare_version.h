#pragma once
// The stage versions of a prepared scene folder ("prepare-version.json") and which stages
// of the folder are stale, following the dependencies between stages.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct PrepareVersion {
    // The stamp file is tiny; a larger one is not a stamp the preparation wrote.
    static constexpr std::uint64_t kStampFileCap = 1u << 20;

    bool stamped = false;
    bool noForeignStamp = true;  // false when a stamp of another format was read
    bool rgba8Dropped = false;
    std::map<std::string, std::uint32_t> stageVersions;
    std::map<std::string, std::uint32_t> productVersions;
    std::vector<std::string> staleStages;  // in stage-table order
    std::int64_t textureSize = 0;

    // Never throws for file problems: a missing, oversized or malformed stamp is not stamped.
    static PrepareVersion read(const std::filesystem::path& folder);
    // "materials v2 -> 3, textures v1 -> 1"; empty when nothing is stale.
    std::string describeChanges() const;
    // The stamp of a folder whose every stage and product has its current version: the text
    // a preparation of this version writes, with its texture size and whether it dropped the
    // uncompressed 8-bit images.
    static std::string currentStamp(std::int64_t textureSize, bool rgba8Dropped);
};
