// Caustic photons, host side: the scene's generators, their instances and spheres, the
// caustic kernels, and the per-frame photon pass (setup rows, grid clear, photon shots).

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "app/process/log_stream.h"
#include "app/records/studio_project.h"
#include "gpu/kernel_files.h"
#include "gpu/shader_warmup.h"
#include "kernels/frame/caustic_contract.h"
#include "renderer/core/parallel.h"
#include "renderer/renderer.h"
#include "scene/asset.h"

namespace {

// Decides which meshes and placed instances can cast caustics, and records the compute passes that
// shoot photons for them into a grid buffer. The scene build fills per-material and per-mesh flags
// and marks the generator list dirty; causticsWanted turns those flags into instances and bounding
// spheres on demand. Within a frame, causticsWanted and ensureCausticKernels must both have
// returned true before recordCausticPhotons runs, since it uses the spheres and pipelines they
// leave in CausticState. The settings sit in one process-wide object rather than in a renderer.
CausticsSettings& processSettings() {
    static CausticsSettings settings{false, 0};
    return settings;
}

// A missing file, a missing parent folder and a directory of that name count as absent. Other
// status errors, such as denied access, are thrown, so they are not mistaken for a missing kernel.
bool kernelFileExists(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        throw std::filesystem::filesystem_error("status", path, ec);
    return !ec && std::filesystem::is_regular_file(status);
}

std::string hex(std::uint32_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

}  // namespace

const CausticsSettings& causticsSettings() { return processSettings(); }
// Nothing is rebuilt here: causticsWanted and recordCausticPhotons read the settings afresh, so a
// change shows at their next call.
void setCausticsSettings(const CausticsSettings& settings) { processSettings() = settings; }

// The steps build on each other in this order: host flags feed the material classes, the classes
// feed the mesh flags and water flags, and those feed the generator flags. The base flags and
// glass lists are kept so that setCausticLayerFlags can redo the last step alone.
void buildCausticGenerators(Renderer& renderer, const Asset& scene) {
    CausticState& c = renderer.causticState();
    const SceneBuildState& build = renderer.sceneBuild();
    const std::vector<std::uint32_t>& words = build.materialWords[0];
    const std::uint64_t rows = scene.materialRows.size() / kMaterialRowWords;
    // 1. The host flags, padded to the material rows.
    c.hostFlags = scene.causticsModes;
    // Materials beyond the scene's list count as unflagged, so the loop below can index by row.
    if (c.hostFlags.size() < rows) c.hostFlags.resize(rows, 0);
    // 2. Material classes (row 0 stays 0).
    c.classes.assign(rows, 0);
    for (std::uint64_t j = 1; j < rows; ++j) c.classes[j] = caustics::materialClass(words, j, c.hostFlags[j]);
    // 3, 4. Mesh flags and glass lists, one task per mesh.
    const std::size_t meshes = scene.meshes.size();
    c.baseFlags.assign(meshes, 0);
    c.generatorFlags.assign(meshes, 0);
    c.glassMaterials.assign(meshes, {});
    // Each task writes just the entries of its own mesh and reads classes that are already
    // complete, so no lock is needed. The three vectors must have their final size before the
    // loop, because resizing inside it would move entries other tasks are using.
    parallelForEach(meshes, [&](std::size_t m) {
        const AssetMesh& mesh = scene.meshes[m];
        c.baseFlags[m] = caustics::meshBaseFlags(scene.faceRecords, mesh.firstTriangle, mesh.triangleCount, c.classes,
                                                 c.glassMaterials[m]);
    });
    // 5. Water flags and generator flags.
    c.waterFlags.assign(rows, 0);
    for (std::uint64_t j = 0; j < rows; ++j) c.waterFlags[j] = (c.classes[j] & caustics::kClassWater) ? 1 : 0;
    std::size_t generators = 0;
    for (std::size_t m = 0; m < meshes; ++m) {
        c.generatorFlags[m] = caustics::generatorFlags(c.baseFlags[m], c.glassMaterials[m], c.waterFlags);
        if (c.generatorFlags[m]) ++generators;
    }
    // Tells setCausticLayerFlags that the generator flags match the stored water flags; without
    // it, equal lists could not be taken as no change.
    c.generatorFlagsExist = true;
    // 6.
    c.generatorsDirty = true;
    const auto hostFlagged = std::count_if(c.hostFlags.begin(), c.hostFlags.end(), [](std::uint8_t f) { return f != 0; });
    log_stream::writeLine("CAUSTICS scene generator meshes=" + std::to_string(generators) + " of " +
                          std::to_string(meshes) + " host flags=" + std::to_string(hostFlagged));
}

// Recomputes the generator flags from new water flags without walking the triangles again. True
// means they were recomputed and the instance list is due for a rebuild, even if the same meshes
// come out as generators.
bool Renderer::setCausticLayerFlags(const std::vector<std::uint8_t>& waterFlags) {
    CausticState& c = passes_.caustics;
    if (waterFlags == c.waterFlags && c.generatorFlagsExist) return false;
    c.waterFlags = waterFlags;
    c.generatorFlags.assign(c.baseFlags.size(), 0);
    for (std::size_t m = 0; m < c.baseFlags.size(); ++m)
        c.generatorFlags[m] = caustics::generatorFlags(c.baseFlags[m], c.glassMaterials[m], c.waterFlags);
    c.generatorFlagsExist = true;
    c.generatorsDirty = true;
    return true;
}

// Besides answering, this refreshes the instance kinds, the generator list and the spheres that
// the photon pass reads. The early returns leave generatorsDirty set, so changes made while
// caustics are off are picked up once they are on again.
bool Renderer::causticsWanted() {
    CausticState& c = passes_.caustics;
    if (!causticsSettings().enabled) return false;
    if (std::none_of(c.generatorFlags.begin(), c.generatorFlags.end(), [](std::uint8_t f) { return f != 0; })) return false;
    if (c.generatorsDirty) {
        c.instanceKinds.assign(scene_.staticInstances.size(), 0);
        c.generatorInstances.clear();
        std::vector<Aabb> boxes;
        for (std::size_t i = 0; i < scene_.staticInstances.size(); ++i) {
            if (i >= scene_.instanceMesh.size()) break;
            const std::uint32_t m = scene_.instanceMesh[i];
            if (m >= c.generatorFlags.size() || c.generatorFlags[m] == 0) continue;
            // A ray tracing instance with mask 0 is hit by no ray, so it gets neither a kind nor a
            // sphere.
            if (scene_.staticInstances[i].instanceMask() == 0) continue;
            // The bounds hold six values per mesh, three minima and then three maxima. Mesh 2
            // reads entries 12 to 17 and so needs a table of at least 18.
            if (6ull * m + 6 > scene_.build.meshBounds.size()) continue;
            Aabb local;
            for (int a = 0; a < 3; ++a) {
                local.min[a] = scene_.build.meshBounds[6 * m + a];
                local.max[a] = scene_.build.meshBounds[6 * m + 3 + a];
            }
            // The negated test drops an inverted box and also one with a NaN in x, as comparisons
            // with NaN are false.
            if (!(local.min[0] <= local.max[0])) continue;
            const RaytracingInstanceDesc& d = instanceDescFor(static_cast<std::uint32_t>(i));
            const float* t = &d.transform[0][0];
            const std::uint8_t kind = caustics::instanceKind(t, local);
            // Stored before the generator test, so an instance that fails it still passes its kind
            // on to the setup rows.
            c.instanceKinds[i] = kind;
            if (!caustics::isGenerator(c.generatorFlags[m], kind)) continue;
            c.generatorInstances.push_back(static_cast<std::uint32_t>(i));
            boxes.push_back(transformAabb(t, local));
        }
        c.spheres = caustics::causticBoundingSpheres(boxes, caustics::kMaxSpheres);
        c.generatorsDirty = false;
    }
    return !c.spheres.empty();
}

// Returns true once the pipelines for the current configuration are loaded. Without loadNow it can
// return false over several frames while the warm-up compiles, so the caller has to ask again;
// with loadNow it gets them during the call.
bool Renderer::ensureCausticKernels(bool loadNow) {
    CausticState& c = passes_.caustics;
    // 1. A new kernel configuration starts again.
    const int key = (frame_.shadow ? 1 : 0) | (frame_.oct ? 2 : 0) | (frame_.diffuse ? 4 : 0) | (frame_.deltaHeld ? 8 : 0);
    // The clear pipeline is left alone because its file does not depend on these switches.
    // Resetting failed and queued gives the new configuration its own file check and its own place
    // in the queue.
    if (key != c.key) {
        c.main = nullptr;
        c.delta = nullptr;
        c.photons = nullptr;
        c.key = key;
        c.failed = false;
        c.queued = false;
    }
    // 2.
    if (c.main && c.photons && c.clear && (!frame_.deltaHeld || c.delta)) return true;
    // A failure holds until the key changes, which spares later frames the file checks and a
    // repeated message.
    if (c.failed) return false;
    // 3. The files.
    const std::string s = frame_.shadow ? "-shadow" : "";
    const std::filesystem::path main = gpu::kernelVariantPath(core_.kernelFolder / ("ray" + s + "-ld-caus.dxil"), frame_.oct, frame_.diffuse);
    const std::filesystem::path delta =
        gpu::kernelVariantPath(core_.kernelFolder / ("ray-delta" + s + "-ld-caus.dxil"), frame_.oct, frame_.diffuse);
    const std::filesystem::path photons = gpu::kernelVariantPath(core_.kernelFolder / "caustic-photons.dxil", frame_.oct, frame_.diffuse);
    const std::filesystem::path clear = core_.kernelFolder / "caustic-clear.dxil";
    // Puts -hmr before the extension, so ray-ld-caus.dxil would pair with ray-ld-caus-hmr.dxil.
    // The twin is optional: its absence does not fail the set.
    const std::filesystem::path twin = main.parent_path() / (main.stem().string() + "-hmr" + main.extension().string());
    if (core_.recordsBound) c.hmrTwin = kernelFileExists(twin);
    // 4. Every file must be there.
    std::vector<std::filesystem::path> needed{main, photons};
    if (frame_.deltaHeld) needed.push_back(delta);
    needed.push_back(clear);
    for (const auto& path : needed) {
        if (kernelFileExists(path)) continue;
        c.failed = true;
        std::cerr << "CAUSTICS kernels missing (" << path.string() << "): caustics are not rendered\n";
        std::cerr.flush();
        return false;
    }
    // 5. In the background unless the caller waits or the warm-up compiled them.
    auto warm = [&](const std::filesystem::path& p) {
        auto future = gpu::ShaderWarmup::instance().result(core_.device.get(), core_.rootSignature.get(), p);
        // A zero wait polls without blocking. A compile that ended in an exception is ready too;
        // load deals with that case.
        return future && future->valid() && future->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // The clear kernel is not waited for, so it does not hold back the switch; load fetches it
    // below.
    std::vector<std::filesystem::path> compiled{main, photons};
    if (frame_.deltaHeld) compiled.push_back(delta);
    const bool allWarm = std::all_of(compiled.begin(), compiled.end(), warm);
    if (!loadNow && !allWarm) {
        if (!c.queued) {
            std::vector<std::filesystem::path> queue = compiled;
            if (c.hmrTwin) queue.push_back(twin);
            gpu::ShaderWarmup::instance().enqueue(queue, 2, 0);
            // Stops later frames from queueing the same files again while they compile.
            c.queued = true;
        }
        // Looks again, since a compile may have finished after the first check.
        if (!std::all_of(compiled.begin(), compiled.end(), warm)) return false;
    }
    // 6. The pipelines (the variant suffixes are already in the paths).
    auto load = [&](const std::filesystem::path& p) {
        const std::filesystem::path base = p.parent_path() / p.filename();
        PipelineRef pipeline;
        auto future = gpu::ShaderWarmup::instance().result(core_.device.get(), core_.rootSignature.get(), base);
        if (future && future->valid()) {
            try {
                // get() waits for an unfinished compile and rethrows its exception. The catch
                // turns that into a null pipeline, so the direct compile below has its turn, and
                // an exception from that one reaches the caller.
                pipeline = future->get();
            } catch (...) {
                pipeline = nullptr;
            }
        }
        if (!pipeline) pipeline = gpu::createComputePipeline(core_.device.get(), core_.rootSignature.get(), base);
        // The light cache and NEE visibility loaders write to the same map under this mutex.
        std::lock_guard<std::mutex> lock(core_.kernelMapMutex);
        core_.kernelPaths[pipeline.get()] = base;
        return pipeline;
    };
    c.main = load(main);
    c.photons = load(photons);
    if (frame_.deltaHeld) c.delta = load(delta);
    if (!c.clear) c.clear = load(clear);
    log_stream::writeLine("CAUSTICS kernels " + main.string() + (frame_.deltaHeld ? " + delta" : ""));
    return true;
}

// Gathers spheres, sun and lights into setup rows, uploads them, then records the clear and the
// shots on the open command list. It sets no root signature, so the one these pipelines were
// created with must already be bound.
void Renderer::recordCausticPhotons(const LightingSettings& lighting, std::uint32_t sampleIndex,
                                    std::uint32_t frameCounter) {
    namespace lw = lighting::word;
    using namespace caustic_contract;
    CausticState& c = passes_.caustics;
    const CausticsSettings settings = causticsSettings();
    // 1.
    caustics::CausticSetup setup;
    setup.spheres = c.spheres;
    setup.photons = caustics::photonBudget(settings.quality);
    setup.sampleIndex = sampleIndex;
    setup.frameCounter = frameCounter;
    for (int a = 0; a < 3; ++a) setup.sceneCentre[a] = 0.5f * (scene_.build.sceneBounds[a] + scene_.build.sceneBounds[3 + a]);
    {
        const float dx = scene_.build.sceneBounds[3] - scene_.build.sceneBounds[0], dy = scene_.build.sceneBounds[4] - scene_.build.sceneBounds[1],
                    dz = scene_.build.sceneBounds[5] - scene_.build.sceneBounds[2];
        // Half the diagonal of the scene box: a box of 2 by 3 by 6 has the diagonal 7 and so the
        // radius 3.5.
        setup.sceneRadius = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    // Both are pointers into CausticState, so the vectors must not be resized before
    // buildCausticSetup has returned.
    setup.materialFlags = &c.hostFlags;
    setup.instanceKinds = &c.instanceKinds;
    // 2. The sun.
    const float sunIntensity = lighting[lw::sunIntensity];
    if (sunIntensity > 0 && lighting[lw::sunElevation] > -1) {
        // A temperature of 5500 gives 0, and 9000 or more gives 1.
        const float g = std::clamp((lighting[lw::temperature] - 5500.0f) / 3500.0f, -4.2f, 1.0f);
        caustics::CausticSource sun;
        sun.kind = caustics::kSun;
        // At g = 0 the terms are about 0.808 + 2.467 + 0.213, so the power is 3.488 times the
        // intensity.
        sun.power = ((3.8f - 0.6f * g) * 0.2126f + 2.4674401f + (2.95f + 0.7f * g) * 0.0722f) * sunIntensity;
        setup.sources.push_back(sun);
    }
    // 3. The lights of the uploaded list.
    const float gain = lighting[lw::localLightGain];
    if (gain > 0) {
        const std::vector<SceneLight>& list = lights_.lights.uploadedLights;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const SceneLight& l = list[i];
            // Writing the radiance test as a negation also skips a NaN radiance.
            if ((l.flags & 0x8u) || (l.flags & 0x800000u) || !(l.radiance > 0)) continue;
            caustics::CausticSource s;
            s.kind = l.type == 4 ? caustics::kDirectional : caustics::kPositional;
            // This is the index in the uploaded list, not among the sources: when light 1 of three
            // is skipped, the last one still carries 2.
            s.lightIndex = static_cast<std::uint32_t>(i);
            const bool area = l.type == 0 || l.type == 1 || l.type == 2 || l.type == 5;
            // For these four types the power grows with the area, and an area of 3.14159265 gives
            // the factor 1. The lower bound keeps a zero or negative area from cancelling or
            // negating the power.
            const float factor = area ? std::max(0.000001f, l.area) / 3.14159265f : 1.0f;
            s.power = l.radiance * (0.2126f * l.color.x + 0.7152f * l.color.y + 0.0722f * l.color.z) * factor * gain;
            s.position[0] = l.position.x, s.position[1] = l.position.y, s.position[2] = l.position.z;
            setup.sources.push_back(s);
        }
    }
    // 4.
    const caustics::SetupRows rows = caustics::buildCausticSetup(setup);
    // 5. The grid, once; the setup buffer, grown when it must.
    const std::uint32_t base = static_cast<std::uint32_t>(core_.descriptorBase);
    // The grid has a fixed size, so the buffer and its descriptor are made on first use and then
    // kept.
    if (!c.grid) {
        c.grid = createBuffer(kGridBytes, sgpu::HeapType::Default, sgpu::ResourceStates::UnorderedAccess, true,
                              "caustic photon grid");
        sgpu::UnorderedAccessViewDesc view;
        view.format = sgpu::Format::R32_TYPELESS;
        view.viewDimension = sgpu::UavDimension::Buffer;
        view.numElements = static_cast<std::uint32_t>(kGridWords);
        view.bufferFlags = sgpu::BufferUavFlags::Raw;
        core_.device->createUnorderedAccessView(c.grid.get(), nullptr, &view, uavDescriptor(base + kGridSlot));
    }
    const std::uint64_t bytes = rows.words.size() * 4;
    // The buffer grows when the rows no longer fit and does not shrink again.
    if (!c.setup || bytes > c.setupCapacity) {
        const std::uint64_t capacity = std::max<std::uint64_t>(bytes, caustics::kMinSetupBytes);
        c.setup = createBuffer(capacity, sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead, false,
                               "caustic setup rows");
        c.setupCapacity = capacity;
        sgpu::ShaderResourceViewDesc view;
        view.viewDimension = sgpu::SrvDimension::Buffer;
        // The view spans the whole capacity, not just the rows in use, so a change in row count
        // within it needs no new descriptor.
        view.numElements = static_cast<std::uint32_t>(capacity / 16);
        view.structureByteStride = 16;
        // The slot has to be rewritten together with the buffer, as its old descriptor refers to
        // the replaced one.
        core_.device->createShaderResourceView(c.setup.get(), &view, uavDescriptor(base + kSetupSlot));
    }
    updateConstantBuffer(c.setup.get(), rows.words.data(), bytes);
    // 6. One line whenever what the pass does changes.
    const std::int32_t quality = std::clamp(settings.quality, 0, 2);
    // From the lowest bit up: one bit for active, seven for the sources, eight for the spheres,
    // then the quality. Quality 1 with 2 spheres, 3 sources and active gives ((256 + 2) * 128 + 3)
    // * 2 + 1 = 66055.
    const std::uint32_t key =
        ((((static_cast<std::uint32_t>(quality) << 8) | rows.sphereCount) << 7 | rows.sourceCount) * 2) | (rows.active ? 1u : 0u);
    if (key != c.lastFrameKey) {
        c.lastFrameKey = key;
        log_stream::writeLine("CAUSTICS frame active=" + std::string(rows.active ? "1" : "0") +
                              " photons=" + std::to_string(setup.photons) + " sources=" + std::to_string(rows.sourceCount) +
                              " spheres=" + std::to_string(rows.sphereCount) +
                              " generators=" + std::to_string(c.generatorInstances.size()) + " levels=0x" + hex(rows.levelMask));
    }
    // 7. Clear, then shoot.
    uavBarrier(nullptr);
    core_.list->setPipelineState(c.clear.get());
    // Runs even when there is nothing to shoot, so the grid does not keep the photons of an
    // earlier frame.
    dispatchLogged(c.clear.get(), kClearGroups, 1, 1);
    // Without this barrier the shots could overlap the clear and lose photons to it.
    uavBarrier(c.grid.get());
    if (rows.active) {
        core_.list->setPipelineState(c.photons.get());
        // Rounds up so that a partly filled last group is still dispatched: 1000 photons in groups
        // of 64 would take 16 groups.
        dispatchLogged(c.photons.get(), (setup.photons + kPhotonGroupSize - 1) / kPhotonGroupSize, 1, 1);
        uavBarrier(c.grid.get());
    }
}
