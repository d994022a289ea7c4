/*
 * Decides frame by frame whether a viewport can use DLSS Ray Reconstruction, and builds the
 * feature with its guide textures when it can. ensure() is the entry: it probes NGX once per
 * renderer, waits out any fallback, then reuses or rebuilds the feature for the current quality
 * and size. The caller reports each evaluation back through noteEvaluationSuccess or
 * noteEvaluationFailure, and those counts steer the next ensure(). Probe state, notice and status
 * text are shared by the whole process under probeMutex, while everything about one feature lives
 * in the viewport's state_.
 */
#include "denoise/dlss_rr_viewport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "denoise/oidn_api.h"
#include "denoise/viewport_denoiser_choice.h"
#include "renderer/frame/services.h"

namespace {

using sgpu::Format;

// Guards the three variables below and the text behind dlssRrStatusText(). It is not recursive, so
// no function that takes it may be called while it is held.
std::mutex probeMutex;
// -1 before any probe, 0 when Ray Reconstruction is unavailable, 1 when it is available.
int probeState = -1;
std::string notice;
std::wstring unavailableReason;

// Indexed directly by the quality number, which must therefore lie between 0 and 4.
const char* const kQualityNames[5] = {"DLAA", "Quality", "Balanced", "Performance", "UltraPerformance"};

// The seven guide textures the inputs pass writes.
struct InputTexture {
    const char* name;
    Format format;
};
// The order is a contract: entry i becomes inputTextures[i] and the view in heap slot i, which the
// shader sees as register u0 to u6. Reordering needs a matching change in the shader.
const InputTexture kInputs[7] = {
    {"dlssColor", Format::R16G16B16A16_FLOAT},  {"dlssDiffuseAlbedo", Format::R8G8B8A8_UNORM},
    {"dlssSpecularAlbedo", Format::R16G16B16A16_FLOAT}, {"dlssNormalRoughness", Format::R16G16B16A16_FLOAT},
    {"dlssDepth", Format::R32_FLOAT},           {"dlssMotion", Format::R16G16_FLOAT},
    {"dlssSpecHitDistance", Format::R16_FLOAT},
};

// Turns a failed result into an exception that ensure() catches and counts, with text such as
// "DLSS texture failed (0x8007000e)".
void check(sgpu::HRESULT hr, const char* what) {
    if (sgpu::failed(hr)) {
        char text[160];
        std::snprintf(text, sizeof text, "%s failed (0x%08x)", what, static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
}

// The texture starts in the unordered-access state, so the first pass that writes it needs no
// transition. Its contents are not initialised here.
sgpu::Ref<sgpu::Resource> createDlssTexture(sgpu::Device* device, std::uint32_t width, std::uint32_t height,
                                            Format format, const char* name) {
    sgpu::HeapProperties heap;
    heap.type = sgpu::HeapType::Default;
    sgpu::ResourceDesc desc = sgpu::ResourceDesc::texture2D(format, width, height);
    desc.flags = sgpu::ResourceFlags::AllowUnorderedAccess;
    desc.layout = sgpu::TextureLayout::Unknown;
    sgpu::Ref<sgpu::Resource> texture;
    check(device->createCommittedResource(heap, sgpu::HeapFlags::None, desc, sgpu::ResourceStates::UnorderedAccess,
                                          nullptr, texture.put()),
          "DLSS texture");
    texture->setName(name);
    return texture;
}

// HALCYTE_RR_PRESET by its first letter: D 4, E 5, F 6; else 6.
std::uint32_t rrPreset() {
    const char* value = std::getenv("HALCYTE_RR_PRESET");
    if (!value) return 6;
    switch (value[0]) {
    case 'd': case 'D': return 4;
    case 'e': case 'E': return 5;
    default: return 6;
    }
}

}  // namespace

int dlssRayReconstructionState() {
    std::lock_guard<std::mutex> lock(probeMutex);
    return probeState;
}

std::string dlssRayReconstructionStatusText() {
    std::lock_guard<std::mutex> lock(probeMutex);
    return dlssRrStatusText();
}

// Gives text only for state 0; before a probe and after a successful one the result is empty.
std::wstring dlssRayReconstructionUnavailableText() {
    std::lock_guard<std::mutex> lock(probeMutex);
    return probeState == 0 ? unavailableReason : std::wstring();
}

// Returns a copy, so the caller holds nothing that a later probe on another thread could change.
std::string dlssNotice() {
    std::lock_guard<std::mutex> lock(probeMutex);
    return notice;
}

void resetDlssProbeForTests() {
    std::lock_guard<std::mutex> lock(probeMutex);
    probeState = -1;
    notice.clear();
    unavailableReason.clear();
    dlssRrStatusText() = "DLSS Ray Reconstruction not probed yet";
}

// Changes the state alone; the status text, notice and reason keep what they held.
void setDlssProbeStateForTests(int state) {
    std::lock_guard<std::mutex> lock(probeMutex);
    probeState = state;
}

// count is the number of fallbacks so far, including the current one. Outside 1 to 3 it gives 0,
// which retryDue() never reaches after the fourth fallback because gaveUp is tested first.
int dlssRrRetryDelaySeconds(std::uint32_t count) {
    switch (count) {
    case 1: return 30;
    case 2: return 120;
    case 3: return 600;
    default: return 0;
    }
}

bool adaptiveDlssEnabled() {
    // The variable is read once, at the first call, and later changes have no effect. Only a value
    // that begins with '0' switches this off; unset or empty leaves it on.
    static const bool on = [] {
        const char* value = std::getenv("HALCYTE_ADAPTIVE_DLSS");
        return !(value && value[0] == '0');
    }();
    return on;
}

// Reports presence only: "no version" stands for a file that exists, and an error while looking
// counts as missing.
std::string fileVersionText(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error) || error) return "missing";
    return "no version";
}

