// The Ray Reconstruction energy correction on the renderer: the passes after the
// evaluation, the readback of the cells that feeds the depth match and the still frame's
// part of the depth match (the frame driver's use with its rest countdown is in
// frame/pass_choices.cpp).

#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "gpu/kernel_files.h"
#include "renderer/renderer.h"

namespace {

using sgpu::ResourceStates;
// The index here is the order in which ensureRrEnergyPasses fills its pipelines before moving them
// to cells, tiles and apply, so swapping two names would run the wrong kernel in a pass.
constexpr const char* kPassFiles[3] = {"rr-energy-cells.dxil", "rr-energy-tiles.dxil", "rr-energy-apply.dxil"};

}  // namespace

// Builds root signature and pipelines in locals and stores the root last: a non-null root is what
// tells later calls that everything exists, so a throw on the way leaves the state to be built
// again. A missing file sets passesMissing instead, which recordRrEnergy tests before it gets
// here, so the message is not repeated on the following frames.
bool Renderer::ensureRrEnergyPasses() {
    RrEnergyState& s = passes_.rrEnergyState;
    if (s.root) return true;
    for (const char* file : kPassFiles)
        if (!gpu::isKernelFilePresent(core_.kernelFolder / file)) {
            s.passesMissing = true;
            std::cerr << "RR ENERGY passes missing (" << file << "): DLSS-RR output shown as it is" << std::endl;
            return false;
        }
    sgpu::RootSignatureDesc desc;
    sgpu::RootParameter constants;
    constants.parameterType = sgpu::RootParameterType::Constants32Bit;
    constants.shaderRegister = 0;
    // Must equal the number of values that recordRrEnergy passes from rr_energy::Constants; a new
    // field there needs both counts raised.
    constants.num32BitValues = 12;
    desc.parameters.push_back(constants);
    sgpu::RootParameter table;
    table.parameterType = sgpu::RootParameterType::DescriptorTable;
    // The table starts at the first slot of the inputs heap, so kOutputView, the slot
    // recordRrEnergy writes, has to lie inside this range.
    table.ranges.push_back({sgpu::DescriptorRangeType::Uav, rr_energy::kInputViews, 0, 0, 0});
    desc.parameters.push_back(table);
    // The push order fixes the root parameter indices: register 8 becomes parameter 2 and takes
    // the tiles buffer, register 9 becomes parameter 3 and takes the cells buffer.
    for (std::uint32_t reg : {8u, 9u}) {
        sgpu::RootParameter view;
        view.parameterType = sgpu::RootParameterType::Uav;
        view.shaderRegister = reg;
        desc.parameters.push_back(view);
    }
    sgpu::Ref<sgpu::Blob> blob, error;
    gpu::throwIfFailed(sgpu::serializeRootSignature(desc, sgpu::RootSignatureVersion::V1_0, blob.put(), error.put()),
                       "RR energy root signature");
    sgpu::Ref<sgpu::RootSignature> root;
    gpu::throwIfFailed(core_.device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(), root.put()),
                       "RR energy root");
    PipelineRef pipelines[3];
    for (int i = 0; i < 3; ++i) {
        const std::filesystem::path path = core_.kernelFolder / kPassFiles[i];
        std::ifstream in(path, std::ios::binary);
        // The inner parentheses keep this from being parsed as a function declaration. The
        // description below holds a raw pointer into the vector, which therefore has to live until
        // the pipeline is created.
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        sgpu::ComputePipelineStateDesc pso;
        pso.rootSignature = root.get();
        pso.cs.bytecode = bytes.data();
        pso.cs.bytecodeLength = bytes.size();
        gpu::throwIfFailed(core_.device->createComputePipelineState(pso, pipelines[i].put()), "RR energy pipeline");
        // Taken after the pipeline is built, so the lock is held for the map entry and not for the
        // slow creation.
        std::lock_guard<std::mutex> lock(core_.kernelMapMutex);
        core_.kernelPaths[pipelines[i].get()] = path;
    }
    s.tilesBuffer = createBuffer(rr_energy::kBufferBytes, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                 "RR energy tiles (lane NB)");
    s.cellsBuffer = createBuffer(rr_energy::kBufferBytes, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                 "RR energy cells (lane NB)");
    // A readback buffer stays in the copy destination state for good, which is why only the cells
    // buffer is transitioned around the copy.
    s.readback = createBuffer(rr_energy::kBufferBytes, sgpu::HeapType::Readback, ResourceStates::CopyDest, false,
                              "RR energy readback (lane NB)");
    s.cells = std::move(pipelines[0]);
    s.tiles = std::move(pipelines[1]);
    s.apply = std::move(pipelines[2]);
    s.root = std::move(root);
    return true;
}

