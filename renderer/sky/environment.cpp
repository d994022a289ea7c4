/*
 * Keeps the environment table and its alias table in step with the lighting settings, frame by
 * frame. The settings are reduced to a key, and st.skyKey records which key the installed tables
 * belong to; a mismatch is what triggers work. The GPU cloud bake is tried first, then the cache,
 * then a background bake during a blend, and last a bake on the frame thread. Storing a first slot
 * that makeSkyKey does not produce, such as -1, forces a refresh. The scene's own map is kept on
 * the CPU side so that mode 0 can upload it again.
 */
#include "renderer/sky/environment.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

#include "app/process/log_stream.h"
#include "app/records/lighting_settings.h"
#include "renderer/sky/alias.h"
#include "renderer/sky/backdrop.h"
#include "renderer/sky/bake.h"
#include "renderer/sky/cloud_gpu_bake.h"
#include "renderer/sky/cloud_gpu_baker.h"
#include "renderer/sky/constant_environment.h"
#include "renderer/sky/preetham.h"

namespace sky {

namespace {

using namespace lighting::word;

// A zero wait polls without blocking the frame. This relies on std::launch::async at the start of
// the job, since a deferred future would report deferred here and not ready.
bool ready(const std::future<TableAndAlias>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Sets the two buffers and their constant flags only; callers set environmentSampling and skyKey
// themselves.
void install(SkyState& st, SkyGpu& gpu, const std::vector<float>& table, std::span<const std::uint32_t> alias) {
    // The previous buffers stay referenced until both replacements exist.
    BufferRef newTable = gpu.uploadBuffer(table.data(), table.size() * sizeof(float), "sky environment table");
    // If either upload throws, the state still holds the old matching pair, because both moves
    // come afterwards.
    BufferRef newAlias = gpu.uploadBuffer(alias.data(), alias.size() * sizeof(std::uint32_t), "sky environment alias");
    st.environmentTable = std::move(newTable);
    st.environmentAlias = std::move(newAlias);
    st.environmentConstant = constantEnvironmentFlags(table, alias);
}

// Step 5: during a scene-state blend the clear sky bakes on a thread of its own.
void transientBake(SkyState& st, const LightingSettings& s, const SkyKey& key, SkyGpu& gpu, SkyFrame& frame,
                   const SkyWork& work) {
    if (st.transientSkyJob && ready(st.transientSkyJob->result)) {
        // The job leaves the state before get() is called, so a failed bake is not asked for its
        // result twice and a later call can start a new one.
        std::shared_ptr<TransientSkyJob> job = std::move(st.transientSkyJob);
        const TableAndAlias result = job->result.get();  // rethrows the job's failure
        st.skyChanged = true;
        install(st, gpu, result.first, result.second);
        st.environmentSampling = 1;
        // The job's own key is stored, not this frame's: the blend may have moved on since the job
        // began, and the check below must then see a difference and start the next bake.
        st.skyKey = job->key;
        frame.noteEnvironmentChange();
    }
    // One job runs at a time. Keys that come up meanwhile are skipped, and the next job takes the
    // settings current when it starts.
    if (st.transientSkyJob) return;
    if (sameSkyKey(key, st.skyKey)) return;
    auto job = std::make_shared<TransientSkyJob>();
    job->key = key;
    // The parameters are built on this thread and passed by value, so the worker does not read the
    // settings while they change.
    job->result = std::async(std::launch::async, work.transientBake, makeSkyBakeParams(s, 1));
    st.transientSkyJob = std::move(job);
}

void leaveGpuCloudMode(SkyState& st, SkyGpu& gpu) {
    st.gpu.active = false;
    st.gpu.mapsValid = false;
    st.cloudBackdropValid = false;
    st.cloudAliasJob.reset();
    st.cloudAliasKey[0] = -2.0f;
    if (st.gpu.baker) cloud_gpu::releaseBackdrop(*st.gpu.baker);
    // makeSkyKey puts 0, 1 or 2 in this slot, so -1 makes the steps after this call see a mismatch
    // and supply tables again.
    st.skyKey[0] = -1.0f;
    bindCloudDescriptors(st, gpu);
}

}  // namespace

// A setting that changes the baked result must be part of the key, or editing it would leave the
// old environment on screen. Settings without effect in the current mode stay 0, so changing them
// costs no bake.
SkyKey makeSkyKey(const LightingSettings& s) {
    SkyKey key{};
    const int mode = environmentMode(s);
    if (mode == 2) {
        key[0] = 2.0f;
        key[1] = s[skyColorRed];
        key[2] = s[skyColorGreen];
        key[3] = s[skyColorBlue];
        return key;
    }
    // Mode 0 leaves the key all zero, the same value installSceneEnvironment stores for the
    // scene's map.
    if (mode != 1) return key;
    const bool physical = s[physicalSunSky] >= 0.5f;
    const bool clouds = cloudsActive(s);
    key[0] = 1.0f;
    key[1] = s[skyTurbidity];
    key[2] = s[skyGroundAlbedo];
    key[3] = s[sunAzimuth];
    key[4] = s[sunElevation];
    key[5] = s[sunIntensity];
    key[6] = s[environmentRotation];
    key[7] = physical ? 1.0f : 0.0f;
    // Temperature counts only for the physical sky or with clouds; otherwise moving it keeps the
    // key unchanged.
    key[8] = physical || clouds ? s[temperature] : 0.0f;
    // Every physical sky model gets its own value (model + 1), so that models 0 and 5,
    // which bake differently, never share a key.
    key[9] = physical ? static_cast<float>(skyModelIndex(s) + 1) : 0.0f;
    if (clouds) {
        key[10] = 1.0f;
        key[11] = s[cloudCoverage];
        key[12] = s[cloudDensity];
        key[13] = s[cloudAltitude];
        key[14] = s[cloudThickness];
        key[15] = s[cloudScale];
        key[16] = s[cloudSeed];
        key[17] = s[cloudSoftness];
        key[18] = s[cloudCirrus];
        key[19] = s[cloudWindDirection];
        // Only the distance travelled matters, as in CloudField: speed 10 at time 6 and speed 20
        // at time 3 both give 60, and with no wind the passing time causes no new bake.
        key[20] = s[cloudWindSpeed] * s[lighting::word::cloudTime];
        key[21] = s[cloudOffsetX];
        key[22] = s[cloudOffsetY];
        key[23] = s[cloudShadows];
    }
    return key;
}

void updateEnvironmentForSky(SkyState& st, const LightingSettings& s, SkyGpu& gpu, SkyFrame& frame,
                             const SkyWork& work) {
    // 1. The key of what this frame should show.
    const int mode = environmentMode(s);
    const SkyKey key = makeSkyKey(s);
    const bool clouds = cloudsActive(s);

    // 2. Clouds go to the GPU cloud bake first; it may handle the whole environment.
    if (clouds) {
        // Compared before the GPU bake is called, which receives the result as an argument along
        // with the state.
        const bool changed = !sameSkyKey(key, st.skyKey);
        if (changed) st.skyChanged = true;
        if (bakeCloudsOnGpu(st, s, key, changed, gpu, frame, work)) return;
    }

    // 3. The GPU cloud bake did not take this frame: leave its mode.
    if (st.gpu.active) leaveGpuCloudMode(st, gpu);

    // 4. One of the last six environments comes back from the cache.
    if (!sameSkyKey(key, st.skyKey)) {
        auto hit = std::find_if(st.skyCache.begin(), st.skyCache.end(),
                                [&](const SkyCacheEntry& e) { return sameSkyKey(e.key, key); });
        if (hit != st.skyCache.end()) {
            st.skyChanged = true;
            st.skyFromCache = true;
            // The entry is moved out before the erase, then put back at the front. That keeps the
            // list in order of last use, so the pop_back in step 6 drops the one unused for
            // longest.
            SkyCacheEntry entry = std::move(*hit);
            st.skyCache.erase(hit);
            st.environmentTable = entry.table;
            st.environmentAlias = entry.alias;
            st.environmentSampling = entry.sampling;
            st.environmentConstant = entry.constant;
            // The backdrop of this environment bakes its ground rows with its own ground colour.
            st.skyGroundColor = entry.groundColor;
            st.skyCache.push_front(std::move(entry));
            st.skyKey = key;
            st.cloudBackdropValid = false;
            frame.noteEnvironmentChange();
        }
    }

    // 5. A clear sky during a scene-state blend bakes in the background.
    if (!sameSkyKey(key, st.skyKey) && st.transientEnvironment && mode == 1 && !clouds) {
        transientBake(st, s, key, gpu, frame, work);
        // Ends the frame's update here even if the tables still show an earlier key; the blend
        // displays the last finished sky until the next job is done.
        return;
    }

    // 6. Bake now, on the frame thread.
    if (!sameSkyKey(key, st.skyKey)) {
        st.skyChanged = true;
        if (mode == 0) {
            // Without a scene map both buffers are released and the constant flags cleared, so no
            // flag outlives the table it described.
            if (st.hdriTable.empty()) {
                st.environmentTable = {};
                st.environmentAlias = {};
                st.environmentConstant = 0;
            } else {
                install(st, gpu, st.hdriTable, st.hdriAlias);
            }
            st.environmentSampling = st.hdriSampling;
        } else {
            const SkyBakeParams params = makeSkyBakeParams(s, mode);
            const auto start = std::chrono::steady_clock::now();
            std::vector<float> table;
            if (clouds) {
                const PreethamSky sky(params);
                // Also writes the ground colour, which is cached with the tables because the cloud
                // backdrop needs the one that belongs to them.
                table = bakeSkyTableWithClouds(params, sky, &st.skyGroundColor);
            } else {
                table = bakeSkyTable(params);
            }
            const AliasWords alias = buildEnvironmentAliasTable(table);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            log_stream::Line line("SKY BAKE");
            line.field("mode", mode);
            if (clouds) line.field("clouds", 1);
            line.field("cpu_ms", ms).write();
            install(st, gpu, table, alias);
            st.environmentSampling = 1;
        }
        // Set after the install, so that a bake or upload that throws leaves the old key and the
        // next frame tries again.
        st.skyKey = key;
        // A blend passes through many short-lived keys, which would push the settled environments
        // out of the small cache.
        if (!st.transientEnvironment) {
            st.skyCache.push_front({key, st.environmentTable, st.environmentAlias, st.environmentSampling, st.skyGroundColor, st.environmentConstant});
            if (st.skyCache.size() > kSkyCacheSize) st.skyCache.pop_back();
        }
        st.cloudBackdropValid = false;
        frame.noteEnvironmentChange();
    }

    // 7. The cloud backdrop follows the clouds.
    if (clouds) {
        pollCloudBackdrop(st, s, gpu, frame, work);
    } else if (st.cloudBackdrop || st.cloudBackdropJob) {
        dropCloudBackdrop(st);
        writeNullBackdropView(gpu);
    }
}

void installSceneEnvironment(SkyState& st, SkyGpu& gpu, std::vector<float> table, std::vector<std::uint32_t> alias,
                             std::int32_t sampling) {
    // Kept in the state because mode 0 uploads from these copies when the user returns from a sky
    // whose cache entry is gone.
    st.hdriTable = std::move(table);
    st.hdriAlias = std::move(alias);
    st.hdriSampling = sampling;
    if (st.hdriTable.empty()) {
        st.environmentTable = {};
        st.environmentAlias = {};
        st.environmentConstant = 0;
    } else {
        install(st, gpu, st.hdriTable, st.hdriAlias);
    }
    st.environmentSampling = sampling;
    // The zero key is the one of mode 0, so in that mode the next update finds the tables current;
    // in another mode it finds a mismatch and bakes.
    st.skyKey = SkyKey{};
    // Cached entries may hold the previous scene's map under the same zero key, so they go before
    // the new one is added.
    st.skyCache.clear();
    st.skyCache.push_front({st.skyKey, st.environmentTable, st.environmentAlias, sampling, st.skyGroundColor, st.environmentConstant});
}

// Uploads nothing: it swaps the CPU copies and leaves the GPU buffers to the next update.
void replaceEnvironmentMap(SkyState& st, std::vector<float> table, std::vector<std::uint32_t> alias,
                           std::int32_t sampling) {
    st.hdriTable = std::move(table);
    st.hdriAlias = std::move(alias);
    st.hdriSampling = sampling;
    st.skyCache.clear();
    // Only when the scene's map is on display is the key spoiled, which makes step 6 install the
    // new one. A baked sky stays as it is.
    if (sameSkyKey(st.skyKey, SkyKey{})) st.skyKey[0] = -1.0f;
}

// The functions capture nothing and work from their arguments, so they can run on another thread
// without touching SkyState.
SkyWork defaultSkyWork() {
    SkyWork work;
    work.transientBake = [](const SkyBakeParams& params) {
        std::vector<float> table = bakeSkyTable(params);
        // The alias table reads the radiance table, so it is built before the table is moved into
        // the result.
        AliasWords alias = buildEnvironmentAliasTable(table);
        return TableAndAlias{std::move(table), std::move(alias)};
    };
    work.backdropBake = [](const SkyBakeParams& params, std::uint32_t width, const Rgb& ground) {
        return packRgb9e5(bakeCloudBackdrop(params, width, ground));
    };
    work.aliasTable = [](const std::vector<float>& table) { return buildEnvironmentAliasTable(table); };
    return work;
}

}  // namespace sky
