#pragma once
// The ingest server's private parts, shared by the files of live/ingest/*.cpp (and
// by the tests and fuzz targets that drive its record path without a pipe).

#include "live/ingest/scene_ingest.h"
#include "live/ingest/segments.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace scene_ingest {

constexpr std::uint32_t kMaxBody = 4194304;
constexpr std::uint32_t kMaxBlob = 16777216;
constexpr std::size_t kReadBuffer = 1048576;
constexpr std::size_t kMaxPendingOutput = 16u << 20;   // replies a producer leaves unread
constexpr std::uint64_t kMaxHeldInstances = 4194304;   // instances held ahead of gaps

struct StreamRecord {
    std::uint32_t magic = 0;
    std::uint16_t kind = 0;
    std::uint16_t flags = 0;
    std::uint32_t bodyBytes = 0;
    std::uint32_t blobBytes = 0;
    std::uint64_t sequence = 0;
    const unsigned char* body = nullptr;
    const unsigned char* blob = nullptr;
};

struct StreamRecordParser {
    std::vector<unsigned char> buffer;
    std::size_t consumed = 0;
    std::uint64_t lastSequence = 0;
    bool beginFirst = true;
    bool damaged = false;
    std::string errorText;
};

// 0: a record, 1: more bytes needed, 2: the stream is damaged.
int parseStreamRecord(StreamRecordParser& parser, StreamRecord& record);

struct IngestConnection {
    explicit IngestConnection(std::uint32_t i) : index(i) {}
    std::uint32_t index;
    int fd = -1;
    bool connected = false;
    bool broken = false;
    std::atomic<bool> ended{false};
    std::atomic<bool> accepted{false};
    std::vector<unsigned char> readBuffer;
    std::string pending;      // guarded by the I/O lock
    bool overflowed = false;  // guarded by the I/O lock
    std::string writeBuffer;  // pipe thread only
    std::size_t written = 0;
    std::uint64_t outSequence = 0;  // guarded by the I/O lock
    StreamRecordParser parser;
    std::map<std::uint32_t, std::unique_ptr<scene_stream::SegmentFile>> segments;
    float unitsToMeters = 1.0f;
    // What the status report shows; written by the pipe thread under the state lock.
    std::string producer;
    std::string error;
    std::uint64_t records = 0;
    std::uint64_t segmentBytes = 0;
    std::uint64_t acks = 0;
    std::map<std::string, std::uint64_t> kinds;
};

struct ModelRecord {
    std::string id;
    bool received = false;
    bool built = false;
    bool block = false;
    bool ready = false;
    std::uint32_t vertices = 0;
    std::uint32_t faces = 0;
    std::uint32_t visibleInstances = 0;
    std::uint32_t instances = 0;
    std::uint32_t builtVertices = 0;
    std::uint32_t builtFaces = 0;
    unsigned char* block_ = nullptr;
};

struct OwnerEntry {
    std::string geometry;
    IngestInstance record;
    bool displaced = false;
};

struct PlacementBatch {
    bool owners = true;
    bool replace = false;
    std::uint64_t first = 0;
    std::vector<OwnerEntry> ownerList;
    std::vector<std::string> models;
    std::vector<IngestInstance> records;
    std::size_t size() const { return owners ? ownerList.size() : records.size(); }
};

struct MeshBuildJob {
    std::uint32_t model = 0;
    std::string id;
    scene_stream::EntryView entry;
    float unitsToMeters = 1.0f;
    bool block = false;
    bool proxy = false;
    float proxyScale = 1.0f;
    std::uint32_t labelColour = 0;
    std::shared_ptr<scene_blocks::Store> store;
    scene_blocks::BuiltMesh built;  // the block reserved when the entry was read, if any
    bool normalFallback = false;
};

// A block reserved for a MESH entry before its data is read; handed back to the store unless
// the entry's build job takes it.
struct ReservedBlock {
    ReservedBlock() = default;
    ReservedBlock(std::shared_ptr<scene_blocks::Store> s, scene_blocks::BuiltMesh b) : store(std::move(s)), built(b) {}
    ReservedBlock(ReservedBlock&& other) noexcept : store(std::move(other.store)), built(std::exchange(other.built, {})) {}
    ReservedBlock& operator=(ReservedBlock&&) = delete;
    ~ReservedBlock() {
        if (store && built.block != nullptr) store->giveBack(built);
    }
    // The block for a build job that writes into `to`; none when it is another store.
    scene_blocks::BuiltMesh take(const std::shared_ptr<scene_blocks::Store>& to) {
        return to == store ? std::exchange(built, {}) : scene_blocks::BuiltMesh{};
    }