// The program's folder is added only when it differs from the kernel folder. A comparison that
// fails, for instance because a folder does not exist, counts as different, so the log then shows
// both.
std::string ngxFeatureFileReport(const std::filesystem::path& kernelFolder, const std::filesystem::path& exeFolder,
                                 const std::string& name) {
    const std::filesystem::path inKernels = kernelFolder / name;
    std::string text = name + "=" + inKernels.string() + " (" + fileVersionText(inKernels) + ")";
    std::error_code error;
    if (!std::filesystem::equivalent(kernelFolder, exeFolder, error) || error)
        text += " exe_dir (" + fileVersionText(exeFolder / name) + ")";
    return text;
}

bool isNvidiaRtxAdapter(std::uint32_t vendor, const std::string& name) {
    std::string upper = name;
    // The cast to unsigned char matters: toupper is undefined for negative values, which plain
    // char can give for non-ASCII names.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return vendor == kNvidiaVendorId && upper.find("RTX") != std::string::npos;
}

// driver is the minimum version required, not the installed one, and only kind 2 uses it. An
// unknown kind gives an empty text, which means no notice.
std::string dlssNoticeText(int kind, const std::string& driver) {
    std::string inner;
    switch (kind) {
    case 1: inner = "virtual display adapter"; break;
    case 2: inner = driver.empty() ? "update the NVIDIA driver" : "needs NVIDIA driver " + driver + " or newer"; break;
    case 3: inner = "DLSS file missing, reinstall Halcyte"; break;
    case 4: inner = "refused by the NVIDIA driver"; break;
    default: return "";
    }
    return "NVIDIA DLSS is off on this RTX GPU (" + inner + "). Halcyte uses its own denoiser; see the log.";
}

// Builds the public version number from the last digit of the third 16-bit field and all of the
// fourth. Fields 15 and 5186 give 5 * 10000 + 5186 = 55186, printed as "551.86". Zero means
// unknown and gives an empty text.
std::string nvidiaDriverText(std::uint64_t v) {
    if (v == 0) return "";
    const unsigned c = static_cast<unsigned>((v >> 16) & 0xFFFF), d = static_cast<unsigned>(v & 0xFFFF);
    const unsigned n = (c % 10) * 10000 + d;
    char text[32];
    std::snprintf(text, sizeof text, "%u.%02u", n / 100, n % 100);
    return text;
}

