/*
 * Opens the ingest server for a stream, prepares the temporary folder its session starts from, and
 * passes the stream's size hints to the renderer. The server lives in one process-wide holder,
 * which admits a new stream after the previous one has ended. The host's view travels through a
 * file in that folder, its follow text through a static string.
 */
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "storage/pending_output.h"
#include "storage/process_temp_folder.h"
#include "studio/direct/stream.h"

namespace {

std::string& followText() {
    static std::string text;
    return text;
}

// Saturates instead of wrapping: 5,000,000,000 becomes 4,294,967,295, where a plain cast would
// give 705,032,704.
std::uint32_t clamp32(std::uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

// The host view the BEGIN view carries: its "camera" object, else the view itself when it
// names an azimuth; empty for anything else.
std::string hostViewText(const std::string& viewJson) {
    try {
        const nlohmann::json view = nlohmann::json::parse(viewJson);
        if (!view.is_object()) return {};
        // Stored before the camera is looked up, so the follow text is kept even when the view
        // names no camera and the result is empty.
        if (auto follow = view.find("follow"); follow != view.end() && follow->is_string())
            followText() = follow->get<std::string>();
        if (auto camera = view.find("camera"); camera != view.end() && camera->is_object()) return camera->dump();
        if (view.contains("azimuth")) return viewJson;
    } catch (const nlohmann::json::exception&) {
    }
    return {};
}

}  // namespace

DirectHolder& directHolder() {
    static DirectHolder holder;
    return holder;
}

const std::string& directFollowText() { return followText(); }

std::string openDirectStream(const std::string& streamId, std::uint32_t, std::string& error) {
    DirectHolder& holder = directHolder();
    if (holder.server) {
        const scene_ingest::IngestProgress p = holder.server->progress();
        // An existing server may be replaced once no session runs on it and its producers are
        // gone, it is retired or it has failed.
        if (holder.sessionRunning || (!p.producersGone && !p.retired && !p.failed)) {
            error = "a stream is already open in this Halcyte window";
            return {};
        }
    }
    // Destroys the old server before the new one starts; assignment alone would keep both alive
    // during the start.
    holder.server.reset();
    std::string pipe;
    holder.server = scene_ingest::startServer({streamId, 2, 0}, pipe, error);
    if (!holder.server) return {};
    return pipe;
}

std::filesystem::path prepareLiveDirectFolder(const std::string& viewJson) {
    const std::filesystem::path folder = storage::createProcessTempFolder() / "live-direct";
    std::filesystem::create_directories(folder);
    // Cleared first, so a view that is missing or cannot be parsed does not inherit the previous
    // stream's text.
    followText().clear();
    const std::string view = viewJson.empty() ? std::string() : hostViewText(viewJson);
    const std::filesystem::path hostView = folder / "host-view.json";
    std::error_code ignored;
    // An old file would give the new session the previous camera; `directSessionHostCamera` takes
    // a missing file as no host view.
    std::filesystem::remove(hostView, ignored);
    if (!view.empty()) {
        PendingOutput out(hostView, true);
        {
            // The inner block closes the file before the commit below.
            std::ofstream file(out.temporaryPath(), std::ios::binary | std::ios::trunc);
            file.write(view.data(), static_cast<std::streamsize>(view.size()));
            if (!file.flush()) throw std::runtime_error("The host view could not be written.");
        }
        out.commit();
    }
    return folder / "stream.pgr";
}

void beginDirectStream(Renderer& renderer, scene_ingest::Ingest& ingest) {
    const scene_ingest::IngestProgress p = ingest.progress();
    StreamHints hints;
    hints.vertices = p.hintVertices;
    hints.faces = p.hintFaces;
    hints.meshes = p.hintMeshes;
    hints.instances = clamp32(p.hintInstances);
    renderer.beginStream(hints);
    log_stream::writeLine("DIRECT STREAM begun hints meshes=" + std::to_string(hints.meshes) +
                          " faces=" + std::to_string(hints.faces) + " instances=" + std::to_string(hints.instances));
}
