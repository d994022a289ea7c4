/*
 * Owns the process-wide NGX runtime and runs the DLSS features on top of it. initNgx starts the
 * backend for one device, reads what the capability block offers and caches the answer as a
 * status; the features check that state on creation and throw when it does not allow them. Super
 * Resolution and Ray Reconstruction write their settings into the shared capability block, whereas
 * Frame Generation allocates a block of its own. Calls go through a replaceable backend, and the
 * built-in one refuses to initialise. Callers count their use with acquireNgx and releaseNgx, and
 * shutdown is a separate step.
 */
#include "denoise/ngx_runtime.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "app/process/log_stream.h"

namespace {

// The maker's NGX project identifier.
constexpr const char* kProjectId = "6f1d2c3a-8b47-4e59-9a0c-2d7e5b4c1f38";
constexpr std::uint32_t kSdkVersion = 0x15;

// The SDK's feature identifiers.
constexpr int kFeatureSuperSampling = 1;
constexpr int kFeatureFrameGeneration = 11;
constexpr int kFeatureRayReconstruction = 13;

// A set device means that backend initialisation succeeded; capabilities can still be null if the
// query after it failed. The runtime lock is recursive because initNgx and shutdownNgxIfUnused
// call shutdownNgx while holding it.
struct Runtime {
    sgpu::Ref<sgpu::Device> device;
    NgxParameters* capabilities = nullptr;
    NgxStatus cachedStatus;
    bool loggingOn = false;
    int userCount = 0;
    std::recursive_mutex runtimeLock;
    std::mutex logLock;
};

Runtime& runtime() {
    // Built on first use, which avoids depending on the construction order of globals in other
    // source files.
    static Runtime r;
    return r;
}

NgxBackend* testBackend = nullptr;

// Looked up on each call, so a replaced backend takes effect at once, even for the release of
// handles that an earlier one created.
NgxBackend& backend() { return testBackend ? *testBackend : platformNgxBackend(); }

// No NGX runtime library exists on this platform.
class PlatformBackend final : public NgxBackend {
public:
    NgxResult initProjectId(const std::string&, int, const std::string&, const std::filesystem::path&, sgpu::Device*,
                            const NgxFeatureSettings&, std::uint32_t) override {
        // With this failure initNgx stores no device, so feature creation throws before it reaches
        // the calls below.
        return ngx_result::kPlatformError;
    }
    NgxResult getCapabilityParameters(NgxParameters**) override { return ngx_result::kNotInitialized; }
    NgxResult allocateParameters(NgxParameters**) override { return ngx_result::kNotInitialized; }
    NgxResult destroyParameters(NgxParameters*) override { return ngx_result::kNotInitialized; }
    NgxResult createFeature(sgpu::CommandList*, int, NgxParameters*, NgxFeatureHandle**) override {
        return ngx_result::kNotInitialized;
    }
    NgxResult evaluateFeature(sgpu::CommandList*, NgxFeatureHandle*, NgxParameters*) override {
        return ngx_result::kNotInitialized;
    }
    NgxResult releaseFeature(NgxFeatureHandle*) override { return ngx_result::kNotInitialized; }
    NgxResult shutdown(sgpu::Device*) override { return ngx_result::kSuccess; }
};

// Translates the program's quality order into NGX's numbering, which runs differently: 3 becomes 0
// and 4 becomes 3. An unknown quality is treated like 0 and gives 5.
std::int32_t perfQualityValue(int quality) {
    switch (quality) {
    case 0: return 5;  // DLAA
    case 1: return 2;  // MaxQuality
    case 2: return 1;  // Balanced
    case 3: return 0;  // MaxPerf
    case 4: return 3;  // UltraPerformance
    default: return 5;
    }
}

// A missing entry, or one of a type that getI32 refuses, reads as false.
bool readFlag(const NgxParameters& p, const char* name) {
    std::int32_t v = 0;
    return !ngxFailed(p.getI32(name, v)) && v != 0;
}

// Returns 0 on failure, so a caller cannot tell a missing entry from a stored zero.
std::uint32_t readU32(const NgxParameters& p, const char* name) {
    std::uint32_t v = 0;
    return ngxFailed(p.getU32(name, v)) ? 0 : v;
}

std::int32_t readI32(const NgxParameters& p, const char* name) {
    std::int32_t v = 0;
    return ngxFailed(p.getI32(name, v)) ? 0 : v;
}

// The vendor of the device's adapter.
bool adapterVendor(sgpu::Device* device, std::uint32_t& vendor) {
    sgpu::Adapter* adapter = device->adapter();
    sgpu::AdapterDesc desc;
    if (!adapter || adapter->getDesc(&desc) < 0) return false;
    vendor = desc.vendorId;
    return true;
}

bool deviceRemoved(sgpu::Device* device) { return device->getDeviceRemovedReason() != sgpu::hr::Ok; }

}  // namespace