    std::shared_ptr<scene_blocks::Store> store;
    scene_blocks::BuiltMesh built;
};

// A MESH element whose fields and entry table were read, waiting for the entry's data.
struct PendingMesh {
    std::string geometry;
    std::uint32_t vertices = 0, faces = 0;
    bool block = false, proxy = false;
    float scale = 1.0f;
    std::uint32_t labelColour = 0;
};

struct TablesDescription {
    bool present = false;
    bool adopted = false;
    std::string folder;
    std::uint32_t revision = 0, layers = 0, magic = 0, textureSize = 0, fifth = 0;
};

// The Direct mode of a process: HALCYTE_LIVE_DIRECT read once.
int directMode();

class Server final : public Ingest {
public:
    explicit Server(IngestOptions options);
    ~Server() override;

    IngestProgress progress() const override;
    IngestSceneView sceneView() const override;
    std::shared_ptr<scene_blocks::Store> store() const override;
    std::vector<IngestMesh> takeReadyMeshes(std::uint64_t maximum, std::uint64_t budget) override;
    std::vector<IngestInstance> instances(std::uint32_t first, std::uint32_t maximum) const override;
    std::vector<ReplacedInstance> takeReplacedInstances() override;
    WholeScene wholeScene() const override;
    bool adoptFaceTable(const unsigned char* table, std::uint64_t faces, std::string& error) override;
    IngestTables tables() const override;
    bool adoptPlanFaces(std::string& error) override;
    std::string view() const override;
    bool readyToShow(std::uint64_t shownGeneration, Clock::time_point lastPicture) const override;
    void firstFrameShown() override;
    void fail(const std::string& step, const std::string& reason) override;
    void retire() override;
    std::string statusJson() const override;

    // Transport (transport.cpp, pipe.cpp).
    bool openPipe(std::string& pipe, std::string& error);
    void shutdown();
    void runPipeThread();
    // Connections without a pipe, for the record path alone (tests, fuzzing).
    IngestConnection& addDetachedConnection();
    void feedStreamBytes(IngestConnection& c, const unsigned char* bytes, std::size_t count);
    void dispatchStreamRecord(IngestConnection& c, const StreamRecord& record);
    void rejectStreamRecord(IngestConnection& c, const StreamRecord& record, const std::string& reason);
    void writeIngestAck(IngestConnection& c, std::uint64_t sequence, bool ok, const std::string& reason);
    void sendIngestReply(IngestConnection& c, std::uint16_t kind, const std::string& body);
    void broadcastIngestReply(std::uint16_t kind, const std::string& body);
    void endIngestConnection(IngestConnection& c, const std::string& text);
    void wake();
    void checkStreamComplete(bool atEnd);
    void startWorkers();
    void createStore();

    // Record handlers (records.cpp, complete.cpp).
    void handleBeginRecord(IngestConnection& c, const nlohmann::json& body);
    void handleSegmentRecord(IngestConnection& c, const nlohmann::json& body);
    void handleMeshRecord(IngestConnection& c, const nlohmann::json& body);
    PendingMesh prepareMesh(IngestConnection& c, const nlohmann::json& element, scene_stream::EntryDataRead& read);
    void reserveMeshBlocks(const std::vector<PendingMesh>& pending, std::vector<scene_stream::EntryDataRead>& reads,
                           std::vector<ReservedBlock>& blocks);
    static void checkMeshEntry(const PendingMesh& mesh, const scene_stream::EntryDataRead& read);
    void queueMeshes(IngestConnection& c, std::vector<PendingMesh>& pending, std::vector<ReservedBlock>& blocks,
                     std::vector<scene_stream::EntryDataRead>& reads);
    void handleOwnersRecord(IngestConnection& c, const nlohmann::json& body);
    void handleInstancesRecord(IngestConnection& c, const nlohmann::json& body);
    void handleTablesRecord(const nlohmann::json& body);
    void handlePlanRecord(IngestConnection& c, const nlohmann::json& body);
    void handleCompleteRecord(IngestConnection& c, const nlohmann::json& body);

    // Placements (placements.cpp); the caller holds the state lock.
    void applyPlacementBatch(PlacementBatch batch, const char* name);
    void appendPlacements(PlacementBatch& batch);
    void replacePlacements(PlacementBatch batch);
    void retryHeldReplacements();
    std::uint32_t geometryIndex(const std::string& id);

