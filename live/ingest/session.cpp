/*
 * Turns a whole ingest stream into the scene the session writer takes, pointing at the mesh bytes
 * where they lie. Meshes are listed first, because their row numbers then replace the model ids
 * that the instances carry. Anything incomplete or inconsistent is thrown, logged and returned as
 * a "failed: " text, before the writer is started.
 */
#include "live/ingest/session.h"

#include <unordered_map>

#include "app/process/log_stream.h"
#include "live/ingest/segments.h"

std::string startSessionWriter(const std::filesystem::path& folder, const scene_ingest::Ingest& ingest,
                               std::optional<session_writer::MaterialHead> head) {
    using namespace session_writer;
    try {
        auto scene = std::make_shared<Scene>();
        scene->store = ingest.store();  // keeps the block memory alive while the writer runs
        const scene_ingest::WholeScene whole = ingest.wholeScene();
        if (!whole.whole || !scene->store) throw std::runtime_error("the stream's scene is not whole");
        scene->movingInstance = whole.tree;
        // Model id to row in scene->models. The row is read before the push, so ids 7 and 4 get
        // rows 0 and 1, and an instance of model 4 is stored with 1.
        std::unordered_map<std::uint32_t, std::uint32_t> rowOfModel;
        for (const scene_ingest::WholeSceneMesh& m : whole.meshes) {
            rowOfModel.emplace(m.model, static_cast<std::uint32_t>(scene->models.size()));
            auto bytes = [](const void* p, std::uint64_t n) {
                return std::span<const unsigned char>(static_cast<const unsigned char*>(p), n);
            };
            // The ull factors keep the sizes in 64 bits: 400 million vertices need 4.8 billion
            // bytes, which would wrap in 32.
            scene->models.push_back({m.vertexCount, m.faceCount, bytes(m.positions, 12ull * m.vertexCount),
                                     bytes(m.faces, 12ull * m.faceCount), bytes(m.faceLayers, 4ull * m.faceCount),
                                     bytes(m.faceRecords, 16ull * m.faceCount), bytes(m.faceNormals, 12ull * m.faceCount)});
        }
        const std::vector<scene_ingest::IngestInstance> placed = ingest.instances(0, whole.instances);
        if (placed.size() < whole.instances)
            throw std::runtime_error("the ingest has " + std::to_string(placed.size()) + " of " +
                                     std::to_string(whole.instances) + " instances");
        for (std::size_t i = 0; i < placed.size(); ++i) {
            auto it = rowOfModel.find(placed[i].model);
            if (it == rowOfModel.end())
                throw std::runtime_error("instance " + std::to_string(i) + " names a model outside the scene");
            scene->instances.push_back({it->second, placed[i].transform});
        }
        if (head) scene->head = *head;
        // Picks the session_writer overload that takes the scene pointer, so this is not a
        // recursive call.
        return startSessionWriter(folder, std::move(scene));
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("SESSION WRITER not started: ") + log_stream::escapeValue(e.what()));
        return std::string("failed: ") + e.what();
    }
}
