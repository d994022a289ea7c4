/*
 * Runs a scene load as one fixed sequence that fills the Asset, with SceneLoadState carrying the
 * folder, stream tables and face checksum from step to step. Geometry is read from the scene file,
 * while a streamed scene takes its triangle count and moving instance from the caller's tables.
 * The material cache follows and settles preview mode, texture storage and the checksum. Rows,
 * reflections, BSDF records, surface maps, lights and environment come after it.
 */
#include "scene/asset.h"

#include "app/process/log_stream.h"
#include "scene/feature_switches.h"
#include "scene/instance_transform_rule.h"
#include "scene/material_cache.h"
#include "scene/material_extensions.h"
#include "scene/material_records.h"
#include "scene/material_rows.h"
#include "scene/parallel_scene_read.h"
#include "scene/reflection_tables.h"
#include "scene/scene_geometry_file.h"
#include "scene/scene_lights.h"
#include "scene/scene_load_state.h"
#include "scene/scene_read_context.h"

#include <system_error>

namespace {

// The error_code overload turns a failed lookup, such as a denied folder, into false instead of a
// filesystem exception.
bool fileExists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

// Leaves materialRecords as it is for a preview, for load model 1 or when the file is absent. A
// file of a newer version ends the load; any other standard exception is logged and the scene goes
// on without the records.
void readMaterialRecords(Asset& asset, const SceneLoadState& state) {
    if (asset.preview || readFeatureSwitches().loadModel == 1) return;
    const auto path = state.folder / "material-records.bin";
    if (!fileExists(path)) return;
    try {
        auto bytes = readMaterialRecordsFile(path);
        auto container = std::make_shared<const material_records::Container>(material_records::parse(
            bytes, static_cast<std::int32_t>(state.headLayerCount + 1), state.faceChecksum, true));
        log_stream::Line("MATERIAL RECORDS")
            .field("layers", container->layers.size())
            .field("bitmaps", container->bitmaps.size())
            .field("slots", container->slots.size())
            .field("programs", container->programs.size())
            .field("rfb1", container->rfb1Count)
            .write();
        asset.materialRecords = std::move(container);
    } catch (const material_records::NewerVersion& e) {
        SceneReadScope scope(path, "the material records");
        // Thrown from inside a handler, this passes the sibling handler below and leaves the
        // function, so it is not logged as ignored.
        throw sceneError(e.what());
    } catch (const std::exception& e) {
        log_stream::writeLine("MATERIAL RECORDS ignored (" + log_stream::escapeValue(e.what()) + ")");
        asset.materialRecords.reset();
    }
}

}  // namespace

void Asset::load(const std::filesystem::path& sceneFile, const StreamTables* tables) {
    auto mark = std::chrono::steady_clock::now();
    SceneLoadState state;
    state.folder = sceneFile.parent_path();
    state.tables = tables;

    // Geometry.
    std::uint64_t triangles = 0;
    if (tables) {
        movingInstance = tables->movingInstance;
        triangles = tables->faceCount;
        logAssetTiming(mark, "geometry");
    } else {
        readSceneGeometry(sceneFile, *this, mark);
        // Broken instances get mask 0 but keep their slots, so indices into instances stay the
        // same.
        skipUntraceableInstances(*this);
        triangles = faceColours.size();
    }

    // Material cache.
    std::filesystem::path materialsPath = state.folder / "materials.bin";
    state.materialsBinExists = fileExists(materialsPath);
    // The preview file counts only when materials.bin is absent, so the full cache wins when both
    // exist.
    if (!state.materialsBinExists && fileExists(state.folder / "materials.preview")) {
        preview = true;
        materialsPath = state.folder / "materials.preview";
    }
    std::ifstream materials;
    {
        SceneReadScope scope(materialsPath, "the material faces / texture layers");
        // A streamed scene with neither file hands readMaterialCache a stream that was never
        // opened.
        if (!(tables && !state.materialsBinExists && !preview)) materials = openSceneFile(materialsPath);
        readMaterialCache(*this, state, materials, triangles);
        folder = state.folder;

        // A preview goes through the record and texture steps with checksum 0 and gets its real
        // one after checkFaceAssignments.
        if (preview) state.faceChecksum = 0;
        else if (tables && !tables->faceRecords) state.faceChecksum = readOpticsFaceChecksum(folder);
        else if (!state.faceChecksumRead) state.faceChecksum = parallelCrc32(faceRecords.data(), 4 * faceRecords.size());

        if (!preview) bcCache = openBcTextureCache(folder, textureSize, textureLayerCount, state.faceChecksum);
        if (tables && !state.materialsBinExists) {
            bcOnly = true;
        } else if (!preview) {
            std::error_code ec;
            // A file of exactly header plus face records holds no texels: 1000 faces give 16 +
            // 16000 = 16016 bytes. The size query runs before ec is tested, so a failed query
            // yields false.
            bcOnly = std::filesystem::file_size(materialsPath, ec) == 16 + 16 * state.faceCount && !ec;
        }
        if (bcOnly) log_stream::writeLine("TEXTURE STORAGE BC-only (RGBA8 payloads dropped)");
        logAssetTiming(mark, "materials.bin");

        readMaterialRecords(*this, state);
        chooseTextureStorage(*this, state, materials);
        checkFaceAssignments(*this, state);
        if (preview) state.faceChecksum = parallelCrc32(faceRecords.data(), 4 * faceRecords.size());
    }
    materials.close();

    logAssetTiming(mark, "records");
    readMaterialRows(*this, state);
    logAssetTiming(mark, "payloads-a");

    uv2MeshStart.clear();
    uv2Words.clear();
    if (!preview && !tables) readSecondUvSet(*this, state);

    readReflectionBitmaps(*this, state);
    logAssetTiming(mark, "reflection-bitmaps");
    readReflectionMaps(*this, state);
    applyReflectionReferences(*this, state);
    logAssetTiming(mark, "reflection-maps");

    materialExtension.clear();
    readBsdfRecords(*this, state);
    logAssetTiming(mark, "bsdf");
    readComposites(*this, state);
    appendReflectionBitmapRecords(*this, state);
    noteUnusedReflectionMaps(*this, state);

    readSurfaceMaps(*this, state);
    logAssetTiming(mark, "composites");
    readTextureGraph(*this, state);

    readSceneLights(*this, state);
    readShadingNormals(*this, state);
    readEnvironment(*this, state);
    logAssetTiming(mark, "texgraph+");
    readCausticsModes(*this, state);

    if (tables) {
        // clear alone keeps the capacity; shrink_to_fit asks for the memory back. The checksum
        // over faceRecords above needs them still filled.
        faceRecords.clear();
        faceRecords.shrink_to_fit();
    }
    log_stream::writeLine("Meshes=" + std::to_string(meshes.size()) + " instances=" + std::to_string(instances.size()) +
                          " unique triangles=" + std::to_string(triangles));
    logAssetTiming(mark, "rest");
}
