// Kernel loading (through the warm-up service's results and the pipeline cache), the
// optional kernel families and the material-records twins.

#include <optional>
#include <iostream>

#include "app/process/log_stream.h"
#include "gpu/kernel_files.h"
#include "gpu/shader_warmup.h"
#include "renderer/renderer.h"

namespace {

// Kernels take two routes: a family of pass files is checked, queued and loaded into a FamilySlot,
// and a single loaded pipeline is mapped to its -hmr twin. The ensure calls for the families build
// file names from the frame's flags and go through ensureFamilyWaiting, which either blocks in
// loadKernel or, through ensureFamily, answers false until the warm-up has finished. loadKernel
// notes the path of each pipeline it returns, and ensureHmrTwin needs that note to name the twin.
// A slot keeps its outcome, loaded or missing, until its key changes.
PipelineRef takeFuture(const std::optional<gpu::PipelineFuture>& future) {
    if (!future || !future->valid()) return nullptr;
    try {
        // Blocks while the compilation is still running and rethrows what it threw, which is why
        // ensureFamily asks isKernelWarm before it loads.
        return future->get();
    } catch (...) {
        return nullptr;  // compiled again by the caller, which then reports the error
    }
}

void writeFamilyLine(const std::string& line, bool toStandardError) {
    if (toStandardError) {
        std::cerr << line << '\n';
        std::cerr.flush();
    } else {
        log_stream::writeLine(line);
    }
}

}  // namespace

PipelineRef Renderer::loadKernel(const std::filesystem::path& path) {
    const std::filesystem::path variant = gpu::kernelVariantPath(path, frame_.oct, frame_.diffuse);
    PipelineRef pipeline =
        takeFuture(gpu::ShaderWarmup::instance().result(core_.device.get(), core_.rootSignature.get(), variant));
    if (!pipeline) pipeline = gpu::createComputePipeline(core_.device.get(), core_.rootSignature.get(), variant);
    // The lock covers only the map and not the compilation above, so a slow compile does not hold
    // up ensureHmrTwin, which takes the same lock for its lookup.
    std::lock_guard<std::mutex> lock(core_.kernelMapMutex);
    core_.kernelPaths[pipeline.get()] = variant;
    return pipeline;
}