// --- Results and parameters --------------------------------------------------------------------

std::string ngxResultText(NgxResult result) {
    static const std::map<NgxResult, const char*> names = {
        {0x1, "NVSDK_NGX_Result_Success"},
        {0xBAD00000u, "NVSDK_NGX_Result_Fail"},
        {0xBAD00001u, "NVSDK_NGX_Result_FAIL_FeatureNotSupported"},
        {0xBAD00002u, "NVSDK_NGX_Result_FAIL_PlatformError"},
        {0xBAD00003u, "NVSDK_NGX_Result_FAIL_FeatureAlreadyExists"},
        {0xBAD00004u, "NVSDK_NGX_Result_FAIL_FeatureNotFound"},
        {0xBAD00005u, "NVSDK_NGX_Result_FAIL_InvalidParameter"},
        {0xBAD00006u, "NVSDK_NGX_Result_FAIL_ScratchBufferTooSmall"},
        {0xBAD00007u, "NVSDK_NGX_Result_FAIL_NotInitialized"},
        {0xBAD00008u, "NVSDK_NGX_Result_FAIL_UnsupportedInputFormat"},
        {0xBAD00009u, "NVSDK_NGX_Result_FAIL_RWFlagMissing"},
        {0xBAD0000Au, "NVSDK_NGX_Result_FAIL_MissingInput"},
        {0xBAD0000Bu, "NVSDK_NGX_Result_FAIL_UnableToInitializeFeature"},
        {0xBAD0000Cu, "NVSDK_NGX_Result_FAIL_OutOfDate"},
        {0xBAD0000Du, "NVSDK_NGX_Result_FAIL_OutOfGPUMemory"},
        {0xBAD0000Eu, "NVSDK_NGX_Result_FAIL_UnsupportedFormat"},
        {0xBAD0000Fu, "NVSDK_NGX_Result_FAIL_UnableToWriteToAppDataPath"},
        {0xBAD00010u, "NVSDK_NGX_Result_FAIL_UnsupportedParameter"},
        {0xBAD00011u, "NVSDK_NGX_Result_FAIL_Denied"},
        {0xBAD00012u, "NVSDK_NGX_Result_FAIL_NotImplemented"},
    };
    // An unlisted code still shows its number; a listed one reads, for example,
    // "NVSDK_NGX_Result_FAIL_PlatformError (0xbad00002)".
    auto it = names.find(result);
    char code[24];
    std::snprintf(code, sizeof code, " (0x%08x)", result);
    return std::string(it == names.end() ? "unknown NVSDK_NGX_Result value" : it->second) + code;
}

const char* ngxResultCString(NgxResult result) {
    // One buffer per thread keeps the returned pointer valid until the same thread asks for
    // another text.
    static thread_local std::string text;
    text = ngxResultText(result);
    return text.c_str();
}

// Turns a failed result into an exception that names the operation; a successful one passes
// through without effect.
void checkDlssResult(NgxResult result, const std::string& operation) {
    if (ngxFailed(result)) throw std::runtime_error("DLSS: " + operation + " failed: " + ngxResultText(result));
}

void checkFrameGenerationResult(NgxResult result, const std::string& operation) {
    if (ngxFailed(result))
        throw std::runtime_error("DLSS Frame Generation: " + operation + " failed: " + ngxResultText(result));
}

// Accepts either integer type but not a float. A stored -1 reads as 4294967295, and the output
// stays unchanged on failure.
NgxResult NgxParameters::getU32(const std::string& name, std::uint32_t& out) const {
    auto it = values_.find(name);
    if (it == values_.end()) return ngx_result::kInvalidParameter;
    if (auto* v = std::get_if<std::uint32_t>(&it->second)) out = *v;
    else if (auto* i = std::get_if<std::int32_t>(&it->second)) out = static_cast<std::uint32_t>(*i);
    else return ngx_result::kInvalidParameter;
    return ngx_result::kSuccess;
}

NgxResult NgxParameters::getI32(const std::string& name, std::int32_t& out) const {
    std::uint32_t v = 0;
    const NgxResult r = getU32(name, v);
    // Converting back restores a negative value that getU32 returned as unsigned, so -1 survives
    // the round trip.
    if (!ngxFailed(r)) out = static_cast<std::int32_t>(v);
    return r;
}

NgxResult NgxParameters::getF32(const std::string& name, float& out) const {
    auto it = values_.find(name);
    if (it == values_.end()) return ngx_result::kInvalidParameter;
    // Integers are not converted: a number stored with setU32 or setI32 is an invalid parameter
    // here.
    auto* v = std::get_if<float>(&it->second);
    if (!v) return ngx_result::kInvalidParameter;
    out = *v;
    return ngx_result::kSuccess;
}