void logDlssProbe(sgpu::Device* device, const NgxStatus& status, const std::filesystem::path& kernelFolder,
                  const std::filesystem::path& ngxDataFolder) {
    sgpu::AdapterDesc desc;
    bool indirect = false;
    sgpu::Luid luid{};
    // With no device or adapter the line is still logged, with the descriptor's default values.
    if (device && device->adapter()) {
        device->adapter()->getDesc(&desc);
        indirect = device->adapter()->isIndirectDisplay();
        luid = device->getAdapterLuid();
    }
    // This platform's adapters report no user-mode driver version.
    const std::uint64_t umd = 0;
    const std::string driver = nvidiaDriverText(umd);
    const std::filesystem::path exeFolder = executableFolder();
    char adapter[192];
    std::snprintf(adapter, sizeof adapter, "luid:%08X-%08X vendor=%04x device=%04x indirect=%d umd=%u.%u.%u.%u driver=%s",
                  static_cast<unsigned>(luid.highPart), luid.lowPart, desc.vendorId, desc.deviceId, indirect ? 1 : 0,
                  static_cast<unsigned>(umd >> 48), static_cast<unsigned>((umd >> 32) & 0xFFFF),
                  static_cast<unsigned>((umd >> 16) & 0xFFFF), static_cast<unsigned>(umd & 0xFFFF), driver.c_str());
    log_stream::writeLine(std::string("DLSS PROBE rr=") + (status.rrAvailable ? "1" : "0") +
                          " fg=" + (status.fgAvailable ? "1" : "0") + " ngx_init=" + (status.ngxInitialised ? "1" : "0") +
                          " reason=\"" + log_stream::escapeValue(status.rrStatusText) + "\" fg_reason=\"" +
                          log_stream::escapeValue(status.fgStatusText) + "\" adapter=\"" +
                          log_stream::escapeValue(desc.description) + "\" " + adapter + " " +
                          log_stream::escapeValue(ngxFeatureFileReport(kernelFolder, exeFolder, "nvngx_dlssd.dll")) + " " +
                          log_stream::escapeValue(ngxFeatureFileReport(kernelFolder, exeFolder, "nvngx_dlssg.dll")) +
                          " appdata=" + log_stream::escapeValue(ngxDataFolder.string()) +
                          " ngx_log=" + (ngxLogRequested() ? "1" : "0"));
    if (indirect)
        log_stream::writeLine("DLSS PROBE the D3D12 device is on an indirect display adapter (virtual display: Parsec, "
                              "Remote Desktop); NGX refuses it. Pick the GPU itself (HALCYTE_GPU=<luid>) or unset "
                              "HALCYTE_GPU_INDIRECT.");
    std::string text;
    // The notice is meant for RTX owners who could expect DLSS; for other adapters, or when it
    // works, text stays empty and clears any earlier notice below.
    if (!status.rrAvailable && isNvidiaRtxAdapter(desc.vendorId, desc.description)) {
        std::error_code error;
        const bool fileThere = std::filesystem::exists(kernelFolder / "nvngx_dlssd.dll", error) ||
                               std::filesystem::exists(exeFolder / "nvngx_dlssd.dll", error);
        // The first matching cause wins. An indirect display comes first, so it is named even when
        // a driver update is needed too; a refusal by the driver is what remains when nothing else
        // explains it.
        const int kind = indirect ? 1 : status.rrNeedsDriverUpdate ? 2 : !fileThere ? 3 : 4;
        const std::string minimum = status.rrNeedsDriverUpdate ? std::to_string(status.rrMinDriverMajor) + "." +
                                                                     std::to_string(status.rrMinDriverMinor)
                                                               : "";
        text = dlssNoticeText(kind, minimum);
        log_stream::writeLine("DLSS NOTICE " + text);
    }
    std::lock_guard<std::mutex> lock(probeMutex);
    notice = text;
}

// Does no GPU work; that waits for ensure(). startup may be null, in which case ensure() runs the
// probe itself.
DlssRrViewport::DlssRrViewport(sgpu::Device* device, std::filesystem::path kernelFolder, std::uint32_t width,
                               std::uint32_t height, std::shared_ptr<DenoiserStartup> startup, Clock clock)
    : device_(sgpu::Ref<sgpu::Device>::share(device)), kernelFolder_(std::move(kernelFolder)), width_(width),
      height_(height), startup_(std::move(startup)), clock_(std::move(clock)) {}

DlssRrViewport::~DlssRrViewport() = default;

