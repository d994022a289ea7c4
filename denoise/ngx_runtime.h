#pragma once
// The thin wrapper every use of the vendor's NGX runtime goes through: one process-wide
// runtime initialised for one device at a time, its capability parameters turned into one
// status record with readable reasons, and feature objects for DLSS Super Resolution, Ray
// Reconstruction and Frame Generation with create, evaluate and destroy.
//
// NGX itself is a platform interface reached through `NgxBackend`. No adapter of this platform
// is the vendor's, and the program's backend has no runtime: every caller takes its fallback.
// Tests install a recording backend to check the parameter logic.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "denoise/matrix4.h"
#include "platform/sgpu/sgpu.h"

using NgxResult = std::uint32_t;

// Results under the SDK's own values.
namespace ngx_result {
inline constexpr NgxResult kSuccess = 0x1;
inline constexpr NgxResult kFail = 0xBAD00000u;
inline constexpr NgxResult kFeatureNotSupported = 0xBAD00001u;
inline constexpr NgxResult kPlatformError = 0xBAD00002u;
inline constexpr NgxResult kFeatureNotFound = 0xBAD00004u;
inline constexpr NgxResult kInvalidParameter = 0xBAD00005u;
inline constexpr NgxResult kNotInitialized = 0xBAD00007u;
inline constexpr NgxResult kOutOfDate = 0xBAD0000Cu;
}  // namespace ngx_result

// A failed result: its top twelve bits are 0xBAD.
inline bool ngxFailed(NgxResult result) { return (result & 0xFFF00000u) == 0xBAD00000u; }
// The SDK's name of the result and " (0x%08x)".
std::string ngxResultText(NgxResult result);
const char* ngxResultCString(NgxResult result);
void checkDlssResult(NgxResult result, const std::string& operation);
void checkFrameGenerationResult(NgxResult result, const std::string& operation);

// A parameter block: typed values by name, as the SDK's get and set calls see them.
class NgxParameters {
public:
    using Callback = std::function<NgxResult(NgxParameters&)>;
    using Value = std::variant<std::uint32_t, std::int32_t, float, void*, sgpu::Resource*, Callback>;
    void setU32(const std::string& name, std::uint32_t v) { values_[name] = v; }
    void setI32(const std::string& name, std::int32_t v) { values_[name] = v; }
    void setF32(const std::string& name, float v) { values_[name] = v; }
    void setPointer(const std::string& name, void* v) { values_[name] = v; }
    void setResource(const std::string& name, sgpu::Resource* v) { values_[name] = v; }
    void setCallback(const std::string& name, Callback v) { values_[name] = std::move(v); }
    NgxResult getU32(const std::string& name, std::uint32_t& out) const;
    NgxResult getI32(const std::string& name, std::int32_t& out) const;
    NgxResult getF32(const std::string& name, float& out) const;
    const Callback* callback(const std::string& name) const;
    const std::map<std::string, Value>& values() const { return values_; }

private:
    std::map<std::string, Value> values_;
};

struct NgxFeatureHandle;

struct NgxFeatureSettings {
    std::vector<std::filesystem::path> paths;  // where the feature libraries are looked for
    std::function<void(const char* message, int level, int component)> log;
    int minimumLogLevel = 0;  // 0 off, 2 verbose
};

// The NGX calls the wrapper makes.
class NgxBackend {
public:
    virtual ~NgxBackend() = default;
    virtual NgxResult initProjectId(const std::string& projectId, int engineType, const std::string& engineVersion,
                                    const std::filesystem::path& dataPath, sgpu::Device* device,
                                    const NgxFeatureSettings& settings, std::uint32_t sdkVersion) = 0;
    virtual NgxResult getCapabilityParameters(NgxParameters** out) = 0;
    virtual NgxResult allocateParameters(NgxParameters** out) = 0;
    virtual NgxResult destroyParameters(NgxParameters* parameters) = 0;
    virtual NgxResult createFeature(sgpu::CommandList* list, int featureId, NgxParameters* parameters,
                                    NgxFeatureHandle** handle) = 0;
    virtual NgxResult evaluateFeature(sgpu::CommandList* list, NgxFeatureHandle* handle, NgxParameters* parameters) = 0;
    virtual NgxResult releaseFeature(NgxFeatureHandle* handle) = 0;
    virtual NgxResult shutdown(sgpu::Device* device) = 0;
};

// The program's backend: no NGX runtime exists on this platform, so initialisation fails
// with the SDK's platform error and nothing else is ever reached.
NgxBackend& platformNgxBackend();
// Tests: the backend initialisations use from now on (null: the platform's).
void setNgxBackendForTests(NgxBackend* backend);

// The result of initNgx; one copy is cached process-wide.
struct NgxStatus {
    bool ngxInitialised = false;
    bool rrAvailable = false, srAvailable = false, rrNeedsDriverUpdate = false;
    std::uint32_t rrMinDriverMajor = 0, rrMinDriverMinor = 0;
    std::int32_t rrFeatureInitResult = 0, srFeatureInitResult = 0;
    std::string rrStatusText;
    bool fgAvailable = false;
    std::uint32_t fgMultiFrameCountMax = 0;
    std::int32_t fgFeatureInitResult = 0;
    std::string fgStatusText;
};