// Null stands both for an absent name and for a value of another type. The pointer leads into the
// stored entry and must not outlive it.
const NgxParameters::Callback* NgxParameters::callback(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : std::get_if<Callback>(&it->second);
}

NgxBackend& platformNgxBackend() {
    static PlatformBackend backend;
    return backend;
}

void setNgxBackendForTests(NgxBackend* b) { testBackend = b; }

// --- Runtime -------------------------------------------------------------------------------------

void ngxLogCallback(const char* message, int level, int) {
    Runtime& r = runtime();
    if (!message || (level == 2 && !r.loggingOn)) return;
    // A lock separate from the runtime's: initNgx holds that one across backend calls, and a
    // message from another thread would have to wait for it.
    std::lock_guard<std::mutex> lock(r.logLock);
    std::string text = std::string("[NGX] ") + message;
    // Ends each message with exactly one added newline if it lacks one, so messages do not run
    // together.
    if (text.empty() || text.back() != '\n') text += '\n';
    if (r.loggingOn) std::cerr << text << std::flush;
}

// Stops the runtime whatever the user count is, and leaves that count alone. Feature handles are
// not released here, so their owners should release them first.
void shutdownNgx() {
    Runtime& r = runtime();
    std::lock_guard<std::recursive_mutex> lock(r.runtimeLock);
    if (!r.device) return;
    // The block belongs to the running backend, so it is destroyed before the backend shuts down,
    // and the device is let go after both.
    if (r.capabilities) backend().destroyParameters(r.capabilities);
    backend().shutdown(r.device.get());
    r.device = nullptr;
    r.capabilities = nullptr;
    r.cachedStatus = NgxStatus{};
    r.loggingOn = false;
}

// The lock spans both the test and the shutdown, so no acquireNgx can slip in between them.
void shutdownNgxIfUnused() {
    Runtime& r = runtime();
    std::lock_guard<std::recursive_mutex> lock(r.runtimeLock);
    if (r.userCount <= 0) shutdownNgx();
}

// Only counts a user; starting the runtime is left to initNgx.
void acquireNgx() {
    Runtime& r = runtime();
    std::lock_guard<std::recursive_mutex> lock(r.runtimeLock);
    ++r.userCount;
}

void releaseNgx() {
    Runtime& r = runtime();
    std::lock_guard<std::recursive_mutex> lock(r.runtimeLock);
    // The count stops at zero, so a surplus release cannot cancel a later acquire. Reaching zero
    // does not stop the runtime; shutdownNgxIfUnused does that.
    if (r.userCount > 0) --r.userCount;
}

int ngxUserCount() {
    Runtime& r = runtime();
    std::lock_guard<std::recursive_mutex> lock(r.runtimeLock);
    return r.userCount;
}

bool ngxReady() {
    Runtime& r = runtime();
    std::lock_guard<std::recursive_mutex> lock(r.runtimeLock);
    // Both are needed: a device without capabilities means that initialisation worked but the
    // parameter query failed.
    return r.device && r.capabilities;
}

NgxStatus cachedNgxStatus() {
    Runtime& r = runtime();
    std::lock_guard<std::recursive_mutex> lock(r.runtimeLock);
    return r.cachedStatus;
}

bool isNgxDevice(const sgpu::Device* device) {
    Runtime& r = runtime();
    std::lock_guard<std::recursive_mutex> lock(r.runtimeLock);
    // The null test matters when nothing is initialised, as a null argument would otherwise equal
    // the empty stored device.
    return device && r.device.get() == device;
}