    // Mesh builds (build.cpp).
    static ReservedBlock reserveMeshBlock(const std::shared_ptr<scene_blocks::Store>& store,
                                          const scene_stream::EntryLayout& layout, std::uint32_t vertices,
                                          std::uint32_t faces, bool block);
    void meshBuildWorker();
    void logMeshesLineLocked();

    std::string ingestStatusJsonLocked() const;
    WholeScene wholeSceneLocked() const;
    IngestMesh meshOf(std::uint32_t model) const;
    void markChangedLocked();

    // The process's Direct mode, taken when the server is made (tests set their own).
    int directMode_ = directMode();

    // Transport members.
    IngestOptions options_;
    std::string pipeName_;
    int listener_ = -1;
    std::uint32_t acceptedCount_ = 0;
    std::vector<std::unique_ptr<IngestConnection>> connections_;
    int stopFd_ = -1;
    int wakeFd_ = -1;
    std::thread pipeThread_;
    std::vector<std::thread> workers_;
    std::uint32_t workerCount_ = 0;
    mutable std::mutex ioMutex_;
    mutable std::mutex stateMutex_;
    Clock::time_point openedAt_ = Clock::now();

    // Mesh build queue.
    std::mutex workMutex_;
    std::condition_variable workReady_;
    std::deque<MeshBuildJob> buildQueue_;
    bool stopWorkers_ = false;

    // Shared state, under the state lock.
    std::shared_ptr<scene_blocks::Store> store_;
    std::vector<ModelRecord> models_;
    std::unordered_map<std::string, std::uint32_t> modelIndex_;
    std::deque<std::uint32_t> readyQueue_;
    std::vector<IngestInstance> placed_;
    std::set<std::uint32_t> usedModels_;
    std::map<std::uint64_t, PlacementBatch> heldRecords_;
    std::vector<PlacementBatch> heldReplaces_;
    std::uint64_t heldInstances_ = 0;
    std::vector<std::uint32_t> replacedInstances_;
    std::uint32_t replacedCount_ = 0;
    std::uint64_t generation_ = 0;
    Clock::time_point changedAt_{};
    std::uint32_t meshesAnnounced_ = 0;
    std::uint32_t buildsInFlight_ = 0;
    std::uint32_t meshesBuilt_ = 0;
    std::uint64_t facesBuilt_ = 0;
    std::uint32_t normalFallbacks_ = 0;
    std::uint32_t showable_ = 0;
    bool begun_ = false;
    Clock::time_point begunAt_{};
    std::uint32_t hintMeshes_ = 0;
    std::uint64_t hintVertices_ = 0;
    std::uint64_t hintFaces_ = 0;
    std::uint64_t hintInstances_ = 0;
    std::uint32_t expectedInstances_ = 0;
    std::string viewText_;
    TablesDescription tables_;
    std::map<std::string, scene_stream::EntryView> planMap_;
    std::string completeText_;
    std::uint32_t completeInstances_ = 0;
    std::uint32_t tree_ = 0;
    std::uint32_t completeConnection_ = 0;
    bool concluded_ = false;
    bool whole_ = false;
    bool committed_ = false;
    bool failed_ = false;
    std::string failure_;
    bool retired_ = false;
    bool firstFrameSent_ = false;
    bool meshesLogged_ = false;
    std::string statusText_;
};

// Body readers with the record texts.
std::string readStringField(const nlohmann::json& body, const char* name, bool required);
double readNumberField(const nlohmann::json& body, const char* name);
std::uint64_t readWholeField(const nlohmann::json& body, const char* name, double maximum);
bool readBoolField(const nlohmann::json& body, const char* name, bool fallback);

// Mesh build pieces (build.cpp, normals.cpp).
std::uint32_t keywordColour(std::string_view text);
// The arrays of a mesh entry that its build copies unchanged, aimed at their places in `built`.
std::vector<scene_stream::ArrayTarget> meshBlockTargets(const scene_blocks::BuiltMesh& built, bool block);
scene_blocks::BuiltMesh checkSegmentMesh(MeshBuildJob& job);
int packFaceNormals(const float* positions, std::uint64_t vertexCount, const std::uint32_t* faces,
                    std::uint64_t first, std::uint64_t end, const float* normals, std::uint64_t normalCount,
                    const std::uint32_t* normalIndices, std::uint32_t* out);
int encodeCornerNormals(std::uint64_t faceCount, const float* positions, std::uint64_t vertexCount,
                        const std::uint32_t* faces, const float* normals, std::uint64_t normalCount,
                        const std::uint32_t* normalIndices, std::uint32_t* out);

}  // namespace scene_ingest
