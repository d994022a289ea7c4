/*
 * Records cloud bakes on the frame's command list and builds the matching alias table on a CPU
 * thread. bakeCloudsOnGpu does a full bake when the sky key changes, then completes a viewport
 * backdrop in bands over later frames. The environment read back from a bake feeds
 * startCloudAliasJob, and collectCloudAlias installs the result if its key still matches the sky.
 * SkyState carries the progress between frames, and bindCloudDescriptors must run again whenever
 * the baker's textures are replaced.
 */
#include "renderer/sky/cloud_gpu_bake.h"

#include <chrono>
#include <thread>

#include "app/process/log_stream.h"
#include "kernels/sky/sky_layout.h"
#include "renderer/sky/backdrop.h"
#include "renderer/sky/cloud_gpu_baker.h"

namespace sky {

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A null texture is allowed by the callers here, so the format and dimension are always stated
// explicitly.
void writeTextureView(SkyGpu& gpu, sgpu::Resource* texture, sgpu::Format format, std::uint32_t slot) {
    sgpu::ShaderResourceViewDesc view;
    view.format = format;
    view.viewDimension = sgpu::SrvDimension::Texture2D;
    view.mostDetailedMip = 0;
    view.mipLevels = 1;
    gpu.device->createShaderResourceView(texture, &view, skyDescriptor(gpu, slot));
}

// The record a detached alias thread owns.
struct AliasWorker {
    // Filled before the thread starts; after that the record is owned by the thread alone.
    std::vector<float> table;
    std::promise<AliasWords> promise;
    std::function<AliasWords(const std::vector<float>&)> build;
};

}  // namespace

// Chooses between the GPU baker's textures and the CPU backdrop by the state at the time of the
// call, so it has to follow any change to g.active or to the textures. The CPU path has no shadow
// map and gets a null view in that slot.
void bindCloudDescriptors(SkyState& st, SkyGpu& gpu) {
    const bool active = st.gpu.active && st.gpu.baker;
    writeTextureView(gpu, active ? st.gpu.baker->cloudBackdrop.get() : st.cloudBackdrop.get(), sgpu::Format::R32_UINT,
                     sky_layout::kBackdropSlot);
    writeTextureView(gpu, active ? st.gpu.baker->cloudShadow.get() : nullptr, sgpu::Format::R16_FLOAT,
                     sky_layout::kCloudShadowSlot);
}

// The backdrop bit serves both the CPU and the GPU path. The map bit additionally requires the GPU
// path to be active, so a leftover mapsValid has no effect by itself.
std::uint32_t cloudState(const SkyState& st) {
    const std::uint32_t backdrop = st.cloudBackdropValid ? sky_layout::kCloudStateBackdropValid : 0u;
    return (st.gpu.active && st.gpu.mapsValid ? sky_layout::kCloudStateGpuMapsValid : 0u) | backdrop;
}

