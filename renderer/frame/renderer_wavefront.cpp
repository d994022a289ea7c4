// The experimental wavefront mode: the path tracer as a chain of small kernels (initialise,
// then per bounce kick, trace and shade, then resolve) whose trace and shade steps are
// sized on the device through indirect dispatches.

#include <algorithm>
#include <cmath>

#include "platform/sgpu/sgpu.h"
#include "renderer/frame/work.h"
#include "renderer/renderer.h"

namespace wavefront {

// Rounds to the nearest whole bounce and holds it to 1 to 8: 0.4 gives 1, 2.5 gives 3, 20 gives 8.
// Non-finite input is settled first, because a NaN would pass through the clamp and has no defined
// integer conversion; plus infinity gives 8, NaN and minus infinity give 1.
std::uint32_t bounces(float pathDepth) {
    if (!std::isfinite(pathDepth)) return pathDepth > 0 ? 8u : 1u;
    const float rounded = std::round(pathDepth);
    return static_cast<std::uint32_t>(std::clamp(rounded, 1.0f, 8.0f));
}

}  // namespace wavefront

namespace {

// Root parameters the wavefront kernels read beside the trace bindings.
constexpr std::uint32_t kRootPathA = 21, kRootPathB = 22, kRootIteration = 23, kRootQueueA = 24, kRootQueueB = 25,
                        kRootArguments = 26;

}  // namespace

// Everything is built in a local state, so a throw on the way leaves frame_ as it was. A set init
// pipeline marks the mode as ready, which makes a second call return early.
void Renderer::enableWavefront() {
    // 1, 2.
    if (passes_.nrdOn) throw std::runtime_error("NRD and experimental wavefront cannot be combined");
    if (frame_.wave.init) return;
    // 3. Wave operations.
    sgpu::FeatureDataOptions1 options;
    if (core_.device->checkFeatureSupport(sgpu::Feature::Options1, &options, sizeof options) < 0)
        throw std::runtime_error("Wave operation support");
    if (!options.waveOps) throw std::runtime_error("Wavefront rendering requires shader wave operations");
    // 4. The kernels, in order; nothing is stored before all of them and the buffers exist.
    WavefrontState next;
    next.init = loadKernel(core_.kernelFolder / "ray-wave-init.dxil");
    next.trace = loadKernel(core_.kernelFolder / "ray-wave-trace.dxil");
    // The shadow flag is read here only; a later call returns before this line and keeps the
    // kernel chosen first.
    next.shade = loadKernel(core_.kernelFolder / (frame_.shadow ? "ray-wave-shade-shadow.dxil" : "ray-wave-shade.dxil"));
    next.resolve = loadKernel(core_.kernelFolder / "ray-wave-resolve.dxil");
    next.kick = loadKernel(core_.kernelFolder / "ray-wave-kick.dxil");
    // 5. Path states, queues, arguments and the command signature.
    const std::uint32_t w = static_cast<std::uint32_t>(core_.width), h = static_cast<std::uint32_t>(core_.height);
    const auto uav = sgpu::ResourceStates::UnorderedAccess;
    next.pathA = createBuffer(wavefront::pathStateBytes(w, h), sgpu::HeapType::Default, uav, true);
    next.pathB = createBuffer(wavefront::pathStateBytes(w, h), sgpu::HeapType::Default, uav, true);
    next.queueA = createBuffer(wavefront::queueBytes(w, h), sgpu::HeapType::Default, uav, true);
    next.queueB = createBuffer(wavefront::queueBytes(w, h), sgpu::HeapType::Default, uav, true);
    next.arguments = createBuffer(wavefront::kArgumentBytes, sgpu::HeapType::Default, uav, true);
    sgpu::IndirectArgumentDesc argument;
    argument.type = sgpu::IndirectArgumentType::Dispatch;
    sgpu::CommandSignatureDesc desc;
    // One dispatch argument is three 32-bit group counts, hence 12 bytes. The signature changes no
    // root arguments, so it is created without a root signature.
    desc.byteStride = 12;
    desc.numArgumentDescs = 1;
    desc.argumentDescs = &argument;
    if (core_.device->createCommandSignature(desc, nullptr, next.signature.put()) < 0 || !next.signature)
        throw std::runtime_error("Wavefront dispatch signature");
    // 6. The init pipeline goes last and switches the mode on.
    sgpu::Ref<sgpu::PipelineState> init = next.init;
    next.init = nullptr;
    frame_.wave = next;
    frame_.wave.init = init;
    frame_.wavefront = true;
    // Samples gathered before the switch must not blend with those of the wavefront kernels.
    frame_.accumulation.historyValid = false;
}

// Needs a successful enableWavefront, and the root signature and trace bindings already set on the
// list, since only the extra root parameters are set here. It records and does not submit.
void Renderer::recordWavefront(FrameWork& w) {
    // 1, 2.
    uavBarrier(nullptr);
    core_.list->setComputeRootUnorderedAccessView(kRootPathA, frame_.wave.pathA->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(kRootPathB, frame_.wave.pathB->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(kRootQueueA, frame_.wave.queueA->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(kRootQueueB, frame_.wave.queueB->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(kRootArguments, frame_.wave.arguments->getGPUVirtualAddress());
    // 3.
    const std::uint32_t groupsX = (static_cast<std::uint32_t>(core_.width) + 7) / 8,
                        groupsY = (static_cast<std::uint32_t>(core_.height) + 7) / 8;
    // Group counts round up so that a partly filled edge group still runs: a width of 1921 gives
    // 241 groups.
    core_.list->setPipelineState(frame_.wave.init.get());
    dispatchLogged(frame_.wave.init.get(), groupsX, groupsY, 1);
    uavBarrier(nullptr);
    // 4, 5.
    const std::uint32_t bounces = wavefront::bounces(w.settings[lighting::word::pathDepth]);
    const auto uav = sgpu::ResourceStates::UnorderedAccess, indirect = sgpu::ResourceStates::IndirectArgument;
    // The upper bound is included, so 3 bounces run four rounds, numbered 0 to 3.
    for (std::uint32_t i = 0; i <= bounces; ++i) {
        core_.list->setComputeRoot32BitConstant(kRootIteration, i, 0);
        core_.list->setPipelineState(frame_.wave.kick.get());
        dispatchLogged(frame_.wave.kick.get(), 1, 1, 1);
        uavBarrier(nullptr);
        // The arguments buffer must leave the unordered access state before an indirect dispatch
        // may read its group counts.
        transitionBarrier(frame_.wave.arguments.get(), uav, indirect);
        core_.list->setPipelineState(frame_.wave.trace.get());
        logCommand("dispatch indirect " + kernelName(frame_.wave.trace.get()));
        core_.list->executeIndirect(frame_.wave.signature.get(), 1, frame_.wave.arguments.get(), 0, nullptr, 0);
        uavBarrier(nullptr);
        // Shade reads the same arguments as trace, so both run with the group counts in place
        // after this round's kick.
        core_.list->setPipelineState(frame_.wave.shade.get());
        logCommand("dispatch indirect " + kernelName(frame_.wave.shade.get()));
        core_.list->executeIndirect(frame_.wave.signature.get(), 1, frame_.wave.arguments.get(), 0, nullptr, 0);
        uavBarrier(nullptr);
        // Back to the state the buffer was created in, which the next round's kick and the next
        // frame's first transition both expect.
        transitionBarrier(frame_.wave.arguments.get(), indirect, uav);
    }
    // 6.
    core_.list->setPipelineState(frame_.wave.resolve.get());
    dispatchLogged(frame_.wave.resolve.get(), groupsX, groupsY, 1);
}
