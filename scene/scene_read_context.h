#pragma once
// The per-thread note of which scene file is being read and what for, the exact-size
// readers that fail through one error builder, and the scene error that names the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

struct SceneReadContext {
    std::filesystem::path path;
    const char* what = nullptr;
};

// Sets this thread's context; returns the previous one for the caller to put back.
SceneReadContext setSceneReadContext(std::filesystem::path path, const char* what);
// Puts a saved context back.
void restoreSceneReadContext(SceneReadContext saved);
// This thread's current context.
const SceneReadContext& currentSceneReadContext();

// Sets the context for one scope and puts the previous one back however the scope ends.
class SceneReadScope {
public:
    SceneReadScope(std::filesystem::path path, const char* what)
        : saved_(setSceneReadContext(std::move(path), what)) {}
    ~SceneReadScope() { restoreSceneReadContext(std::move(saved_)); }
    SceneReadScope(const SceneReadScope&) = delete;
    SceneReadScope& operator=(const SceneReadScope&) = delete;

private:
    SceneReadContext saved_;
};

// "Incomplete scene file" / "Cannot open scene file" with the context's path and phrase.
[[noreturn]] void throwSceneFileError(const std::ifstream& stream);

void readSceneBytes(std::ifstream& in, void* destination, std::uint64_t count);
void readSceneWords(std::ifstream& in, void* destination, std::uint64_t count);
void readSceneVectors(std::ifstream& in, void* destination, std::uint64_t count);
void readSceneRecords(std::ifstream& in, void* destination, std::uint64_t count);

// A check failure of the file being read: the message, a blank and the file name in parentheses.
std::runtime_error sceneError(const std::string& message);

// Opens a scene file for raw reading; the stream reports nothing until its first read.
// Anything but a regular file (a FIFO, a device, a folder) gives a closed stream without
// blocking, which the first read reports as "Cannot open scene file".
std::ifstream openSceneFile(const std::filesystem::path& path);

// Bytes from the stream's position to the end of its file (0 for a closed stream).
std::uint64_t remainingSceneBytes(std::ifstream& in);
// Raises the scene-file error unless at least `bytes` remain, so that nothing is sized
// from a count the file cannot hold.
void requireSceneBytes(std::ifstream& in, std::uint64_t bytes);
// True when the stream sits at the end of its file.
bool atSceneFileEnd(std::ifstream& in);