// Does nothing without a job, and with wait false also nothing while the job is still running. A
// result for another key is dropped and leaves the installed table and cloudAliasKey alone, which
// is how pollCloudAlias notices that it must try again.
void collectCloudAlias(SkyState& st, SkyGpu& gpu, bool wait) {
    if (!st.cloudAliasJob) return;
    if (!wait && st.cloudAliasJob->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    const auto start = std::chrono::steady_clock::now();
    // Taken out of the state before get() may throw, so a failed job is not collected a second
    // time.
    std::shared_ptr<CloudAliasJob> job = std::move(st.cloudAliasJob);
    const AliasWords alias = job->result.get();  // rethrows the worker's failure
    if (!sameSkyKey(job->key, st.skyKey)) return;  // an older environment's: discarded
    st.environmentAlias = gpu.uploadBuffer(alias.data(), alias.size() * sizeof(std::uint32_t), "cloud environment alias");
    st.environmentSampling = 1;
    st.environmentConstant = 0;
    st.cloudAliasKey = job->key;
    log_stream::Line("CLOUD GPU ALIAS").field("wait_ms", millisecondsSince(start)).write();
}

// May return without creating a job when the baker has no environment to read, so callers must not
// assume that cloudAliasJob is set afterwards.
void startCloudAliasJob(SkyState& st, const SkyWork& work) {
    auto worker = std::make_unique<AliasWorker>();
    if (!st.gpu.baker->readEnvironment(worker->table)) return;
    const cloud_gpu::Timings t = st.gpu.baker->readTimings();
    if (t.total > 0) {
        log_stream::Line line("CLOUD GPU TIMES");
        cloud_gpu::timingFields(line, t).write();
    }
    auto job = std::make_shared<CloudAliasJob>();
    // The key of the bake that was read back, not the current sky key, which may already have
    // moved on.
    job->key = st.gpu.bakedKey;
    // A future from a promise does not block when it is destroyed, unlike one from std::async, so
    // dropping this job does not stall the frame.
    job->result = worker->promise.get_future();
    worker->build = work.aliasTable;
    // A thread that cannot start raises std::system_error out of the frame.
    std::thread([w = std::move(worker)]() mutable {
        try {
            // An exception leaving a detached thread would end the process. It is stored in the
            // promise instead and appears again from get() in collectCloudAlias.
            w->promise.set_value(w->build(w->table));
        } catch (...) {
            w->promise.set_exception(std::current_exception());
        }
    }).detach();
    st.cloudAliasJob = std::move(job);
}

// Without wait this collects what is finished and starts the next job. With wait, a job for old
// sky A may be in flight while the sky is B: the first blocking collect discards A, the keys
// differ, and a second job is built from B's readback and waited for. That requires the GPU to
// have finished B's bake beforehand.
void pollCloudAlias(SkyState& st, SkyGpu& gpu, const SkyWork& work, bool wait) {
    if (!st.gpu.baker) return;
    collectCloudAlias(st, gpu, false);
    if (!st.cloudAliasJob) startCloudAliasJob(st, work);
    if (!wait) return;
    collectCloudAlias(st, gpu, true);
    if (!sameSkyKey(st.cloudAliasKey, st.skyKey)) {
        startCloudAliasJob(st, work);
        collectCloudAlias(st, gpu, true);
    }
}

// Returns false when the GPU path cannot be used, leaving the clouds to the CPU bake, and true
// once it has taken charge of them.
bool bakeCloudsOnGpu(SkyState& st, const LightingSettings& s, const SkyKey& key, bool keyChanged, SkyGpu& gpu,
                     SkyFrame& frame, const SkyWork& work) {
    CloudGpuState& g = st.gpu;
    if (g.unavailable || !gpu.device) return false;
    if (g.baker) {
        // This comes before any new bake is recorded, while bakedKey still names the environment
        // being read back.
        collectCloudAlias(st, gpu, false);
        if (!st.cloudAliasJob) startCloudAliasJob(st, work);
    } else {
        // Kept local until init succeeds, so a non-null g.baker is an initialised one. A failure
        // sets g.unavailable, and later calls give up at once instead of trying again.
        auto baker = std::make_shared<cloud_gpu::Baker>();
        std::string error;
        if (!baker->init(gpu.device, gpu.kernelFolder, error)) {
            log_stream::writeLine("CLOUD GPU unavailable (" + error + "): CPU cloud bake");
            g.unavailable = true;
            return false;
        }
        if (gpu.queue) gpu.queue->getTimestampFrequency(&baker->timestampFrequency);
        g.baker = std::move(baker);
    }
    // On taking over from the CPU path, its job and texture are released, which may wait for a
    // running bake. A full bake is then forced even if the sky itself has not changed.
    if (!g.active) {
        dropCloudBackdrop(st);
        keyChanged = true;
    }

    const bool finalRender = frame.highQuality;
    cloud_gpu::CloudBakeParams params;
    params.sky = makeSkyBakeParams(s, 1);
    for (int i = 0; i < 3; ++i) params.sceneCentre[i] = 0.5f * (frame.sceneMin[i] + frame.sceneMax[i]);
    params.sceneRadius = cloud_gpu::sceneRadius(frame.sceneMin, frame.sceneMax);
    params.backdropWidth = sky_layout::kGpuBackdropWidth;
    params.backdropDetail = true;
    params.quality = finalRender ? 1 : 0;
    params.extra = 0.0f;

    const auto start = std::chrono::steady_clock::now();
    bool baked = false;
    bool full = false;
    if (keyChanged) {
        // Full bake: environment, shadow, and on a final render the whole backdrop.
        params.environment = true;
        params.readback = true;
        params.backdrop = finalRender;
        params.firstRow = 0;
        params.rowCount = sky_layout::kGpuBackdropRows;
        params.shadow = params.sky.shadowsSun;
        g.baker->bake(gpu.list, params, *gpu.keptAlive);
        st.environmentTable = g.baker->cloudEnvironment;
        st.environmentConstant = 0;
        st.skyKey = key;
        g.active = true;
        g.mapsValid = params.shadow;
        // A viewport bake leaves the backdrop at zero rows; the band branch fills it from the next
        // call on.
        g.backdropRowsDone = finalRender ? sky_layout::kGpuBackdropRows : 0;
        st.cloudBackdropValid = finalRender;
        g.backdropQuality = params.quality;
        g.cloudMapParameters = g.baker->cloudMapParameters;
        g.cloudGapParameters = g.baker->cloudGapParameters;
        frame.invalidateHistory();
        // Needs g.active to be set already and the bake to be recorded, since it reads both the
        // flag and the baker's textures.
        bindCloudDescriptors(st, gpu);
        g.bakedKey = key;
        baked = full = true;
    } else if (finalRender && g.backdropQuality <= 0) {
        // A viewport backdrop is not good enough for a final render: start it over.
        st.cloudBackdropValid = false;
        g.backdropRowsDone = 0;
    }
    // Skipped in the call that made a full bake, so one call records at most one bake.
    if (!baked && !st.cloudBackdropValid) {
        // The quality is fixed with the first band and reused for the rest, so a backdrop is not
        // pieced together from bands of different quality.
        if (g.backdropRowsDone == 0) g.backdropQuality = params.quality;
        const std::uint32_t band = cloud_gpu::backdropBand(g.backdropRowsDone, finalRender);
        params.environment = false;
        params.readback = false;
        params.backdrop = true;
        params.firstRow = g.backdropRowsDone;
        params.rowCount = band;
        params.shadow = false;
        params.quality = g.backdropQuality;
        const sgpu::Resource* before = g.baker->cloudBackdrop.get();
        g.baker->bake(gpu.list, params, *gpu.keptAlive);
        // The first band of a viewport backdrop creates its texture: the renderer's backdrop
        // view must follow, or the kernels would read a null view once the backdrop is valid.
        if (g.baker->cloudBackdrop.get() != before) bindCloudDescriptors(st, gpu);
        // A last band may reach past the end; the limit makes the equality test below hold. Until
        // then the backdrop stays invalid, and a partly filled image is not announced to the
        // kernels.
        g.backdropRowsDone = std::min(g.backdropRowsDone + band, sky_layout::kGpuBackdropRows);
        if (g.backdropRowsDone == sky_layout::kGpuBackdropRows) {
            st.cloudBackdropValid = true;
            frame.invalidateHistory();
        }
        baked = true;
    }
    if (baked)
        log_stream::Line("CLOUD GPU BAKE " + std::string(full ? "full" : "band"))
            .raw(" rows=" + std::to_string(g.backdropRowsDone) + "/" + std::to_string(sky_layout::kGpuBackdropRows))
            .field("backdrop", params.backdrop ? 1 : 0)
            .field("quality", params.quality)
            .field("shadow", g.mapsValid ? 1 : 0)
            .field("scene_radius", params.sceneRadius)
            .field("record_ms", millisecondsSince(start))
            .write();

    // A final render traces with the matching alias table from its first frame.
    if (finalRender && (full || !sameSkyKey(st.cloudAliasKey, st.skyKey))) {
        // The readback holds this bake only after the GPU has executed it, so the recorded
        // commands are submitted and awaited first. The list is then reset so that recording can
        // continue, and only then is the alias table built and waited for.
        gpu.submitAndWait();
        gpu.resetCommandList();
        pollCloudAlias(st, gpu, work, true);
    }
    return true;
}

}  // namespace sky