// Reports failures through the returned status and its text instead of throwing NGX errors. Each
// path past the cache test saves its status, so cachedNgxStatus afterwards gives the same answer.
NgxStatus initNgx(sgpu::Device* device, const std::filesystem::path& dataFolder,
                  const std::filesystem::path& featureFolder, bool logging) {
    Runtime& r = runtime();
    std::lock_guard<std::recursive_mutex> lock(r.runtimeLock);
    // A repeated call for the same device ignores new folders and a new logging choice. It also
    // keeps a result whose capability query failed, until a shutdown; a failed initialisation is
    // not kept and is tried again.
    if (device && r.device.get() == device && r.cachedStatus.ngxInitialised) return r.cachedStatus;
    // One device at a time: a different one, or null, first stops the runtime that is in use.
    if (r.device && r.device.get() != device) shutdownNgx();
    NgxStatus status;
    r.loggingOn = logging;
    auto finish = [&]() {
        r.cachedStatus = status;
        return status;
    };
    if (!device) {
        status.rrStatusText = "null device";
        return finish();
    }
    // Tested before the adapter and the backend are touched, so a lost device gets its own status
    // text.
    if (deviceRemoved(device)) {
        status.rrStatusText = "GPU device removed";
        return finish();
    }
    std::uint32_t vendor = 0;
    if (!adapterVendor(device, vendor) || vendor != kNvidiaVendorId) {
        status.rrStatusText = "not an NVIDIA adapter";
        return finish();
    }
    NgxFeatureSettings settings;
    if (!featureFolder.empty()) settings.paths.push_back(featureFolder);
    settings.log = ngxLogCallback;
    settings.minimumLogLevel = logging ? 2 : 0;
    std::error_code ignored;
    // Creates only the last folder of the path. The error code form does not throw on file system
    // errors, and initialisation goes on even if the folder could not be made.
    if (!dataFolder.empty()) std::filesystem::create_directory(dataFolder, ignored);
    const NgxResult init = backend().initProjectId(kProjectId, 0, "5.0", dataFolder, device, settings, kSdkVersion);
    if (ngxFailed(init)) {
        status.rrStatusText = "NGX init failed: " + ngxResultText(init);
        return finish();
    }
    // Kept only after success, because shutdownNgx takes a stored device to mean that the backend
    // must be shut down.
    r.device = sgpu::Ref<sgpu::Device>::share(device);
    status.ngxInitialised = true;
    NgxParameters* caps = nullptr;
    const NgxResult capsResult = backend().getCapabilityParameters(&caps);
    // The runtime counts as initialised here, but ngxReady stays false and the availability flags
    // keep their defaults.
    if (ngxFailed(capsResult) || !caps) {
        status.rrStatusText = "NGX capability parameters unavailable: " + ngxResultText(capsResult);
        return finish();
    }
    // Besides answering these queries, this block later carries the settings of DlssFeature and of
    // the render size questions.
    r.capabilities = caps;
    status.rrAvailable = readFlag(*caps, "SuperSamplingDenoising.Available");
    status.srAvailable = readFlag(*caps, "SuperSampling.Available");
    status.rrNeedsDriverUpdate = readFlag(*caps, "SuperSamplingDenoising.NeedsUpdatedDriver");
    // The minimum version is read only when an update is asked for; otherwise the fields keep
    // their defaults.
    if (status.rrNeedsDriverUpdate) {
        status.rrMinDriverMajor = readU32(*caps, "SuperSamplingDenoising.MinDriverVersionMajor");
        status.rrMinDriverMinor = readU32(*caps, "SuperSamplingDenoising.MinDriverVersionMinor");
    }
    status.rrFeatureInitResult = readI32(*caps, "SuperSamplingDenoising.FeatureInitResult");
    status.srFeatureInitResult = readI32(*caps, "SuperSampling.FeatureInitResult");
    status.fgAvailable = readFlag(*caps, "FrameGeneration.Available");
    status.fgFeatureInitResult = readI32(*caps, "FrameGeneration.FeatureInitResult");
    // The text gives the most useful cause first: available, then an old driver, and only then the
    // raw initialisation result.
    if (status.rrAvailable) status.rrStatusText = "ok";
    else if (status.rrNeedsDriverUpdate)
        status.rrStatusText = "DLSS-RR needs driver >= " + std::to_string(status.rrMinDriverMajor) + "." +
                              std::to_string(status.rrMinDriverMinor);
    else
        status.rrStatusText = "DLSS-RR unavailable (FeatureInitResult " +
                              ngxResultText(static_cast<NgxResult>(status.rrFeatureInitResult)) +
                              "; is nvngx_dlssd.dll next to the program?)";
    if (status.fgAvailable) {
        status.fgStatusText = "ok";
        std::uint32_t count = 0;
        // A missing or zero count becomes 1, and the next line caps it at 3, so a reported 5 is
        // stored as 3.
        if (ngxFailed(caps->getU32("DLSSG.MultiFrameCountMax", count)) || count == 0) count = 1;
        status.fgMultiFrameCountMax = std::min<std::uint32_t>(count, 3);
    } else if (readFlag(*caps, "FrameGeneration.NeedsUpdatedDriver")) {
        status.fgStatusText = "DLSS Frame Generation needs driver >= " +
                              std::to_string(readU32(*caps, "FrameGeneration.MinDriverVersionMajor")) + "." +
                              std::to_string(readU32(*caps, "FrameGeneration.MinDriverVersionMinor"));
    } else {
        status.fgStatusText = "DLSS Frame Generation needs an NVIDIA RTX 40 series GPU or newer (FeatureInitResult " +
                              ngxResultText(static_cast<NgxResult>(status.fgFeatureInitResult)) +
                              "; is nvngx_dlssg.dll next to the program?)";
    }
    return finish();
}

// --- DLSS Super Resolution and Ray Reconstruction ------------------------------------------------

std::unique_ptr<DlssFeature> newDlssFeature() { return std::make_unique<DlssFeature>(); }

void destroyDlssFeature(std::unique_ptr<DlssFeature>& feature) { feature.reset(); }

DlssFeature::~DlssFeature() { release(); }

