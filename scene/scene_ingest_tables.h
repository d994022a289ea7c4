#pragma once
// The ingest stream's scene tables as other subsystems read them: the models in stream
// order with views into the server's mesh store, and the placed instances.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace scene_ingest {

// The bytes every model view points into. Holding a reference keeps the views valid.
struct MeshStore {
    std::vector<unsigned char> bytes;
};

struct StreamModel {
    std::uint32_t id = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t faceCount = 0;
    std::span<const unsigned char> faceRecords;  // 16 bytes per face
    std::span<const unsigned char> positions;    // 12 bytes per vertex
    std::span<const unsigned char> indices;      // 12 bytes per face
    std::span<const unsigned char> colours;      // 4 bytes per face
    std::span<const unsigned char> normals;      // 12 bytes per face
    std::string label;
};

struct SceneTables {
    std::vector<StreamModel> models;
    std::uint32_t instances = 0;  // instances placed so far
    std::uint32_t tree = 0;       // the COMPLETE record's "tree", 0 when absent
    bool hasModels = false;
    std::uint64_t totalFaces = 0;
};

struct PlacedInstance {
    std::uint32_t modelId = 0;
    std::array<float, 12> transform{};
    std::uint32_t extra = 0;
};

// The part of the ingest server that readers of its tables use: its store and its
// placed instances, both taken under the server's lock.
class Server {
public:
    std::shared_ptr<const MeshStore> sharedStore() const;
    std::vector<PlacedInstance> placedInstances(std::size_t first, std::size_t maximum) const;

    void setStore(std::shared_ptr<const MeshStore> store);
    void placeInstance(const PlacedInstance& instance);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const MeshStore> store_;
    std::vector<PlacedInstance> placed_;
};

}  // namespace scene_ingest