// Drops what depends on size or quality but keeps the pipeline, the descriptor heap, the probe
// result and the failure counts. With no feature left, the next ensure() that gets as far as its
// reuse check builds again.
void DlssRrViewport::releaseFeature() {
    state_.feature.reset();
    for (auto& texture : state_.inputTextures) texture = nullptr;
    state_.output = nullptr;
    state_.featureQuality = -1;
    state_.featureRenderWidth = state_.featureRenderHeight = 0;
}

bool DlssRrViewport::retryDue() const {
    if (state_.gaveUp) return false;
    return now() - state_.lastFailureTime >= std::chrono::seconds(dlssRrRetryDelaySeconds(state_.failureCount));
}

// Starts a fallback to NRD and sets its length. The first three last 30, 120 and 600 s; the fourth
// finds n = 3 and gives up for good. noteEvaluationSuccess does not reset this count, so fallbacks
// add up over the session.
void DlssRrViewport::noteFailure(std::string& text, const std::string& reason) {
    state_.fallbackActive = true;
    state_.lastFailureTime = now();
    const std::uint32_t n = state_.failureCount;
    state_.failureCount = n + 1;
    if (n >= 3) {
        state_.gaveUp = true;
        text = "DLSS-RR failed " + std::to_string(state_.failureCount) + " times, using NRD for the rest of the session: " + reason;
    } else {
        state_.gaveUp = false;
        text = "DLSS-RR failed, using NRD (retry in " + std::to_string(dlssRrRetryDelaySeconds(n + 1)) + " s): " + reason;
    }
}