// Clearing the handle makes a second call do nothing, which lets both create and the destructor
// call this freely.
void DlssFeature::release() {
    if (handle_) backend().releaseFeature(handle_);
    handle_ = nullptr;
}

void DlssFeature::create(sgpu::CommandList* list, const DlssFeatureDesc& d) {
    // The old feature goes first, so a create that throws leaves no feature behind, and evaluate
    // then refuses to run.
    release();
    Runtime& r = runtime();
    if (!r.device || !r.capabilities) throw std::runtime_error("DLSS: runtime not initialized");
    if (d.superResolution && !r.cachedStatus.srAvailable) throw std::runtime_error("DLSS: Super Resolution unavailable");
    if (!d.superResolution && !r.cachedStatus.rrAvailable)
        throw std::runtime_error("DLSS: Ray Reconstruction unavailable: " + r.cachedStatus.rrStatusText);
    // Upscaling or equal size only: 1280 × 720 to 1920 × 1080 passes, the reverse throws, as does
    // an output below 64 × 32.
    if (!list || d.renderWidth == 0 || d.renderHeight == 0 || d.outputWidth < 64 || d.outputHeight < 32 ||
        d.renderWidth > d.outputWidth || d.renderHeight > d.outputHeight)
        throw std::runtime_error("DLSS: invalid render/display size");
    // Bits are added to a base that is always set: HDR with inverted depth gives 2 | 1 | 8 = 11.
    // Automatic exposure applies to Super Resolution alone.
    std::int32_t flags = 2;  // MVLowRes
    if (d.hdr) flags |= 1;
    if (d.depthInverted) flags |= 8;
    if (d.motionVectorsJittered) flags |= 4;
    if (d.superResolution && d.autoExposure) flags |= 64;
    NgxParameters& p = *r.capabilities;
    const char* prefix = d.superResolution ? "DLSS.Hint.Render.Preset." : "RayReconstruction.Hint.Render.Preset.";
    // The preset is written under all six mode names, so it holds whichever quality is chosen.
    for (const char* mode : {"DLAA", "Quality", "Balanced", "Performance", "UltraPerformance", "UltraQuality"})
        p.setU32(std::string(prefix) + mode, d.preset);
    p.setU32("CreationNodeMask", 1);
    p.setU32("VisibilityNodeMask", 1);
    p.setU32("Width", d.renderWidth);
    p.setU32("Height", d.renderHeight);
    p.setU32("OutWidth", d.outputWidth);
    p.setU32("OutHeight", d.outputHeight);
    p.setI32("PerfQualityValue", perfQualityValue(d.quality));
    p.setI32("DLSS.Feature.Create.Flags", flags);
    p.setI32("DLSS.Enable.Output.Subrects", 0);
    // These keys matter to Ray Reconstruction only; once written they stay in the shared block.
    if (!d.superResolution) {
        p.setI32("DLSS.Denoise.Mode", 1);
        p.setU32("DLSS.Roughness.Mode", d.roughnessPacked ? 1 : 0);
        p.setU32("DLSS.Use.HW.Depth", d.depthType == 1 ? 1 : 0);
    }
    NgxFeatureHandle* handle = nullptr;
    const NgxResult result = backend().createFeature(
        list, d.superResolution ? kFeatureSuperSampling : kFeatureRayReconstruction, &p, &handle);
    // The check throws here, so desc_ is replaced only together with a valid new handle.
    if (ngxFailed(result)) {
        handle_ = nullptr;
        checkDlssResult(result, d.superResolution ? "NGX_D3D12_CREATE_DLSS_EXT" : "NGX_D3D12_CREATE_DLSSD_EXT");
    }
    handle_ = handle;
    desc_ = d;
}

