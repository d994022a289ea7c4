#pragma once
// The Direct stream's ingest server as the studio sees it: options to open one stream's
// pipe, the records the studio takes out of it, and the `Ingest` interface. The server
// itself is private to live/ingest/*.cpp.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace scene_blocks {
class Store;
}

namespace scene_ingest {

using Clock = std::chrono::steady_clock;

struct IngestOptions {
    std::string stream;            // the stream id: letters, digits and '-', 1 to 64 bytes
    std::uint32_t connections = 2;  // producers in the pipe's life, 1 to 4 (else 2)
    std::uint32_t workers = 0;      // mesh build threads; 0: hardware threads / 6, 2..4
};

struct IngestProgress {
    bool begun = false;
    bool committed = false;
    bool producersGone = false;
    bool failed = false;
    bool retired = false;
    std::string failure;
    std::uint64_t generation = 0;
    std::uint32_t instances = 0;
    std::uint32_t showable = 0;
    std::uint32_t meshesBuilt = 0;
    std::uint32_t buildsInFlight = 0;
    std::uint64_t facesBuilt = 0;
    std::uint32_t expectedInstances = 0;
    std::uint32_t hintMeshes = 0;
    std::uint64_t hintVertices = 0;
    std::uint64_t hintFaces = 0;
    std::uint64_t hintInstances = 0;
    Clock::time_point begunAt{};
    Clock::time_point changedAt{};
    std::string statusText;
    bool whole = false;
    std::uint32_t readyMeshes = 0;
    std::uint32_t replaced = 0;
};

// One built model; the pointers lie in the block store and stay valid while it lives.
struct IngestMesh {
    std::uint32_t model = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t faceCount = 0;
    const float* positions = nullptr;             // 3 per vertex
    const std::uint32_t* faces = nullptr;         // 3 vertex indices per face
    const std::uint32_t* faceLayers = nullptr;    // 1 per face
    const unsigned char* faceRecords = nullptr;   // 16 bytes per face
    const std::uint32_t* faceNormals = nullptr;   // 3 packed corner normals per face
    std::string geometryId;
};

struct WholeSceneMesh {
    std::uint32_t model = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t faceCount = 0;
    unsigned char* faceRecords = nullptr;
    const float* positions = nullptr;
    const std::uint32_t* faces = nullptr;
    const std::uint32_t* faceLayers = nullptr;
    const std::uint32_t* faceNormals = nullptr;
    std::string geometryId;
};

struct WholeScene {
    bool whole = false;
    std::vector<WholeSceneMesh> meshes;
    std::uint64_t faces = 0;
    std::uint32_t instances = 0;
    std::uint32_t tree = 0;
};

struct IngestInstance {
    std::uint32_t model = 0;
    std::array<float, 12> transform{};
    std::uint8_t shown = 0;
};

struct ReplacedInstance {
    std::uint32_t index = 0;
    IngestInstance instance;
};

struct SceneViewInstance {
    std::uint32_t mesh = 0;
    std::uint32_t instance = 0;
    std::array<float, 12> transform{};
};

struct IngestSceneView {
    std::shared_ptr<scene_blocks::Store> store;
    std::vector<IngestMesh> meshes;
    std::vector<SceneViewInstance> instances;
    std::uint64_t vertices = 0;
    std::uint64_t faces = 0;
    std::uint64_t generation = 0;
};

struct IngestTables {
    bool plansCover = false;
    std::string folder;
    std::uint32_t revision = 0;
    std::uint32_t layers = 0;
    std::uint32_t magic = 0;
    std::uint32_t textureSize = 0;
    std::uint32_t planModels = 0;
};

// What the studio calls on an open stream. Every operation takes the server's state lock.
class Ingest {
public:
    virtual ~Ingest() = default;
    virtual IngestProgress progress() const = 0;
    virtual IngestSceneView sceneView() const = 0;
    virtual std::shared_ptr<scene_blocks::Store> store() const = 0;
    virtual std::vector<IngestMesh> takeReadyMeshes(std::uint64_t maximum, std::uint64_t budget) = 0;
    virtual std::vector<IngestInstance> instances(std::uint32_t first, std::uint32_t maximum) const = 0;
    virtual std::vector<ReplacedInstance> takeReplacedInstances() = 0;
    virtual WholeScene wholeScene() const = 0;
    virtual bool adoptFaceTable(const unsigned char* table, std::uint64_t faces, std::string& error) = 0;
    virtual IngestTables tables() const = 0;
    virtual bool adoptPlanFaces(std::string& error) = 0;
    virtual std::string view() const = 0;
    virtual bool readyToShow(std::uint64_t shownGeneration, Clock::time_point lastPicture) const = 0;
    virtual void firstFrameShown() = 0;
    virtual void fail(const std::string& step, const std::string& reason) = 0;
    virtual void retire() = 0;
    virtual std::string statusJson() const = 0;
};

// A record refused by its handler, with one English sentence.
class Reject : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens the stream's pipe and starts its threads. Null with `error` set when the pipe
// cannot be opened; `pipe` is the socket path producers connect to.
std::unique_ptr<Ingest> startServer(const IngestOptions& options, std::string& pipe, std::string& error);

// The name of a record kind ("BEGIN", "ACK" …), or null for a kind without one.
const char* streamRecordKindName(std::uint32_t kind);

// The bytes as one quoted JSON string: control bytes as \u00xx, '"' and '\' escaped,
// every other byte unchanged.
std::string escapeJsonString(std::string_view bytes);

// The longest prefix of at most `bytes` bytes that ends on a UTF-8 character boundary.
std::string_view cutOnCharacter(std::string_view text, std::size_t bytes);

}  // namespace scene_ingest
