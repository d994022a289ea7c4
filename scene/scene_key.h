#pragma once
// The scene key: the SHA-256 of scene.pgr as 64 lowercase hexadecimal digits, its key
// file "scene.pgr.sha256" bound to the file's size and last-write time, and the lookup.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace session_writer {

// Incremental SHA-256 (OpenSSL's libcrypto).
class Sha256 {
public:
    Sha256();  // throws "SHA-256 is not available"
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);  // throws "SHA-256 failed"
    std::string finishHex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace session_writer

// Writes "<scene file>.sha256" holding the key and the scene file's size and time.
void writeSceneKey(const std::filesystem::path& sceneFile, const std::string& key);

// The key of a scene file: from the process memo, a valid key file, or by hashing it.
std::string geometryCacheKey(const std::filesystem::path& sceneFile);
std::string hashGeometryCache(const std::filesystem::path& sceneFile);

// Runs geometryCacheKey on a detached thread; the future carries the key or the exception.
std::shared_future<std::string> startGeometryCacheKeyTask(const std::filesystem::path& sceneFile);
// Fills the memo for a scene file on a detached thread; the result is dropped.
void prefetchGeometryCacheKey(const std::filesystem::path& sceneFile);

// The file's last-write time as 100-nanosecond intervals since 1601-01-01 UTC.
std::uint64_t fileTimeOf(const struct stat& st);