// Writes one frame's inputs into the shared block and records the evaluation on the command list.
// The description saved by create decides which inputs are required.
void DlssFeature::evaluate(sgpu::CommandList* list, const DlssEvaluateInputs& in, const DlssEvaluateParams& pe) {
    if (!handle_) throw std::runtime_error("DLSS: evaluate before create");
    if (!list || !in.color || !in.depth || !in.motionVectors || !in.output)
        throw std::runtime_error("DLSS: missing color/depth/motion/output");
    // Zero means the size given at creation. For a 1280 × 720 feature, 0 gives 1280 and 960 is
    // accepted as a smaller area, but 1600 throws.
    const std::uint32_t width = pe.renderWidth ? static_cast<std::uint32_t>(pe.renderWidth) : desc_.renderWidth;
    const std::uint32_t height = pe.renderHeight ? static_cast<std::uint32_t>(pe.renderHeight) : desc_.renderHeight;
    if (width > desc_.renderWidth || height > desc_.renderHeight)
        throw std::runtime_error("DLSS: render size larger than the feature");
    Runtime& r = runtime();
    NgxParameters& p = *r.capabilities;
    p.setResource("Color", in.color);
    p.setResource("Output", in.output);
    p.setResource("Depth", in.depth);
    p.setResource("MotionVectors", in.motionVectors);
    p.setF32("Jitter.Offset.X", pe.jitterX);
    p.setF32("Jitter.Offset.Y", pe.jitterY);
    p.setU32("DLSS.Render.Subrect.Dimensions.Width", width);
    p.setU32("DLSS.Render.Subrect.Dimensions.Height", height);
    p.setI32("Reset", pe.reset ? 1 : 0);
    p.setF32("MV.Scale.X", pe.motionScaleX);
    p.setF32("MV.Scale.Y", pe.motionScaleY);
    p.setF32("DLSS.Pre.Exposure", pe.preExposure);
    p.setF32("DLSS.Exposure.Scale", 1.0f);
    p.setF32("FrameTimeDeltaInMsec", pe.frameTimeDeltaMs);
    if (desc_.superResolution) {
        // Set even when null, so that a texture from an earlier frame does not remain in the
        // block.
        p.setResource("ExposureTexture", in.exposure);
        checkDlssResult(backend().evaluateFeature(list, handle_, &p), "NGX_D3D12_EVALUATE_DLSS_EXT");
        return;
    }
    // Ray Reconstruction cannot run without its guides; a separate roughness texture is needed
    // only when roughness is not packed.
    if (!in.diffuseAlbedo || !in.specularAlbedo || !in.normals || (!desc_.roughnessPacked && !in.roughness))
        throw std::runtime_error("DLSS-RR: missing albedo/normal/roughness guide");
    // Hit distances are the one optional guide that makes both matrices compulsory.
    if (in.specularHitDistance && (!pe.worldToView || !pe.viewToClip))
        throw std::runtime_error("DLSS-RR: specular hit distance needs worldToView and viewToClip");
    p.setResource("DLSS.Input.DiffuseAlbedo", in.diffuseAlbedo);
    p.setResource("DLSS.Input.SpecularAlbedo", in.specularAlbedo);
    p.setResource("DLSS.Input.Normals", in.normals);
    // With packed roughness a texture passed by the caller is deliberately replaced by null.
    p.setResource("DLSS.Input.Roughness", desc_.roughnessPacked ? nullptr : in.roughness);
    p.setResource("DLSS.Input.SpecularHitDistance", in.specularHitDistance);
    p.setResource("DLSS.Input.SpecularMotionVectors", in.specularMotionVectors);
    p.setResource("TransparencyLayer", in.transparencyLayer);
    p.setResource("DLSS.Input.Bias.Current.Color.Mask", in.responsivityMask);
    // The caller's arrays are handed over by address, so they must stay alive through the
    // evaluation below; the cast only removes const.
    p.setPointer("WorldToViewMatrix", const_cast<float*>(pe.worldToView));
    p.setPointer("ViewToClipMatrix", const_cast<float*>(pe.viewToClip));
    checkDlssResult(backend().evaluateFeature(list, handle_, &p), "NGX_D3D12_EVALUATE_DLSSD_EXT");
}

// Runs the stats callback, which leaves its answer in the shared block, then reads the size from
// there. Zero means unknown as well as none.
std::uint64_t DlssFeature::gpuMemoryBytes() const {
    Runtime& r = runtime();
    if (!handle_ || !r.capabilities) return 0;
    const NgxParameters::Callback* stats =
        r.capabilities->callback(desc_.superResolution ? "DLSSGetStatsCallback" : "DLSSDGetStatsCallback");
    if (!stats || ngxFailed((*stats)(*r.capabilities))) return 0;
    std::uint32_t bytes = 0;
    return ngxFailed(r.capabilities->getU32("SizeInBytes", bytes)) ? 0 : bytes;
}

namespace {

// Asks NGX which render size suits a display size, passing question and answer through the shared
// block. Both outputs start at 0 and false means that no usable size was found.
bool askRenderSize(bool superResolution, int quality, std::uint32_t displayWidth, std::uint32_t displayHeight,
                   std::uint32_t& w, std::uint32_t& h, bool minimum) {
    w = h = 0;
    if (!ngxReady()) return false;
    // Quality 0 renders at display size, so no question is needed; its minimum still has to come
    // from the callback.
    if (quality == 0 && !minimum) {
        w = displayWidth;
        h = displayHeight;
        return true;
    }
    NgxParameters& p = *runtime().capabilities;
    const NgxParameters::Callback* optimal =
        p.callback(superResolution ? "DLSSOptimalSettingsCallback" : "DLSSDOptimalSettingsCallback");
    // Overwrites values that create also uses, which is harmless to a later create because it sets
    // these three again.
    p.setU32("Width", displayWidth);
    p.setU32("Height", displayHeight);
    p.setI32("PerfQualityValue", perfQualityValue(quality));
    p.setI32("RTXValue", 0);
    if (!optimal || ngxFailed((*optimal)(p))) return false;
    std::uint32_t v = 0;
    // After the callback these names hold the suggested render size, whereas create uses the same
    // names for the output size.
    if (!ngxFailed(p.getU32("OutWidth", v))) w = v;
    if (!ngxFailed(p.getU32("OutHeight", v))) h = v;
    // Each minimum replaces the suggested value only if it is present, so the suggestion serves as
    // the fallback.
    if (minimum) {
        if (!ngxFailed(p.getU32("DLSS.Get.Dynamic.Min.Render.Width", v))) w = v;
        if (!ngxFailed(p.getU32("DLSS.Get.Dynamic.Min.Render.Height", v))) h = v;
    }
    return w != 0 && h != 0;
}

}  // namespace

