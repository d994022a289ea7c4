/*
 * Produces the face table of a streamed scene and the asset that is loaded with it, by one of two
 * routes. The refine route compares the session folder with the stream, then reads the records
 * from materials.bin; the materials route gathers them from the stream's own meshes. Either way
 * the ingest server adopts the face records before the `Asset` is constructed, and the table
 * follows the order of `scene.meshes`, so a different model order would give faces the wrong
 * records. Apart from the early allocation, which answers an empty table, failures are thrown to
 * the caller.
 */
#include "studio/direct/face_table.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "live/json_integers.h"
#include "scene/asset.h"
#include "scene/scene_read_context.h"

namespace {

using Clock = std::chrono::steady_clock;

// The largest single read of the face table: 64 MiB, or 4,194,304 faces of 16 bytes.
constexpr std::uint64_t kReadChunk = 64ull << 20;

long long msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// The count as an exact unsigned 64-bit integer; none for a negative, fractional, huge or
// non-numeric value.
bool exactCount(const nlohmann::json& value, std::uint64_t& out) {
    // Tested before the signed case because the library's `is_number_integer` is also true for
    // unsigned values, and a count above the signed 64-bit maximum would not survive the
    // conversion there.
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        return true;
    }
    if (value.is_number_integer()) {
        const std::int64_t v = value.get<std::int64_t>();
        if (v < 0) return false;
        out = static_cast<std::uint64_t>(v);
        return true;
    }
    // Doubles: whole and below 2^53, where every value is exact.
    if (!value.is_number_float() || !json_integers::wholeIn(value.get<double>(), 0, 9007199254740992.0)) return false;
    // A count written as 12.0 arrives here and becomes 12; 12.5 was turned away above.
    out = static_cast<std::uint64_t>(value.get<double>());
    return true;
}

}  // namespace

std::vector<std::uint32_t> allocateDirectFaceTable(std::uint64_t faces) {
    const Clock::time_point t0 = Clock::now();
    std::vector<std::uint32_t> table;
    try {
        // Dividing the limit avoids an overflow in the multiplication: 2^62 + 1 faces times 4
        // would wrap to 4 words and pass for a tiny table. Such a count takes the same path as a
        // failed allocation.
        if (faces > table.max_size() / 4) throw std::bad_alloc();
        // Writes the zeros now, so the later `resize` in `buildDirectMaterialsAsset` has nothing
        // to do when the face count is the same.
        table.assign(static_cast<std::size_t>(faces) * 4, 0u);
    } catch (const std::bad_alloc&) {
        table = {};
    } catch (const std::length_error&) {
        table = {};
    }
    log_stream::writeLine("DIRECT FACE TABLE allocated faces=" + std::to_string(faces) +
                          " ms=" + std::to_string(msSince(t0)));
    return table;
}

// Compares the counts first, then the names position by position, so the same models in another
// order are refused too. Malformed JSON leaves as the parser's own exception.
void checkSessionOwners(const std::filesystem::path& folder, const scene_ingest::WholeScene& scene) {
    // Only a regular file is read, and its open never waits (a FIFO would stop the UI).
    std::ifstream in = openSceneFile(folder / "scene.owners.json");
    if (!in.is_open()) throw std::runtime_error("the session has no scene.owners.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json owners = nlohmann::json::parse(text);
    // Must come before the lookups below, since `value()` with a default throws on anything but an
    // object.
    if (!owners.is_object()) throw std::runtime_error("scene.owners.json is not a JSON object");
    // A missing model list counts as empty and so matches only a scene without meshes. A missing
    // instance count becomes null, which is not an exact count and is refused.
    const nlohmann::json models = owners.value("geometry_models", nlohmann::json::array());
    const nlohmann::json count = owners.value("instance_count", nlohmann::json());
    std::uint64_t instances = 0;
    const bool countExact = exactCount(count, instances);
    const std::size_t modelCount = models.is_array() ? models.size() : 0;
    if (!models.is_array() || modelCount != scene.meshes.size() || !countExact || instances != scene.instances) {
        // A count that is not exact is shown as its raw JSON, such as -1 or null, so the message
        // tells what the file holds.
        const std::string k = countExact ? std::to_string(instances) : count.dump();
        throw std::runtime_error("the session has " + std::to_string(modelCount) + " models / " + k +
                                 " instances, the stream " + std::to_string(scene.meshes.size()) + " / " +
                                 std::to_string(scene.instances));
    }
    for (std::size_t i = 0; i < modelCount; ++i) {
        // An entry that is not a string is compared by its JSON text: the number 7 is read as the
        // name "7".
        const std::string name = models[i].is_string() ? models[i].get<std::string>() : models[i].dump();
        if (name != scene.meshes[i].geometryId)
            throw std::runtime_error("model " + std::to_string(i) + " of the session is " + name + ", of the stream " +
                                     scene.meshes[i].geometryId);
    }
}

std::unique_ptr<Asset> buildDirectRefineAsset(const std::filesystem::path& folder, const scene_ingest::WholeScene& scene,
                                              scene_ingest::Ingest& server) {
    const Clock::time_point t0 = Clock::now();
    checkSessionOwners(folder, scene);
    const long long ownersMs = msSince(t0);
    const Clock::time_point t1 = Clock::now();
    std::ifstream in = openSceneFile(folder / "materials.bin");
    if (!in.is_open()) throw std::runtime_error("materials.bin cannot be opened");
    // The four words before the face records are used below as the material magic, the face count,
    // the texture size and the layer count, in that order.
    std::uint32_t head[4] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head))
        throw std::runtime_error("materials.bin is shorter than its face table");
    // Checked before the table is allocated and read, so the scene's own count can size both.
    if (head[1] != scene.faces)
        throw std::runtime_error("materials.bin has " + std::to_string(head[1]) + " faces, the stream's scene " +
                                 std::to_string(scene.faces));
    std::vector<std::uint32_t> table(static_cast<std::size_t>(scene.faces) * 4);
    char* at = reinterpret_cast<char*>(table.data());
    // Reads in pieces until nothing is left. For 10,000,000 faces the 160,000,000 bytes come as
    // two chunks of 67,108,864 and one of 25,782,272; a scene without faces skips the loop.
    for (std::uint64_t left = scene.faces * 16; left > 0;) {
        const std::uint64_t chunk = std::min(left, kReadChunk);
        if (!in.read(at, static_cast<std::streamsize>(chunk)) || in.gcount() == 0)
            throw std::runtime_error("materials.bin is shorter than its face table");
        at += chunk;
        left -= chunk;
    }
    std::string error;
    // The server gets the records after the whole table has been read, so a short file never hands
    // it a partial one.
    if (!server.adoptFaceTable(reinterpret_cast<const unsigned char*>(table.data()), scene.faces, error))
        throw std::runtime_error(error);
    const long long faceTableMs = msSince(t1);
    const Clock::time_point t2 = Clock::now();
    Asset::StreamTables tables;
    tables.materialMagic = head[0];
    tables.textureSize = head[2];
    tables.layerCount = head[3];
    tables.faceCount = scene.faces;
    // Points into the local `table`, so the address is valid only until this function returns.
    tables.faceRecords = table.data();
    tables.instanceCount = scene.instances;
    tables.movingInstance = scene.tree;
    auto asset = std::make_unique<Asset>(folder, &tables);
    log_stream::writeLine("DIRECT REFINE tables owners_ms=" + std::to_string(ownersMs) +
                          " face_table_ms=" + std::to_string(faceTableMs) + " faces=" + std::to_string(scene.faces) +
                          " layers=" + std::to_string(head[3]) + " tables_ms=" + std::to_string(msSince(t2)));
    return asset;
}

