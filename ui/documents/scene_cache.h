#pragma once
// Where the converter writes a prepared scene: HALCYTE_SCENE_CACHE, else a folder beside a
// local, writable export with room (<stem>_Halcyte), else the per-user cache's "scenes"; the
// prepared record (prepared.json) that names the export a folder came from, and the
// process's memory of the exports prepared in this run.

#include <cstdint>
#include <filesystem>
#include <functional>

namespace documents {

std::filesystem::path sceneCacheRoot(const std::filesystem::path& scenePath, bool& keep);
std::filesystem::path sceneCacheFolderBeside(const std::filesystem::path& scenePath);
std::uint64_t freeDiskBytes(const std::filesystem::path& path);
// Network shares (//host, and NFS, SMB, AFS and FUSE mounts) are never written beside.
bool isNetworkFolder(const std::filesystem::path& folder);
// Tests replace the free-space and network answers; empty functions restore the system's.
void setSceneCacheProbes(std::function<std::uint64_t(const std::filesystem::path&)> freeBytes,
                         std::function<bool(const std::filesystem::path&)> network);

std::filesystem::path readPreparedSource(const std::filesystem::path& folder);
// The name of the folder the converter prepares `source` (an absolute, normal path) into
// under its cache root: "<stem>-<key>", the stem's runs of other characters than letters,
// digits, '_', '.' and '-' made one '_' (64 at most, "scene" when none is left), the key the
// first 16 hexadecimal digits of the SHA-256 of the path, its size and its modification time
// in nanoseconds, one per line. Empty when the file cannot be read or its stem is not ASCII
// (the converter's letters are Unicode's, so no name is guessed for those).
std::string preparedFolderName(const std::filesystem::path& source);
void rememberPreparedSource(const std::filesystem::path& prepared, const std::filesystem::path& sourcePath);
std::filesystem::path preparedSceneSource(const std::filesystem::path& path);

}  // namespace documents