// Returns false with nothing recorded when the passes, the output or the heap are absent.
// Otherwise `changed` collects whatever makes a running countdown stale: a reset, the first build,
// another output or other settings.
bool Renderer::recordRrEnergy(std::uint32_t traceWidth, std::uint32_t traceHeight, bool reset, std::uint32_t depth,
                              bool statisticsReset) {
    RrEnergyState& s = passes_.rrEnergyState;
    // 1.
    sgpu::Resource* output = frame_.backends ? frame_.backends->dlssOutput() : nullptr;
    sgpu::DescriptorHeap* heap = frame_.backends ? frame_.backends->dlssInputsHeap() : nullptr;
    if (s.passesMissing || !output || !heap) return false;
    // 2.
    bool changed = reset;
    if (!s.root) {
        if (!ensureRrEnergyPasses()) return false;
        changed = true;
    }
    // 3. The output's view in slot 7 of the inputs heap.
    if (output != s.boundOutput) {
        sgpu::UnorderedAccessViewDesc view;
        view.format = sgpu::Format::R16G16B16A16_FLOAT;
        view.viewDimension = sgpu::UavDimension::Texture2D;
        sgpu::CpuDescriptorHandle slot = heap->getCPUDescriptorHandleForHeapStart();
        // Descriptor sizes differ between devices, so the step to the slot is queried and not
        // assumed.
        slot.ptr += std::uint64_t{rr_energy::kOutputView} *
                    core_.device->getDescriptorHandleIncrementSize(sgpu::DescriptorHeapType::CbvSrvUav);
        core_.device->createUnorderedAccessView(output, nullptr, &view, slot);
        s.boundOutput = output;
        changed = true;
    }
    // 4.
    if (!s.applied || !sameRrEnergySettings(s.last, passes_.rrEnergy)) {
        // Until `applied` is set, `last` holds no real settings; testing the flag first makes the
        // first frame count as a change even if the values happen to match.
        s.last = passes_.rrEnergy;
        s.applied = true;
        changed = true;
    }
    // 5, 6.
    readRrEnergyStats();
    if (!passes_.rrEnergy.depthMatch) s.gains.reset();
    // 7.
    const float candidate = depth >= 1 && depth < RrDepthGains::kDepths ? s.gains.gain[depth] : 1.0f;
    if (changed) s.countdown = 0;
    // The gain is frozen while the countdown runs, so a still frame that moves the gains cannot
    // cause a jump during the fade. A settings change at countdown 7 sets it to 0 above and the
    // current gain is taken at once.
    if (s.countdown == 0) s.gainInUse = candidate;
    // 8.
    const rr_energy::Constants c = makeRrEnergyConstants(passes_.rrEnergy, traceWidth, traceHeight, static_cast<std::uint32_t>(core_.width),
                                                         static_cast<std::uint32_t>(core_.height), reset, s.countdown, s.gainInUse);
    sgpu::DescriptorHeap* heaps[] = {heap};
    core_.list->setDescriptorHeaps(1, heaps);
    core_.list->setComputeRootSignature(s.root.get());
    core_.list->setComputeRoot32BitConstants(0, 12, &c, 0);
    core_.list->setComputeRootDescriptorTable(1, heap->getGPUDescriptorHandleForHeapStart());
    core_.list->setComputeRootUnorderedAccessView(2, s.tilesBuffer->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(3, s.cellsBuffer->getGPUVirtualAddress());
    uavBarrier(nullptr);
    core_.list->setPipelineState(s.cells.get());
    // The group count is always that of the largest grid; the grid in use reaches the kernel
    // through the constants, which are clamped to the same maximum.
    dispatchLogged(s.cells.get(), rr_energy::kMaxGridWidth, rr_energy::kMaxGridHeight, 1);
    // The three dispatches depend on each other in the order cells, tiles, apply, and without
    // these barriers one could start before the writes of the one before it are done.
    uavBarrier(s.cellsBuffer.get());
    core_.list->setPipelineState(s.tiles.get());
    dispatchLogged(s.tiles.get(), 1, 1, 1);
    uavBarrier(s.tilesBuffer.get());
    core_.list->setPipelineState(s.apply.get());
    // The divisions round up so that a partly filled group at the right or bottom edge is still
    // dispatched: with a group of 8, a width of 1921 gives 241 groups, not 240.
    const std::uint32_t group = rr_energy::kApplyGroup;
    dispatchLogged(s.apply.get(), (static_cast<std::uint32_t>(core_.width) + group - 1) / group,
                   (static_cast<std::uint32_t>(core_.height) + group - 1) / group, 1);
    uavBarrier(output);
    // 9. The cells for the depth match, read one frame or more later.
    if (s.countdown == 0 && passes_.rrEnergy.depthMatch && depth != 0) {
        transitionBarrier(s.cellsBuffer.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
        core_.list->copyBufferRegion(s.readback.get(), 0, s.cellsBuffer.get(), 0, rr_energy::kBufferBytes);
        transitionBarrier(s.cellsBuffer.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
        logCommand("copy rr energy cells");
        // Depth and reset flag are stored with the copy because the arguments may differ by the
        // time it is read. The previous copy was consumed above, so at most one is pending.
        s.readbackPending = true;
        s.readbackDepth = depth;
        s.readbackStatisticsReset = statisticsReset;
    }
    return true;
}

// Called both while recording and by rrDepthMatchStats; the flag is cleared before anything else,
// so each copy is counted once whichever caller comes first.
void Renderer::readRrEnergyStats() {
    RrEnergyState& s = passes_.rrEnergyState;
    if (!s.readbackPending) return;
    s.readbackPending = false;
    void* data = nullptr;
    const sgpu::Range read{0, rr_energy::kBufferBytes};
    gpu::throwIfFailed(s.readback->map(0, &read, &data), "RR energy readback");
    double x = 0, y = 0;
    rrEnergyCellSums(static_cast<const float*>(data), x, y);
    // An empty range tells the unmap that the processor wrote nothing.
    const sgpu::Range none{0, 0};
    s.readback->unmap(0, &none);
    // Written as a negation so that a NaN sum is refused too. Such a frame also leaves the old
    // statistics in place, even if it was flagged to clear them.
    if (!(y > 0) || !std::isfinite(x)) return;
    // A flagged frame only clears and adds no ratio of its own, so a depth needs three further
    // frames before its gain can move.
    if (s.readbackStatisticsReset) s.gains.clearStatistics();
    else s.gains.addFrame(s.readbackDepth, x, y);
}

void rrDepthMatchStats(Renderer& renderer, const float* pixels, std::size_t floats, std::uint32_t depthCount,
                       float exposure) {
    if (!renderer.viewportSession() || !renderer.rrEnergy().enabled || !renderer.rrEnergy().depthMatch) return;
    // Takes in the last viewport frame's cells first, so that its ratio counts in the comparison
    // below.
    renderer.readRrEnergyStats();
    const std::string line = rrDepthMatch(renderer.rrEnergyGains(), pixels, floats, depthCount, exposure);
    if (!line.empty()) log_stream::writeLine(line);
}
