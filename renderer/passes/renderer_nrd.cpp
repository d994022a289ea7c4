// The renderer's real-time denoiser: switching it on (creating or adopting the instance,
// loading the compose kernel, creating the buffers the kernels write for it), the active
// switch, kernel readiness, the memory report, the background start-up's queries and join,
// and the diagnostic capture of the denoiser inputs.

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/passes/nrd_hooks.h"
#include "renderer/renderer.h"
#include "storage/pending_output.h"

namespace {

// Switches the real-time denoiser on and off, hands it each frame's matrices and jitter, and
// writes its inputs to disk on request. The denoiser itself comes from a factory that the program
// installs, or from an instance the background start-up has already built. enableNrd creates the
// instance and its buffers, after which setNrdActive flips a switch without freeing anything.
// Turning it on or off invalidates the accumulated history, so no frame blends results from the
// two modes.
NrdFactory& factorySlot() {
    static NrdFactory factory;
    return factory;
}

// These go to uavDescriptor as they are, without the descriptor base that the cache buffers add to
// their slots.
constexpr std::uint32_t kNrdSrvStart = 3, kNrdUavStart = 7;

// Writes bytes to a file in the folder through a pending output; false when that failed.
bool writeCaptureFile(const std::filesystem::path& target, const void* data, std::size_t bytes) {
    try {
        PendingOutput out(target, true);
        {
            std::ofstream file(out.temporaryPath(), std::ios::binary | std::ios::trunc);
            file.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
            // Closing flushes the buffered bytes, so the stream is tested after it; a full disk
            // may show up only here.
            file.close();
            if (!file) return false;
        }
        // Reached only after a complete write, so a failed one returns without committing the
        // output.
        out.commit();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

const char* flag(bool on) { return on ? "true" : "false"; }

}  // namespace

// Takes effect when enableNrd next has to create an instance; a denoiser that already exists is
// kept.
void setNrdFactory(NrdFactory factory) { factorySlot() = std::move(factory); }
const NrdFactory& nrdFactory() { return factorySlot(); }

// Builds the compose kernel, instance and buffers in locals and stores them in the last step, so
// an exception on the way leaves nrd unset and the denoiser off. The delta kernel and linear
// history are the exception, being replaced at once.
void Renderer::enableNrd(bool raw, float fixedFrameMs, bool temporalResolve) {
    // 1, 2.
    if (passes_.nrd) {
        // With an instance present the arguments are ignored: raw mode and the fixed frame time
        // stay as they were first set.
        setNrdActive(true);
        return;
    }
    if (frame_.wavefront) throw std::runtime_error("NRD and experimental wavefront cannot be combined");
    // 3. The compose kernel waits aside until everything else exists.
    PipelineRef compose = loadKernel(core_.kernelFolder / "ray-nrd-compose.dxil");
    const std::uint32_t w = static_cast<std::uint32_t>(core_.width), h = static_cast<std::uint32_t>(core_.height);
    const auto uav = sgpu::ResourceStates::UnorderedAccess;
    // 4. The delta kernel and its history replace the previous ones at once.
    if (frame_.deltaHeld) {
        passes_.nrdSecondary = loadKernel(core_.kernelFolder / (frame_.shadow ? "ray-delta-shadow.dxil" : "ray-delta.dxil"));
        // Widening to 64 bits before multiplying avoids overflow at large sizes. This buffer has
        // 16 bytes per pixel, 33177600 for 1920 by 1080.
        passes_.nrdLinearHistory = createBuffer(std::uint64_t(w) * h * 16, sgpu::HeapType::Default, uav, true);
    }
    // 5. The background start-up's instance, when it was built for this size in real time.
    std::unique_ptr<NrdInstance> instance;
    if (passes_.nrdStartup) {
        // takeNrd hands over ownership, so an instance of the wrong size, or one built when a
        // fixed frame time is wanted, is destroyed at the end of this block.
        std::unique_ptr<NrdInstance> built = passes_.nrdStartup->takeNrd();
        if (built && fixedFrameMs == 0.0f && built->width() == w && built->height() == h) instance = std::move(built);
    }
    // 6.
    if (!instance) {
        if (!nrdFactory()) throw std::runtime_error("No NRD denoiser is installed in this program");
        instance = nrdFactory()(core_.device.get(), w, h, fixedFrameMs);
    }
    // 7.
    ResourceRef primarySun = createBuffer(std::uint64_t(w) * h * 32, sgpu::HeapType::Default, uav, true);
    // Room for two banks of 64 bytes per pixel; saveNrdCapture copies one of them.
    ResourceRef resolvedHistory = createBuffer(std::uint64_t(w) * h * 128, sgpu::HeapType::Default, uav, true);
    // 8.
    instance->writeViewDescriptors(uavDescriptor(kNrdSrvStart), uavDescriptor(kNrdUavStart), raw);
    // 9.
    passes_.nrdPrimarySun = std::move(primarySun);
    passes_.nrdResolvedHistory = std::move(resolvedHistory);
    passes_.nrdRaw = raw;
    passes_.temporalResolve = temporalResolve;
    passes_.nrdFixedFrameMs = fixedFrameMs;
    passes_.nrdCompose = std::move(compose);
    passes_.nrd = std::move(instance);
    passes_.nrdOn = true;
    // Samples gathered before the switch must not be blended with denoised frames.
    frame_.accumulation.historyValid = false;
}

// The first switch-on creates the denoiser with default arguments. enableNrd calls back here only
// when an instance exists, so the two do not recurse without end.
void Renderer::setNrdActive(bool on) {
    if (on && !passes_.nrd) {
        enableNrd(false, 0.0f, true);
        return;
    }
    if (on == passes_.nrdOn) return;
    passes_.nrdOn = on;
    // The stored camera matrix and the history belong to the previous mode, so both are dropped; a
    // call that changes nothing has returned before this.
    frame_.previousViewProjectionValid = false;
    frame_.accumulation.historyValid = false;
}

// Checks the same files that enableNrd loads, so the two lists of names must be kept in step.
bool Renderer::nrdKernelsReady() {
    if (!isKernelWarm(core_.kernelFolder / "ray-nrd-compose.dxil")) return false;
    if (frame_.deltaHeld && !isKernelWarm(core_.kernelFolder / (frame_.shadow ? "ray-delta-shadow.dxil" : "ray-delta.dxil")))
        return false;
    return true;
}

// Overwrites both outputs and then adds up what is in use and what the background start-up holds,
// so passing in old totals does no harm.
void Renderer::denoiserMemoryBytes(std::uint64_t& nrd, std::uint64_t& fsr) const {
    nrd = 0;
    fsr = 0;
    if (passes_.nrd) nrd += passes_.nrd->gpuMemoryBytes();
    if (frame_.backends) fsr += frame_.backends->fsrMemoryBytes();
    if (passes_.nrdStartup) {
        std::uint64_t n = 0, f = 0;
        passes_.nrdStartup->memoryBytes(n, f);
        nrd += n;
        fsr += f;
    }
}

bool Renderer::denoiserStartupPending() const { return passes_.nrdStartup && passes_.nrdStartup->allPending(); }

bool Renderer::nrdStartupPending() const { return passes_.nrdStartup && passes_.nrdStartup->nrdPending(); }

void Renderer::joinDenoiserStartup() {
    // A true result from join sets dlssStartupBlocked; a false one leaves the flag as it was.
    if (passes_.nrdStartup && passes_.nrdStartup->join()) passes_.dlssStartupBlocked = true;
}

// Copies the three history buffers to readback memory, waits for the GPU, then writes the files in
// turn. A failure part way throws and leaves the files already written in place.
void Renderer::saveNrdCapture(const std::filesystem::path& folder) {
    // 1.
    if (!passes_.nrdOn) throw std::runtime_error("NRD capture requires active NRD");
    if (!passes_.nrd || !passes_.nrdPrimarySun || !passes_.nrdResolvedHistory)
        throw std::runtime_error("NRD capture requires the denoiser's buffers");
    const std::uint64_t w = static_cast<std::uint64_t>(core_.width), h = static_cast<std::uint64_t>(core_.height);
    // The lowest bit of the frame index picks the bank: frame 7 reads bank 1, which starts w * h *
    // 64 bytes into the resolved history.
    const std::uint32_t counter = frame_.accumulation.frameIndex, bank = counter & 1u;
    // 2. Released when the capture ends, also when it throws (8).
    ResourceRef readback[3] = {readbackBuffer(w * h * 16), readbackBuffer(w * h * 32), readbackBuffer(w * h * 64)};
    // 3. Without a delta kernel there is no linear history: its file holds zeros.
    resetCommandList();
    passes_.nrd->readbackCapture(core_.list.get());
    const std::uint64_t offsets[3] = {0, 0, w * bank * h * 64};
    sgpu::Resource* sources[3] = {passes_.nrdLinearHistory.get(), passes_.nrdPrimarySun.get(), passes_.nrdResolvedHistory.get()};
    for (int i = 0; i < 3; ++i) {
        if (!sources[i]) continue;
        // The size comes from the readback buffer, not the source, so just one bank of the
        // resolved history is copied.
        const std::uint64_t bytes = readback[i]->getDesc().width;
        transitionBarrier(sources[i], sgpu::ResourceStates::UnorderedAccess, sgpu::ResourceStates::CopySource);
        core_.list->copyBufferRegion(readback[i].get(), 0, sources[i], offsets[i], bytes);
        transitionBarrier(sources[i], sgpu::ResourceStates::CopySource, sgpu::ResourceStates::UnorderedAccess);
    }
    // 4.
    submitAndWait();
    // The denoiser's own readback holds its data once the GPU is done, so this must follow
    // submitAndWait.
    passes_.nrd->writeCapture(folder);
    // 5 to 7.
    struct Step {
        const char* mapText;
        const char* file;
        const char* failure;
    };
    const Step steps[3] = {
        {"NRD linear history map", "linear-history.bin", "NRD linear history capture failed"},
        {"NRD primary Sun map", "primary-sun.bin", "NRD primary Sun capture failed"},
        {"NRD resolved history map", "resolved-history.bin", "NRD resolved history capture failed"},
    };
    const std::string size = "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h);
    // The first entry stays empty because the linear history has no metadata file. In the third,
    // two of the flags follow frame_.oct, while rawMode follows nrdRaw.
    const std::string json[3] = {
        "",
        size + ",\"format\":\"float32x4\",\"recordsPerPixel\":2,\"records\":[\"current\",\"progressive\"]}\r\n",
        size + ",\"recordBytes\":64,\"sequence\":" + std::to_string(counter) + ",\"bank\":" + std::to_string(bank) +
            ",\"flags\":" + std::to_string(frame_.previousFlags) + ",\"rawModeResolvedColorCaptured\":" + flag(frame_.oct) +
            ",\"class5RawFieldIsUnfiltered\":" + flag(frame_.oct) + ",\"rawMode\":" + flag(passes_.nrdRaw) +
            ",\"fields\":[\"resolvedRGB/historyLength\",\"worldPosition/uintInstance\",\"geometricNormal/"
            "uintMaterialClass\",\"rawRGB/uintReason\"]}\r\n",
    };
    const char* jsonFile[3] = {nullptr, "primary-sun.json", "resolved-history.json"};
    const char* jsonFailure[3] = {nullptr, "NRD primary Sun metadata failed", "NRD resolved history metadata failed"};
    for (int i = 0; i < 3; ++i) {
        void* data = nullptr;
        gpu::throwIfFailed(readback[i]->map(0, nullptr, &data), steps[i].mapText);
        const bool written = writeCaptureFile(folder / steps[i].file, data, readback[i]->getDesc().width);
        // Unmapped before the result is tested, so a failed write does not leave the buffer
        // mapped.
        readback[i]->unmap(0, nullptr);
        if (!written) throw std::runtime_error(steps[i].failure);
        if (jsonFile[i] && !writeCaptureFile(folder / jsonFile[i], json[i].data(), json[i].size()))
            throw std::runtime_error(jsonFailure[i]);
    }
}

// Does nothing without an instance but does not look at nrdOn, so the caller decides whether the
// denoiser should run.
void Renderer::recordNrdPasses(const NrdDispatch& d) {
    if (!passes_.nrd) return;
    // Comes before the dispatch because the textures may have been given up in standby. A result
    // above 0 is the time the restore took, and 0 logs nothing.
    const double restoredMs = passes_.nrd->ensureTextures();
    if (restoredMs > 0)
        log_stream::writeLine("STANDBY NRD pools restored ms=" + std::to_string(std::llround(restoredMs)));
    const float jitter[2] = {d.jitterX, d.jitterY};
    passes_.nrd->dispatch(core_.list.get(), d.matrices.view.m, d.matrices.projection.m, jitter, d.reset, d.traceWidth, d.traceHeight);
}