std::unique_ptr<Asset> buildDirectMaterialsAsset(const scene_ingest::IngestTables& tables,
                                                 const scene_ingest::WholeScene& scene, scene_ingest::Ingest& server,
                                                 std::vector<std::uint32_t>& faceTable) {
    const Clock::time_point t0 = Clock::now();
    std::string error;
    // Comes before the copy loop, which reads the records through the scene's meshes; a refusal
    // here leaves `faceTable` untouched.
    if (!server.adoptPlanFaces(error)) throw std::runtime_error(error);
    const long long planMs = msSince(t0);
    const Clock::time_point t1 = Clock::now();
    // Leaves a prepared table of the right size as it is and allocates an empty one. Unlike the
    // early allocation, a failure here is thrown.
    faceTable.resize(static_cast<std::size_t>(scene.faces) * 4, 0u);
    const long long allocMs = msSince(t1);
    const Clock::time_point t2 = Clock::now();
    unsigned char* at = reinterpret_cast<unsigned char*>(faceTable.data());
    for (const scene_ingest::WholeSceneMesh& m : scene.meshes) {
        const std::size_t bytes = 16ull * m.faceCount;
        // A mesh without records keeps the zeros of its range, but `at` still moves past it so
        // that the next mesh lands at its own offset. With meshes of 10, 5 and 20 faces and no
        // records for the second, the third still starts at byte 240.
        if (m.faceRecords) std::copy(m.faceRecords, m.faceRecords + bytes, at);
        at += bytes;
    }
    const long long copyMs = msSince(t2);
    const Clock::time_point t3 = Clock::now();
    Asset::StreamTables streamTables;
    streamTables.materialMagic = tables.magic;
    streamTables.textureSize = tables.textureSize;
    streamTables.layerCount = tables.layers;
    streamTables.faceCount = scene.faces;
    streamTables.faceRecords = faceTable.data();
    streamTables.instanceCount = scene.instances;
    streamTables.movingInstance = scene.tree;
    streamTables.faceRecordStorage = &faceTable;
    auto asset = std::make_unique<Asset>(std::filesystem::path(tables.folder), &streamTables);
    // The difference of the two elapsed times is the span from `t0` to `t3`, so `faces_ms` covers
    // plan, allocation and copy. Times are cut to whole milliseconds, so the parts need not add up
    // to it exactly.
    log_stream::writeLine("DIRECT MATERIALS tables faces_ms=" + std::to_string(msSince(t0) - msSince(t3)) +
                          " (plan_ms=" + std::to_string(planMs) + " alloc_ms=" + std::to_string(allocMs) +
                          " copy_ms=" + std::to_string(copyMs) + ") faces=" + std::to_string(scene.faces) +
                          " layers=" + std::to_string(tables.layers) + " tables_ms=" + std::to_string(msSince(t3)));
    return asset;
}
