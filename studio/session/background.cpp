/*
 * Lets the session wait for slow file work. Writers are looked up by folder in a shared registry,
 * and their done flag guards the result; scene reads run on a worker while the calling thread
 * pumps window messages.
 */
#include "studio/session/background.h"

#include <chrono>
#include <thread>

#include "app/process/log_stream.h"
#include "app/process/ui_worker.h"
#include "gpu/adapter_memory.h"
#include "scene/asset.h"
#include "scene/session_writer_registry.h"

bool isSessionWriterPending(const std::filesystem::path& folder) {
    const auto entry = sessionWriterRegistry().find(folder);
    return entry && !entry->done.load();
}

std::optional<session_writer::WriteResult> waitForSessionWriter(const std::filesystem::path& folder,
                                                                std::uint32_t timeoutMs) {
    const auto entry = sessionWriterRegistry().find(folder);
    if (!entry) return std::nullopt;
    // A timeout of 0 is a pure poll: the writer is not hurried, and the loop below ends at its
    // first check without sleeping.
    if (timeoutMs > 0) entry->hurry.store(1);
    const auto start = std::chrono::steady_clock::now();
    while (!entry->done.load() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeoutMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Checked again because the loop also ends on timeout; the result is read only once done is
    // set.
    if (!entry->done.load()) return std::nullopt;
    return entry->result;
}

std::unique_ptr<Asset> readAssetResponsive(wl::WindowHandle root, const StudioProject& project) {
    readJsonFileInBackground(project.scenePath.parent_path() / "material-audit.json");
    gpu::provideAdapterMemoryToSceneLoads();
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<Asset> asset;
    // The lambda captures locals by reference, so the pump must not return before the worker has
    // finished with them. If the read throws, the timing line below is not written.
    runWhilePumping(root, [&] { asset = std::make_unique<Asset>(project.scenePath); });
    log_stream::writeLine("ASSET READ responsive ms=" +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - t0).count()));
    return asset;
}