// Raises on failure and leaves the counting to ensure(). The feature's fields in state_ are set
// only after its creation has succeeded.
void DlssRrViewport::build(sgpu::CommandList* list, int quality, std::uint32_t rw, std::uint32_t rh) {
    // Made on the first build and kept, since nothing in this block depends on the quality or the
    // render size.
    if (!state_.inputsPipeline) {
        // b0: 44 root constants; u7, u8: root UAVs; u0..u6: the guide textures; t6: a root SRV.
        sgpu::RootSignatureDesc root;
        // The order of the push_backs fixes the root parameter indexes: 0 constants, 1 and 2 for
        // u7 and u8, 3 the texture table, 4 for t6. Code that binds them must use the same
        // numbers.
        sgpu::RootParameter constants;
        constants.parameterType = sgpu::RootParameterType::Constants32Bit;
        constants.num32BitValues = 44;
        root.parameters.push_back(constants);
        for (std::uint32_t reg : {7u, 8u}) {
            sgpu::RootParameter uav;
            uav.parameterType = sgpu::RootParameterType::Uav;
            uav.shaderRegister = reg;
            root.parameters.push_back(uav);
        }
        sgpu::RootParameter table;
        table.parameterType = sgpu::RootParameterType::DescriptorTable;
        // The count of 7 has to match kInputs.
        table.ranges.push_back({sgpu::DescriptorRangeType::Uav, 7, 0, 0});
        root.parameters.push_back(table);
        sgpu::RootParameter srv;
        srv.parameterType = sgpu::RootParameterType::Srv;
        srv.shaderRegister = 6;
        root.parameters.push_back(srv);
        sgpu::Ref<sgpu::Blob> blob, error;
        check(sgpu::serializeRootSignature(root, sgpu::RootSignatureVersion::V1_0, blob.put(), error.put()),
              "DLSS inputs root signature");
        check(device_->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(),
                                           state_.inputsRootSignature.put()),
              "DLSS inputs root");
        std::ifstream file(kernelFolder_ / "dlss-inputs.dxil", std::ios::binary);
        if (!file) throw std::runtime_error("Cannot open dlss-inputs.dxil");
        // The pipeline descriptor only points into this string, so it must live until the create
        // call below returns.
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        sgpu::ComputePipelineStateDesc pso;
        pso.rootSignature = state_.inputsRootSignature.get();
        pso.cs = {bytes.data(), bytes.size()};
        check(device_->createComputePipelineState(pso, state_.inputsPipeline.put()), "DLSS inputs pipeline");
        sgpu::DescriptorHeapDesc heap;
        heap.numDescriptors = 8;
        heap.flags = sgpu::DescriptorHeapFlags::ShaderVisible;
        check(device_->createDescriptorHeap(heap, state_.inputsHeap.put()), "DLSS inputs heap");
    }
    // The output has the display size, which is fixed for this viewport, so it survives quality
    // changes; the guide textures below have the render size and are made anew on each build.
    if (!state_.output) state_.output = createDlssTexture(device_.get(), width_, height_, Format::R16G16B16A16_FLOAT, "fsrOutput");
    const std::uint32_t increment = device_->getDescriptorHandleIncrementSize(sgpu::DescriptorHeapType::CbvSrvUav);
    const sgpu::CpuDescriptorHandle start = state_.inputsHeap->getCPUDescriptorHandleForHeapStart();
    for (std::size_t i = 0; i < std::size(kInputs); ++i) {
        state_.inputTextures[i] = createDlssTexture(device_.get(), rw, rh, kInputs[i].format, kInputs[i].name);
        sgpu::UnorderedAccessViewDesc view;
        view.format = kInputs[i].format;
        // Views lie one increment apart: with an increment of 32, entry 2 goes to start + 64.
        view.viewDimension = sgpu::UavDimension::Texture2D;
        device_->createUnorderedAccessView(state_.inputTextures[i].get(), nullptr, &view, {start.ptr + i * increment});
    }
    // Taken from the real clock, as it only measures the creation for the log; retries go by
    // now().
    const auto created = std::chrono::steady_clock::now();
    auto feature = newDlssFeature();
    DlssFeatureDesc d;
    d.superResolution = 0;
    d.quality = quality;
    d.renderWidth = rw;
    d.renderHeight = rh;
    d.outputWidth = width_;
    d.outputHeight = height_;
    d.depthType = 1;
    d.roughnessPacked = true;
    d.hdr = true;
    d.depthInverted = false;
    d.motionVectorsJittered = false;
    d.autoExposure = true;
    d.preset = rrPreset();
    feature->create(list, d);
    const long long createMs = static_cast<long long>(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - created).count());
    state_.feature = std::move(feature);
    state_.featureQuality = quality;
    state_.featureRenderWidth = rw;
    state_.featureRenderHeight = rh;
    // A new feature has no earlier frames to build on. The request stands until an evaluation
    // succeeds, so a failed one does not lose it.
    state_.historyResetRequested = true;
    // Without a known minimum, the chosen size becomes the minimum as well, which leaves no room
    // below it.
    if (!dlssMinimumRenderSize(false, quality, width_, height_, state_.minRenderWidth, state_.minRenderHeight)) {
        state_.minRenderWidth = rw;
        state_.minRenderHeight = rh;
    }
    // Mirrors the numbers that rrPreset() returns; a preset added there needs its letter here.
    const char presetLetter = d.preset == 4 ? 'D' : d.preset == 5 ? 'E' : 'F';
    log_stream::writeLine(std::string("DLSS-RR ready quality=") + kQualityNames[quality] + " render=" + std::to_string(rw) +
                          "x" + std::to_string(rh) + " display=" + std::to_string(width_) + "x" + std::to_string(height_) +
                          " preset=" + presetLetter + " (requested; NGX cannot report the preset in use) create_ms=" +
                          std::to_string(createMs));
    // Comes after the last step that is checked for failure, so the text names a feature that was
    // really built.
    std::lock_guard<std::mutex> lock(probeMutex);
    dlssRrStatusText() = std::string("DLSS Ray Reconstruction ") + kQualityNames[quality] + " " + std::to_string(rw) +
                         "x" + std::to_string(rh);
}

