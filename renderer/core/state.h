#pragma once
// The renderer's core state: device, queues, command cycle, kernels, video memory and present.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sgpu/sgpu.h"
#include "renderer/core/present_log.h"
#include "renderer/core/present_watch.h"
#include "renderer/core/renderer_settings.h"

using ResourceRef = sgpu::Ref<sgpu::Resource>;
using PipelineRef = sgpu::Ref<sgpu::PipelineState>;

// The render and present queues, handed back for reuse when the renderer ends idle.
struct QueueLease {
    sgpu::Ref<sgpu::CommandQueue> render;
    sgpu::Ref<sgpu::CommandQueue> present;
    bool returnable = false;
    ~QueueLease();
};

// One optional kernel family: its loaded pipelines, the delta pipeline and the key they match.
struct FamilySlot {
    std::vector<PipelineRef> pipelines;
    PipelineRef delta;
    int key = -1;
    bool missing = false;
};

struct PresentStatsEntry {
    std::uint32_t count = 0;
    std::int64_t time = 0;
};

struct CoreState {
    // Device, queues, the command list and the swap chain; the lease is declared first, so destroyed last.
    QueueLease lease;
    int width = 0;
    int height = 0;
    sgpu::Ref<sgpu::Adapter> adapter;
    sgpu::Ref<sgpu::Device> device;
    std::uint64_t dedicatedVideoMemory = 0;
    sgpu::Ref<sgpu::CommandQueue> renderQueue;
    sgpu::Ref<sgpu::CommandQueue> presentQueue;
    sgpu::Ref<sgpu::Fence> presentFence;
    std::uint64_t presentFenceValue = 0;
    sgpu::Ref<sgpu::SwapChain> swapChain;
    sgpu::Ref<sgpu::CommandAllocator> allocator;
    sgpu::Ref<sgpu::CommandList> list;
    sgpu::Ref<sgpu::Fence> fence;
    sgpu::Ref<sgpu::RootSignature> rootSignature;
    std::int32_t descriptorBase = 16;
    sgpu::Ref<sgpu::DescriptorHeap> heap;
    ResourceRef backBuffers[2];
    ResourceRef rayOutput;
    std::uint64_t fenceValue = 0;
    sgpu::Ref<sgpu::Event> fenceEvent;
    sgpu::Event* frameLatency = nullptr;
    std::uint64_t window = 0;
    bool composition = false;
    int compositionVariant = 3;
    // Studio session: the composition layer's opacity and fitted size, the last present the
    // frame-latency wait saw.
    float compositionOpacity = 1.0f;
    int compositionFitWidth = 0, compositionFitHeight = 0;
    std::uint64_t latencyWaitPresent = ~0ull;
    std::chrono::steady_clock::time_point constructed;
    bool queuesReused = false;
    TuningSwitches tuning;
    std::uint64_t sizeChanges = 0;

    // Command cycle lists and timestamps.
    std::vector<ResourceRef> uploadStaging;
    std::vector<ResourceRef> transient;
    std::vector<ResourceRef> keptAlive;
    sgpu::Ref<sgpu::QueryHeap> timestampHeap;
    ResourceRef timestampReadback;
    std::uint64_t timestampFrequency = 0;
    double lastSubmissionWaitMs = 0;

    // Kernels and the optional kernel families.
    PipelineRef mainKernel, filterKernel, tonemapKernel;
    std::filesystem::path kernelFolder;
    std::mutex kernelMapMutex;
    std::map<const sgpu::PipelineState*, std::filesystem::path> kernelPaths;
    FamilySlot clipper, fogPass, atmosphere, sampler;
    FamilySlot variants[8];
    std::map<const sgpu::PipelineState*, PipelineRef> twins;
    bool recordsBound = false, twinsQueued = false, twinsInUse = false;

    // Present target: two staging textures, allocators, the present list and its fence; statistics and the watch.
    ResourceRef presentStaging[2];
    sgpu::Ref<sgpu::CommandAllocator> presentAllocators[2];
    sgpu::Ref<sgpu::CommandList> presentList;
    std::uint64_t presentSlotFence[2] = {0, 0};
    sgpu::Resource* pendingStaging = nullptr;
    std::uint32_t presentSlot = 0;
    std::uint64_t presentCount = 0;
    std::uint64_t presentedGeneration = 0;  // the camera generation of the image presented last
    bool latencyWaitMark = false;
    bool verticalSync = false, allowTearing = false;
    bool presentStatsOn = false;
    std::uint32_t alphaCheckPeriod = 0, alphaCheckCounter = 0;
    std::uint32_t frameGenerationAlphaJobs = 0;
    PresentContent fadeRecord;
    bool fadePending = false;
    int poseCheckMode = -1;
    PresentLog presentLog;
    bool firstStaleLogged = false;
    std::string presentIncident;
    bool presentIncidentStored = false;
    bool frameGenerationActive = false;
    std::array<PresentStatsEntry, 128> presentStatsRing{};
    double latencySumMs = 0;
    std::uint32_t latencySamples = 0, statsPresents = 0;
    std::int64_t statsWindowStart = 0;
    PresentWatch presentWatch;
    std::function<bool(std::uint64_t)> windowVisible;
    std::function<void(int)> presentationLayout;
    std::function<void(std::uint64_t*)> timestampCheck;

    // Video memory: census, budget policy and BLAS residency.
    std::vector<std::uint8_t> evicted;
    std::uint64_t evictedCount = 0, evictedBytes = 0;
    const char* pendingBreakdownReason = nullptr;
    std::uint32_t lastBreakdownWidth = 0, lastBreakdownHeight = 0;
    std::int64_t nextFollowUpNs = 0;
    std::int64_t lastUpdateNs = 0;
    sgpu::QueryVideoMemoryInfo localInfo{}, nonLocalInfo{};
    std::uint64_t reserve = 0;
    bool overBudget = false;
    double overBudgetSince = -1;
    bool statusWritten = false;
    bool lastStatusOverBudget = false;
    std::int64_t lastStatusNs = 0;
    bool interactive = false;
    AdaptiveSettings adaptive;
    bool textureCensusRequested = false;
    std::function<std::chrono::steady_clock::time_point()> clock;  // the budget policy's clock
    double overAtFloorSince = -1;
    bool sceneTooLarge = false;
    double fitsSince = -1;
    std::uint64_t textureTarget = ~0ull;
    // The texture budget handed to the streamer: a lower target after lowerDelayMs, a higher
    // one after raiseDelayMs; -1: the streamer's own.
    std::int64_t textureApplied = -1;
    double raiseDelayMs = 3000, lowerDelayMs = 1500, raiseSince = -1, lowerSince = -1;
    std::int64_t lastStatusBudget = 0;
    std::int64_t lastMaintenanceNs = 0;
    bool idleTexturesRequested = false;
    // Released total, compacted heaps and heap bytes of the last "TEXTURE IDLE" line.
    std::uint64_t lastIdleReleased = 0, lastIdleCompacted = 0, lastIdleHeapBytes = 0;
};