// Polls with a zero timeout and so does not wait for the compilation. A compilation that ended in
// an error counts as warm too; loadKernel then finds no pipeline and compiles the file itself.
bool Renderer::isKernelWarm(const std::filesystem::path& path) {
    auto future = gpu::ShaderWarmup::instance().result(core_.device.get(), core_.rootSignature.get(),
                                                        gpu::kernelVariantPath(path, frame_.oct, frame_.diffuse));
    return future && future->valid() && future->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// One bit per flag, so no two configurations share a key: diffuse with shadow gives 4 + 1 = 5, and
// adding deltaHeld makes it 13.
int Renderer::kernelKey() const {
    return (frame_.diffuse ? 4 : 0) + (frame_.oct ? 2 : 0) + (frame_.shadow ? 1 : 0) + (frame_.deltaHeld ? 8 : 0);
}

// Settles what can be answered without compiling: true for a loaded slot, false for a missing
// file, nullopt when the caller still has to load. On nullopt, paths holds the main files first
// and the delta file last, so paths.front() is the first main file.
std::optional<bool> Renderer::familyDecided(FamilySlot& slot, int key, const std::vector<std::filesystem::path>& files,
                                            const std::filesystem::path& deltaFile, const std::string& missingLine,
                                            bool toStandardError, std::vector<std::filesystem::path>& paths) {
    // A new configuration starts the slot again, so a family missing before is tried anew.
    if (key != slot.key) {
        slot = FamilySlot{};
        slot.key = key;
    }
    // The delta kernel counts only while deltaHeld is on; main pipelines alone are not enough
    // then.
    if (!slot.pipelines.empty() && (!frame_.deltaHeld || slot.delta)) return true;
    if (slot.missing) return false;
    paths.clear();
    for (const auto& f : files) paths.push_back(gpu::kernelVariantPath(core_.kernelFolder / f, frame_.oct, frame_.diffuse));
    if (frame_.deltaHeld) paths.push_back(gpu::kernelVariantPath(core_.kernelFolder / deltaFile, frame_.oct, frame_.diffuse));
    for (const auto& p : paths) {
        if (gpu::isKernelFilePresent(p)) continue;
        // Later calls with the same key return at the missing test above, so the line is logged
        // once and the files are not looked up again.
        slot.missing = true;
        std::string line = missingLine;
        // missingLine must contain {}, because replace throws when the search finds nothing. The
        // first absent path fills it, and the files after that one are not checked.
        line.replace(line.find("{}"), 2, p.string());
        writeFamilyLine(line, toStandardError);
        return false;
    }
    return std::nullopt;
}

// All or nothing: until every file of the family is warm this returns false and loads none of
// them, so the caller can ask again on a later frame.
bool Renderer::ensureFamily(FamilySlot& slot, int key, const std::vector<std::filesystem::path>& files,
                            const std::filesystem::path& deltaFile, const std::string& missingLine,
                            bool toStandardError, const std::string& successTag) {
    std::vector<std::filesystem::path> paths;
    if (auto decided = familyDecided(slot, key, files, deltaFile, missingLine, toStandardError, paths)) return *decided;
    auto allWarm = [&] {
        for (const auto& f : files)
            if (!isKernelWarm(core_.kernelFolder / f)) return false;
        return !frame_.deltaHeld || isKernelWarm(core_.kernelFolder / deltaFile);
    };
    bool ready = allWarm();
    if (!ready) {
        // The state is read again after queueing, so kernels that are ready by then load in this
        // call and not in the next.
        gpu::ShaderWarmup::instance().enqueue(paths, 2, 0);
        ready = allWarm();
    }
    if (!ready) return false;
    // Starting from an empty list keeps the pipelines in the order of files, without leftovers
    // from a load that threw halfway.
    slot.pipelines.clear();
    for (const auto& f : files) slot.pipelines.push_back(loadKernel(core_.kernelFolder / f));
    if (frame_.deltaHeld) slot.delta = loadKernel(core_.kernelFolder / deltaFile);
    if (!successTag.empty())
        log_stream::writeLine(successTag + " " + paths.front().string() + (frame_.deltaHeld ? " + delta" : ""));
    return true;
}

bool Renderer::ensureClipperKernels(bool wait) {
    const std::string s = frame_.shadow ? "-shadow" : "";
    return ensureFamilyWaiting(core_.clipper, kernelKey(), {"ray" + s + "-ld-clip.dxil"}, "ray-delta" + s + "-ld-clip.dxil",
                               "CLIPPER kernels missing ({}): the section plane is not rendered", true,
                               "CLIPPER kernels", wait);
}

// Two main files, so the slot holds -fogi at index 0 and -fogpass at index 1, and their order here
// must not change. With shadow on, the first name becomes ray-shadow-fogi.dxil.
bool Renderer::ensureFogPassKernels(bool wait) {
    const std::string s = frame_.shadow ? "-shadow" : "";
    return ensureFamilyWaiting(core_.fogPass, kernelKey(), {"ray" + s + "-fogi.dxil", "ray" + s + "-fogpass.dxil"},
                               "ray-delta" + s + "-fogi.dxil",
                               "FOG PASS kernels missing ({}): interactive fog keeps the -fog kernels", false,
                               "FOG PASS kernels", wait);
}

bool Renderer::ensureAtmosphereKernels(bool wait) {
    const std::string s = frame_.shadow ? "-shadow" : "";
    return ensureFamilyWaiting(core_.atmosphere, kernelKey(), {"ray" + s + "-fog.dxil"}, "ray-delta" + s + "-fog.dxil",
                               "ATMOSPHERE kernels missing ({}): fog / aerial perspective not rendered", true, "",
                               wait);
}

// The empty tag keeps a successful load silent; only a missing file is logged.
bool Renderer::ensureSamplerKernels(bool wait) {
    const std::string s = frame_.shadow ? "-shadow" : "";
    return ensureFamilyWaiting(core_.sampler, kernelKey(), {"ray" + s + "-ld.dxil"}, "ray-delta" + s + "-ld.dxil",
                               "SAMPLER kernels missing ({}): accumulation keeps the xorshift stream", true, "", wait);
}

bool Renderer::ensureVariantKernel(std::uint64_t tier, int passType, bool wait) {
    // tier and passType index tables below, so the range test has to come first.
    if (frame_.oct != frame_.diffuse || tier > 1 || passType < 0 || passType > 3) return false;
    const std::string f = kCoreKernelCandidates[tier].suffix;
    const std::string tag = std::string("KERNEL") + f;
    // Four slots per tier: tier 1 with pass 2 uses index 1 * 4 + 2 = 6, and the accepted inputs
    // span 0 to 7.
    return ensureFamilyWaiting(core_.variants[tier * 4 + static_cast<std::uint64_t>(passType)],
                               (frame_.shadow ? 1 : 0) + (frame_.deltaHeld ? 8 : 0),
                               {passKernelFile(passType, f, frame_.shadow, false)},
                               passKernelFile(passType, f, frame_.shadow, true), tag + " missing ({}): not used", false,
                               "", wait);
}

bool Renderer::ensureFamilyWaiting(FamilySlot& slot, int key, const std::vector<std::filesystem::path>& files,
                                   const std::filesystem::path& deltaFile, const std::string& missingLine,
                                   bool toStandardError, const std::string& successTag, bool wait) {
    if (!wait) return ensureFamily(slot, key, files, deltaFile, missingLine, toStandardError, successTag);
    // Waiting: load the files now (each waits for a running background compilation).
    std::vector<std::filesystem::path> paths;
    if (auto decided = familyDecided(slot, key, files, deltaFile, missingLine, toStandardError, paths)) return *decided;
    slot.pipelines.clear();
    for (const auto& f : files) slot.pipelines.push_back(loadKernel(core_.kernelFolder / f));
    if (frame_.deltaHeld) slot.delta = loadKernel(core_.kernelFolder / deltaFile);
    if (!successTag.empty())
        log_stream::writeLine(successTag + " " + paths.front().string() + (frame_.deltaHeld ? " + delta" : ""));
    return true;
}

// Returns null when the twin is missing, failed or not ready yet. The first two are stored as null
// in core_.twins, so they are neither retried nor logged again; a pending twin is not stored, so
// the next call asks again.
sgpu::PipelineState* Renderer::ensureHmrTwin(sgpu::PipelineState* pipeline, bool wait) {
    if (!pipeline) return nullptr;
    if (auto it = core_.twins.find(pipeline); it != core_.twins.end()) return it->second.get();
    std::filesystem::path path;
    {
        // The path is copied out so that the lock is released before any file check or
        // compilation.
        std::lock_guard<std::mutex> lock(core_.kernelMapMutex);
        auto it = core_.kernelPaths.find(pipeline);
        if (it == core_.kernelPaths.end()) return nullptr;
        path = it->second;
    }
    // The suffix goes before the extension: ray-ld.dxil becomes ray-ld-hmr.dxil in the same
    // folder.
    const std::filesystem::path twin = path.parent_path() / (path.stem().string() + "-hmr" + path.extension().string());
    if (!gpu::isKernelFilePresent(twin)) {
        core_.twins[pipeline] = nullptr;
        log_stream::writeLine("KERNEL hmr twin missing: " + twin.string());
        return nullptr;
    }
    gpu::ShaderWarmup& warmup = gpu::ShaderWarmup::instance();
    const bool shared = warmup.isShared(core_.device.get(), core_.rootSignature.get());
    std::optional<gpu::PipelineFuture> future;
    if (shared) future = warmup.result(core_.device.get(), core_.rootSignature.get(), twin);
    if (!future && shared) {
        // Without wait the twin is left to the background. With wait the new future is fetched and
        // blocked on below, and if there is still none the twin is compiled directly.
        warmup.enqueue({twin}, 2, 0);
        if (!wait) return nullptr;
        future = warmup.result(core_.device.get(), core_.rootSignature.get(), twin);
    }
    // Every finished attempt ends here, so success and failure are both remembered under the base
    // pipeline.
    auto record = [&](PipelineRef twinPipeline, const std::string& error) -> sgpu::PipelineState* {
        if (!twinPipeline)
            log_stream::writeLine("KERNEL hmr twin FAILED " + twin.string() + ": " + error);
        core_.twins[pipeline] = twinPipeline;
        return twinPipeline.get();
    };
    if (future && future->valid()) {
        if (!wait && future->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
        try {
            return record(future->get(), "");
        } catch (const std::exception& e) {
            return record(nullptr, e.what());
        }
    }
    // A renderer on another device than the warm-up's gets no future: it compiles the twin
    // itself when it may wait, and asks again later when it may not.
    if (!wait) return nullptr;
    try {
        return record(gpu::createComputePipeline(core_.device.get(), core_.rootSignature.get(), twin), "");
    } catch (const std::exception& e) {
        return record(nullptr, e.what());
    }
}

// Starts the twins of the current configuration early, so that a later ensureHmrTwin without wait
// can find them ready.
void Renderer::queueHmrTwins() {
    gpu::ShaderWarmup& warmup = gpu::ShaderWarmup::instance();
    warmup.setNormalPriority(true);
    const auto twins = gpu::hmrTwinFiles(core_.kernelFolder, frame_.oct, frame_.diffuse, frame_.shadow);
    if (!twins.empty()) warmup.enqueue(twins, 2, 0);
    log_stream::writeLine("KERNEL hmr twins queued=" + std::to_string(twins.size()));
}