bool dlssOptimalRenderSize(bool superResolution, int quality, std::uint32_t displayWidth, std::uint32_t displayHeight,
                           std::uint32_t& width, std::uint32_t& height) {
    return askRenderSize(superResolution, quality, displayWidth, displayHeight, width, height, false);
}

bool dlssMinimumRenderSize(bool superResolution, int quality, std::uint32_t displayWidth, std::uint32_t displayHeight,
                           std::uint32_t& width, std::uint32_t& height) {
    return askRenderSize(superResolution, quality, displayWidth, displayHeight, width, height, true);
}

// --- DLSS Frame Generation ------------------------------------------------------------------------

std::unique_ptr<DlssFrameGenerationFeature> newDlssFrameGenerationFeature() {
    return std::make_unique<DlssFrameGenerationFeature>();
}

void destroyDlssFrameGenerationFeature(std::unique_ptr<DlssFrameGenerationFeature>& feature) { feature.reset(); }

DlssFrameGenerationFeature::~DlssFrameGenerationFeature() { release(); }

void DlssFrameGenerationFeature::release() {
    if (handle_) backend().releaseFeature(handle_);
    // The feature was created from this block and evaluates with it, so the block is destroyed
    // after the handle.
    if (parameters_) backend().destroyParameters(parameters_);
    handle_ = nullptr;
    parameters_ = nullptr;
}

// Builds the feature on a parameter block of its own, so its settings do not mix with those
// DlssFeature writes. A failure at any step throws.
void DlssFrameGenerationFeature::create(sgpu::CommandList* list, const DlssFrameGenerationDesc& d) {
    release();
    if (!ngxReady()) throw std::runtime_error("DLSS Frame Generation: NGX runtime not initialized");
    const NgxStatus status = cachedNgxStatus();
    if (!status.fgAvailable) throw std::runtime_error("DLSS Frame Generation unavailable: " + status.fgStatusText);
    if (!list || d.width < 64 || d.height < 32 || d.internalWidth == 0 || d.internalHeight == 0)
        throw std::runtime_error("DLSS Frame Generation: invalid size");
    // Stored straight in the member, so release can free the block if a later step fails.
    checkFrameGenerationResult(backend().allocateParameters(&parameters_), "NVSDK_NGX_D3D12_AllocateParameters");
    NgxParameters& p = *parameters_;
    p.setU32("DLSSG.ResourceNeverProvidedFlags", 184);
    p.setU32("CreationNodeMask", 1);
    p.setU32("VisibilityNodeMask", 1);
    p.setU32("Width", d.width);
    p.setU32("Height", d.height);
    p.setU32("DLSSG.BackbufferFormat", d.backbufferFormat);
    p.setU32("DLSSG.InternalWidth", d.internalWidth);
    p.setU32("DLSSG.InternalHeight", d.internalHeight);
    p.setU32("DLSSG.DynamicResolution", d.dynamicResolution ? 1 : 0);
    NgxFeatureHandle* handle = nullptr;
    const NgxResult result = backend().createFeature(list, kFeatureFrameGeneration, parameters_, &handle);
    if (ngxFailed(result)) {
        // Frees the block before the check throws; the handle is still null, so nothing else is
        // released.
        release();
        checkFrameGenerationResult(result, "NGX_D3D12_CREATE_DLSSG");
    }
    handle_ = handle;
    desc_ = d;
}