// The vendor id of NGX adapters.
inline constexpr std::uint32_t kNvidiaVendorId = 0x10DE;

NgxStatus initNgx(sgpu::Device* device, const std::filesystem::path& dataFolder,
                  const std::filesystem::path& featureFolder, bool logging);
void shutdownNgx();
void shutdownNgxIfUnused();
void acquireNgx();
void releaseNgx();
int ngxUserCount();
bool ngxReady();
NgxStatus cachedNgxStatus();
bool isNgxDevice(const sgpu::Device* device);
void ngxLogCallback(const char* message, int level, int component);

// --- DLSS Super Resolution and Ray Reconstruction --------------------------------------------
struct DlssFeatureDesc {
    std::uint32_t superResolution = 0;  // non-zero: Super Resolution; 0: Ray Reconstruction
    std::int32_t quality = 0;           // 0 DLAA, 1 Quality, 2 Balanced, 3 Performance, 4 Ultra Performance
    std::uint32_t renderWidth = 0, renderHeight = 0, outputWidth = 0, outputHeight = 0;
    std::uint32_t depthType = 1;        // 1 hardware depth
    bool roughnessPacked = true, hdr = true, depthInverted = false, motionVectorsJittered = false, autoExposure = true;
    std::uint32_t preset = 0;
};

struct DlssEvaluateInputs {
    sgpu::Resource *color = nullptr, *depth = nullptr, *motionVectors = nullptr, *diffuseAlbedo = nullptr,
                   *specularAlbedo = nullptr, *normals = nullptr, *roughness = nullptr, *specularHitDistance = nullptr,
                   *specularMotionVectors = nullptr, *transparencyLayer = nullptr, *responsivityMask = nullptr,
                   *exposure = nullptr, *output = nullptr;
};

struct DlssEvaluateParams {
    std::int32_t renderWidth = 0, renderHeight = 0;  // 0: the feature's render size
    float jitterX = 0, jitterY = 0, motionScaleX = 1, motionScaleY = 1;
    bool reset = false;
    float frameTimeDeltaMs = 16.6f, preExposure = 1;
    const float* worldToView = nullptr;
    const float* viewToClip = nullptr;
};

class DlssFeature {
public:
    void create(sgpu::CommandList* list, const DlssFeatureDesc& desc);
    void evaluate(sgpu::CommandList* list, const DlssEvaluateInputs& in, const DlssEvaluateParams& p);
    bool hasHandle() const { return handle_ != nullptr; }
    std::uint64_t gpuMemoryBytes() const;
    const DlssFeatureDesc& desc() const { return desc_; }
    ~DlssFeature();

private:
    void release();
    DlssFeatureDesc desc_;
    NgxFeatureHandle* handle_ = nullptr;
};
std::unique_ptr<DlssFeature> newDlssFeature();
void destroyDlssFeature(std::unique_ptr<DlssFeature>& feature);

bool dlssOptimalRenderSize(bool superResolution, int quality, std::uint32_t displayWidth, std::uint32_t displayHeight,
                           std::uint32_t& width, std::uint32_t& height);
bool dlssMinimumRenderSize(bool superResolution, int quality, std::uint32_t displayWidth, std::uint32_t displayHeight,
                           std::uint32_t& width, std::uint32_t& height);

// --- DLSS Frame Generation -------------------------------------------------------------------
struct DlssFrameGenerationDesc {
    std::uint32_t width = 0, height = 0;
    std::uint32_t backbufferFormat = 28;  // R8G8B8A8_UNORM
    std::uint32_t internalWidth = 0, internalHeight = 0;
    bool dynamicResolution = true;
};

struct DlssFrameGenerationInputs {
    sgpu::Resource *backbuffer = nullptr, *depth = nullptr, *motionVectors = nullptr, *output = nullptr;
};

struct DlssFrameGenerationParams {
    std::uint32_t multiFrameCount = 1, multiFrameIndex = 1;
    bool reset = false;
    std::uint32_t internalWidth = 0, internalHeight = 0;
    float motionScaleX = 1, motionScaleY = 1, jitterX = 0, jitterY = 0;
    const float* viewToClip = nullptr;
    const float* worldToClip = nullptr;
    const float* previousWorldToClip = nullptr;
    float cameraPosition[3] = {}, cameraUp[3] = {}, cameraRight[3] = {}, cameraForward[3] = {};
    float cameraNear = 0.01f, cameraFar = 5000, fieldOfView = 1, aspectRatio = 1;
    bool depthInverted = false;
    float linearizedDepthScale = 1;
};

class DlssFrameGenerationFeature {
public:
    void create(sgpu::CommandList* list, const DlssFrameGenerationDesc& d);
    void evaluate(sgpu::CommandList* list, const DlssFrameGenerationInputs& in, const DlssFrameGenerationParams& p);
    bool hasHandle() const { return handle_ != nullptr; }
    const DlssFrameGenerationDesc& desc() const { return desc_; }
    ~DlssFrameGenerationFeature();

private:
    void release();
    DlssFrameGenerationDesc desc_;
    NgxFeatureHandle* handle_ = nullptr;
    NgxParameters* parameters_ = nullptr;
};
std::unique_ptr<DlssFrameGenerationFeature> newDlssFrameGenerationFeature();
void destroyDlssFrameGenerationFeature(std::unique_ptr<DlssFrameGenerationFeature>& feature);