// Returns true with the render size in w and h when the feature is ready for this frame. On false
// both are left untouched and the caller has to denoise another way.
bool DlssRrViewport::ensure(sgpu::CommandList* list, std::uint32_t& w, std::uint32_t& h) {
    // 1. The probe, once per renderer, reusing the background start-up's NGX step.
    if (!state_.probed) {
        bool copied = false;
        NgxStatus status;
        if (startup_) {
            std::lock_guard<std::mutex> lock(startup_->mutex);
            // Does not wait for the worker. probed is still false, so the next call looks again.
            if (!startup_->allDone) return false;
            // False when the worker was not asked for DLSS or found the device removed; the probe
            // then runs here, on the calling thread.
            if (startup_->dlssDone) {
                status = startup_->ngx;
                copied = true;
            }
        }
        // Set before the calls below, so the probe is not repeated even if one of them raises.
        state_.probed = true;
        if (!copied) status = initNgx(device_.get(), ngxDataFolder(), kernelFolder_, ngxLogRequested());
        logDlssProbe(device_.get(), status, kernelFolder_, ngxDataFolder());
        {
            std::lock_guard<std::mutex> lock(probeMutex);
            probeState = status.rrAvailable ? 1 : 0;
            dlssRrStatusText() = status.rrAvailable ? "DLSS Ray Reconstruction available" : status.rrStatusText;
            // Each byte is widened to one wide character, which is right for ASCII text;
            // multi-byte sequences are not decoded.
            unavailableReason.clear();
            if (!status.rrAvailable)
                for (const unsigned char c : status.rrStatusText) unavailableReason.push_back(static_cast<wchar_t>(c));
        }
        log_stream::writeLine(status.rrAvailable ? std::string("DLSS-RR available")
                                                 : "DLSS-RR unavailable: " + log_stream::escapeValue(status.rrStatusText));
    }
    // Reads the state shared by the process, not this renderer's own status, so the latest probe
    // or a test's override decides.
    if (dlssRayReconstructionState() != 1) return false;
    // 3. A fallback waits for its retry.
    if (state_.fallbackActive) {
        if (!retryDue()) return false;
        state_.fallbackActive = false;
        // A normal run tolerates two failures in a row before the third falls back. Starting at 2
        // makes one failure after a retry enough, and a success sets the count back to 0.
        state_.consecutiveFailures = 2;  // the next failure falls back at once
        state_.feature.reset();
        state_.historyResetRequested = true;
        std::cerr << "DLSS-RR retrying after " << dlssRrRetryDelaySeconds(state_.failureCount) << " s on NRD (give-up "
                  << state_.failureCount << ")" << std::endl;
    }
    try {
        // Read on every call, so a quality chosen in the meantime fails the comparison below and
        // leads to a rebuild.
        const int quality = currentViewportDenoiserChoice().quality;
        std::uint32_t rw = 0, rh = 0;
        if (!dlssOptimalRenderSize(false, quality, width_, height_, rw, rh))
            throw std::runtime_error("DLSS-RR has no render size for this output");
        // Requested by noteEvaluationFailure. Dropping the feature makes the reuse check fail even
        // though quality and size are unchanged.
        if (state_.recreateRequested) {
            state_.feature.reset();
            state_.recreateRequested = false;
        }
        if (state_.feature && state_.feature->hasHandle() && quality == state_.featureQuality &&
            rw == state_.featureRenderWidth && rh == state_.featureRenderHeight) {
            w = rw;
            h = rh;
            return true;
        }
        // The old feature goes before the new one is made, so the two never hold GPU memory side
        // by side.
        state_.feature.reset();
        build(list, quality, rw, rh);
        w = rw;
        h = rh;
        return true;
    } catch (const std::exception& e) {
        // A size lookup without a result also lands here and counts like a failed build. Failures
        // 1 and 2 let the next call try again at once; the third starts a fallback.
        state_.feature.reset();
        ++state_.consecutiveFailures;
        std::string text;
        if (state_.consecutiveFailures < 3) text = std::string("DLSS-RR retrying after: ") + e.what();
        else noteFailure(text, e.what());
        {
            std::lock_guard<std::mutex> lock(probeMutex);
            dlssRrStatusText() = text;
        }
        std::cerr << text << " failures=" << state_.consecutiveFailures << std::endl;
        return false;
    }
}

// Must follow each evaluation that worked: it ends the history reset and makes the failure count
// one of failures in a row.
void DlssRrViewport::noteEvaluationSuccess() {
    state_.historyResetRequested = false;
    state_.consecutiveFailures = 0;
}

// The counterpart for a failed evaluation. Nothing is freed here; the recreate flag leaves that to
// the next ensure().
void DlssRrViewport::noteEvaluationFailure(const std::string& error) {
    state_.lastError = error;
    std::string text;
    // Counts 0 and 1 ask for a new feature and rise to 1 and 2; at 2 the failure starts a
    // fallback. So the third failure in a row falls back, as in ensure(), which raises the count
    // before testing it.
    if (state_.consecutiveFailures <= 1) {
        state_.recreateRequested = true;
        state_.historyResetRequested = true;
        text = "DLSS-RR retrying after: " + error;
        ++state_.consecutiveFailures;
    } else {
        noteFailure(text, error);
    }
    std::lock_guard<std::mutex> lock(probeMutex);
    dlssRrStatusText() = text;
}