// Checks the inputs, derives the missing camera matrices, then fills the feature's own block.
// Matrix failures throw before a parameter is changed, so the block keeps its previous frame.
void DlssFrameGenerationFeature::evaluate(sgpu::CommandList* list, const DlssFrameGenerationInputs& in,
                                          const DlssFrameGenerationParams& pe) {
    if (!handle_) throw std::runtime_error("DLSS Frame Generation: evaluate before create");
    if (!list || !in.backbuffer || !in.depth || !in.motionVectors || !in.output)
        throw std::runtime_error("DLSS Frame Generation: missing backbuffer / depth / motion / output");
    if (!pe.viewToClip || !pe.worldToClip || !pe.previousWorldToClip)
        throw std::runtime_error("DLSS Frame Generation: missing matrices");
    // The clip-space matrices; a singular or non-finite matrix never reaches the feature.
    static thread_local float matrices[5][16];
    // Five names for rows of one array. The block receives addresses, so the storage outlives this
    // call; each thread has its own, and its next evaluation overwrites it.
    float (&cameraViewToClip)[16] = matrices[0];
    float (&clipToCameraView)[16] = matrices[1];
    float (&clipToLensClip)[16] = matrices[2];
    float (&clipToPrevClip)[16] = matrices[3];
    float (&prevClipToClip)[16] = matrices[4];
    float clipToWorld[16];
    std::copy(pe.viewToClip, pe.viewToClip + 16, cameraViewToClip);
    if (!invertMatrix4x4(pe.viewToClip, clipToCameraView) || !invertMatrix4x4(pe.worldToClip, clipToWorld))
        throw std::runtime_error("DLSS Frame Generation: a camera matrix cannot be inverted");
    // Indices 0, 5, 10 and 15 are the diagonal, so this is the identity and the lens step changes
    // nothing.
    for (int i = 0; i < 16; ++i) clipToLensClip[i] = i % 5 == 0 ? 1.0f : 0.0f;
    // Goes from current clip space to world and on to the previous clip space, the left matrix
    // acting first. For a camera that has not moved the product is the identity, apart from
    // rounding.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += clipToWorld[i * 4 + k] * pe.previousWorldToClip[k * 4 + j];
            clipToPrevClip[i * 4 + j] = sum;
        }
    // Also catches a singular previous camera matrix, which the two inversions above do not
    // examine.
    if (!invertMatrix4x4(clipToPrevClip, prevClipToClip))
        throw std::runtime_error("DLSS Frame Generation: a camera matrix cannot be inverted");
    NgxParameters& p = *parameters_;
    p.setResource("DLSSG.Backbuffer", in.backbuffer);
    p.setResource("DLSSG.Depth", in.depth);
    p.setResource("DLSSG.MVecs", in.motionVectors);
    p.setResource("DLSSG.OutputInterpolated", in.output);
    p.setPointer("DLSSG.CameraViewToClip", cameraViewToClip);
    p.setPointer("DLSSG.ClipToCameraView", clipToCameraView);
    p.setPointer("DLSSG.ClipToLensClip", clipToLensClip);
    p.setPointer("DLSSG.ClipToPrevClip", clipToPrevClip);
    p.setPointer("DLSSG.PrevClipToClip", prevClipToClip);
    p.setU32("DLSSG.MultiFrameCount", pe.multiFrameCount);
    p.setU32("DLSSG.MultiFrameIndex", pe.multiFrameIndex);
    p.setF32("DLSSG.JitterOffsetX", pe.jitterX);
    p.setF32("DLSSG.JitterOffsetY", pe.jitterY);
    p.setF32("DLSSG.MvecScaleX", pe.motionScaleX);
    p.setF32("DLSSG.MvecScaleY", pe.motionScaleY);
    p.setF32("DLSSG.CameraNear", pe.cameraNear);
    p.setF32("DLSSG.CameraFar", pe.cameraFar);
    p.setF32("DLSSG.CameraFOV", pe.fieldOfView);
    p.setF32("DLSSG.CameraAspectRatio", pe.aspectRatio);
    p.setU32("DLSSG.ColorBuffersHDR", 0);
    p.setU32("DLSSG.DepthInverted", pe.depthInverted ? 1 : 0);
    p.setU32("DLSSG.CameraMotionIncluded", 1);
    p.setU32("DLSSG.Reset", pe.reset ? 1 : 0);
    // The largest finite float marks an invalid motion vector, a value that ordinary motion does
    // not reach.
    p.setF32("DLSSG.MvecInvalidValue", 3.4028235e38f);
    // Zero falls back to the size given at creation, separately for width and height; the
    // backbuffer area below always uses the full created size.
    p.setU32("DLSSG.MvecsSubrectWidth", pe.internalWidth ? pe.internalWidth : desc_.internalWidth);
    p.setU32("DLSSG.MvecsSubrectHeight", pe.internalHeight ? pe.internalHeight : desc_.internalHeight);
    p.setU32("DLSSG.BackbufferSubrectWidth", desc_.width);
    p.setU32("DLSSG.BackbufferSubrectHeight", desc_.height);
    p.setF32("DLSSG.MinRelativeLinearDepthObjectSeparation", 40.0f);
    p.setF32("DLSSG.LinearizedDepth_Scale", pe.linearizedDepthScale);
    checkFrameGenerationResult(backend().evaluateFeature(list, handle_, parameters_), "NGX_D3D12_EVALUATE_DLSSG");
}
