#pragma once
// Writes the files a streamed scene's session folder lacks (scene.pgr with its key,
// materials.bin, normals.bin) on a background thread, with a process-wide registry so
// that readers can wait for a folder's writer and learn how it ended.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace session_writer {

struct ModelRow {
    std::uint32_t vertexCount = 0;
    std::uint32_t faceCount = 0;
    std::span<const unsigned char> positions;    // 12 bytes per vertex
    std::span<const unsigned char> indices;      // 12 bytes per face
    std::span<const unsigned char> colours;      // 4 bytes per face
    std::span<const unsigned char> faceRecords;  // 16 bytes per face
    std::span<const unsigned char> normals;      // 12 bytes per face
};

struct InstanceRow {
    std::uint32_t model = 0;
    std::array<float, 12> transform{};
};

struct MaterialHead {
    std::uint32_t magic = 0x324D4750u;  // "PGM2"
    std::uint32_t textureSize = 1024;
    std::uint32_t layers = 1;
};

struct Scene {
    std::vector<ModelRow> models;
    std::vector<InstanceRow> instances;
    std::uint32_t movingInstance = 0;
    MaterialHead head;
    std::shared_ptr<const void> store;  // keeps the views valid
};

struct Job {
    std::filesystem::path folder;
    std::shared_ptr<const Scene> scene;
};

struct WrittenFile {
    std::string name;
    std::uint64_t bytes = 0;
    std::string sha256;
    bool written = false;
};

struct WriteResult {
    std::vector<WrittenFile> files;
    std::int64_t ms = 0;
    std::string error;
};

class Background {
public:
    struct Entry {
        std::atomic<bool> done{false};
        WriteResult result;
        std::atomic<std::uint8_t> hurry{0};
        std::atomic<std::uint8_t> background{0};
    };

    // Registers a new entry and starts the detached writer thread; false when a writer for
    // the same folder still runs. When the thread cannot start, the entry is taken out of
    // the registry again and the system error propagates.
    bool start(const std::filesystem::path& folder, Job job);
    // The entry of a folder, if any.
    std::shared_ptr<Entry> find(const std::filesystem::path& folder) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

void sessionWriterThread(std::shared_ptr<Background::Entry> entry, Job job);
WriteResult runSessionWriter(const Job& job);
WriteResult writeSessionFiles(const std::filesystem::path& folder, const Scene& scene);

// The check a scene must pass before it is written: what the scene loader would refuse.
// Returns an empty text when the scene can be read back.
std::string checkWritableGeometry(const Scene& scene);

}  // namespace session_writer

// Starts the writer for a scene built from the stream: "not needed" (the folder has its
// files), "running" or "failed: " + the message. Never throws.
std::string startSessionWriter(const std::filesystem::path& folder, std::shared_ptr<session_writer::Scene> scene);

// Writes materials.window.json: {"state": …, "writer"/"reason": …, "unix_ms": …}. Never throws.
void writeSessionWriterState(const std::string& folder, const std::string& state, const std::string& writerText);
std::string quoteJsonText(const std::string& text);
void logSessionTiming(const std::string& step);
