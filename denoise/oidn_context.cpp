#include "denoise/oidn_context.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A Windows adapter LUID as OIDN reads it: the low part, then the high part.
struct AdapterLuid {
    std::uint32_t lowPart = 0;
    std::int32_t highPart = 0;
};

// HALCYTE_GPU of the form "luid:HIGH-LOW" (eight hexadecimal digits at most each), read at
// every device choice; a value of 64 characters or more counts as unset.
bool luidFromEnvironment(AdapterLuid& luid) {
    const char* value = std::getenv("HALCYTE_GPU");
    if (!value || std::strlen(value) >= 64) return false;
    unsigned int high = 0, low = 0;
    if (std::sscanf(value, "luid:%8x-%8x", &high, &low) != 2) return false;
    luid.highPart = static_cast<std::int32_t>(high);
    luid.lowPart = low;
    return true;
}

const char* typeWord(int type, int& kind) {
    switch (type) {
    case OIDN_DEVICE_TYPE_CUDA: kind = 1; return "CUDA";
    case OIDN_DEVICE_TYPE_CPU: kind = 2; return "CPU";
    case OIDN_DEVICE_TYPE_SYCL: return "SYCL";
    case OIDN_DEVICE_TYPE_HIP: return "HIP";
    default: return "other";
    }
}

OIDNQuality qualityOf(int code) {
    if (code == 1) return OIDN_QUALITY_BALANCED;
    if (code == 2) return OIDN_QUALITY_FAST;
    return OIDN_QUALITY_HIGH;
}

}  // namespace

struct OidnContext::State {
    const OidnApi* api = nullptr;
    OIDNDevice device = nullptr;
    int deviceKind = 0;
    std::string description;
    // The configuration of the committed filter set.
    int width = 0, height = 0;
    int colorChannels = 0, albedoChannels = 0, normalChannels = 0;
    bool hasAlbedo = false, hasNormal = false, hdr = true, cleanAux = true;
    float inputScale = 0;
    int quality = 0;
    int maxMemoryMB = 0;
    bool configured = false;
    OIDNBuffer colorBuffer = nullptr, albedoBuffer = nullptr, normalBuffer = nullptr, outputBuffer = nullptr;
    OIDNFilter filter = nullptr, albedoFilter = nullptr, normalFilter = nullptr;
    int rebuilds = 0;

    const OidnApi* library() {
        if (!api) api = oidn_library::current();
        return api;
    }
};

bool checkOidnError(const OidnApi& api, OIDNDevice device, std::string* error, const char* step) {
    const char* message = nullptr;
    if (api.oidnGetDeviceError(device, &message) == OIDN_ERROR_NONE) return false;
    if (error) *error = std::string(step) + ": " + (message && *message ? message : "unknown OIDN error");
    return true;
}

bool oidnContinueUnlessCancelled(void* userPtr, double) {
    return static_cast<const std::atomic<unsigned char>*>(userPtr)->load() == 0;
}

OidnContext OidnContext::create(const OidnApi* api) {
    OidnContext context;
    context.state_ = std::make_unique<State>();
    context.state_->api = api;
    return context;
}

OidnContext::OidnContext() = default;
OidnContext::OidnContext(OidnContext&& other) noexcept = default;
OidnContext& OidnContext::operator=(OidnContext&& other) noexcept {
    if (this != &other) {
        destroy();
        state_ = std::move(other.state_);
    }
    return *this;
}
OidnContext::~OidnContext() { destroy(); }

void OidnContext::destroy() {
    if (!state_) return;
    releaseDevice();
    state_.reset();
}

bool OidnContext::hasDevice() const { return state_ && state_->device; }
int OidnContext::deviceKind() const { return state_ && state_->device ? state_->deviceKind : 0; }
std::string OidnContext::deviceDescription() const { return state_ ? state_->description : std::string(); }
int OidnContext::rebuildCount() const { return state_ ? state_->rebuilds : 0; }

void OidnContext::releaseResources() {
    if (!state_) return;
    State& s = *state_;
    const OidnApi* api = s.library();
    for (OIDNFilter* f : {&s.filter, &s.albedoFilter, &s.normalFilter}) {
        if (*f && api) api->oidnReleaseFilter(*f);
        *f = nullptr;
    }
    for (OIDNBuffer* b : {&s.colorBuffer, &s.albedoBuffer, &s.normalBuffer, &s.outputBuffer}) {
        if (*b && api) api->oidnReleaseBuffer(*b);
        *b = nullptr;
    }
    s.configured = false;
}

void OidnContext::releaseDevice() {
    if (!state_) return;
    releaseResources();
    State& s = *state_;
    if (s.device && s.library()) s.api->oidnReleaseDevice(s.device);
    s.device = nullptr;
    s.deviceKind = 0;
}

bool OidnContext::adoptDevice(OIDNDevice device, int kind, std::string& error) {
    if (!device) {
        error = "OIDN device creation failed";
        return false;
    }
    State& s = *state_;
    const OidnApi& api = *s.library();
    api.oidnCommitDevice(device);
    if (checkOidnError(api, device, &error, "OIDN device commit")) {
        api.oidnReleaseDevice(device);
        return false;
    }
    s.device = device;
    s.deviceKind = kind;
    const char* word = typeWord(api.oidnGetDeviceInt(device, "type"), s.deviceKind);
    s.description = std::string(word) + " (OIDN " + std::to_string(api.oidnGetDeviceInt(device, "versionMajor")) + "." +
                    std::to_string(api.oidnGetDeviceInt(device, "versionMinor")) + "." +
                    std::to_string(api.oidnGetDeviceInt(device, "versionPatch")) + ")";
    return true;
}

bool OidnContext::chooseDevice(int mode, bool allowCpuFallback, std::string& message, double* initMs) {
    const Clock::time_point start = Clock::now();
    if (!state_) state_ = std::make_unique<State>();
    releaseDevice();
    const OidnApi* api = state_->library();
    if (!api) {
        message = "OIDN device creation failed";
        return false;
    }
    std::string reason;
    if (mode != 2) {
        // A device on the adapter the user chose, when OIDN can open it as a GPU.
        AdapterLuid luid;
        if (luidFromEnvironment(luid)) {
            if (OIDNDevice device = api->oidnNewDeviceByLUID(&luid)) {
                if (adoptDevice(device, 1, reason) && state_->deviceKind == 1) {
                    if (initMs) *initMs = msSince(start);
                    return true;
                }
                if (state_->device) releaseDevice();
            }
            reason.clear();
        }
        if (api->oidnIsCUDADeviceSupported(0)) {
            if (adoptDevice(api->oidnNewDevice(OIDN_DEVICE_TYPE_CUDA), 1, reason)) {
                if (initMs) *initMs = msSince(start);
                return true;
            }
        } else {
            reason = "CUDA device not supported (driver/GPU or libOpenImageDenoise_device_cuda.so.2.5.1 missing)";
        }
        if (mode == 1 && !allowCpuFallback) {
            message = reason;
            return false;
        }
    }
    if (!adoptDevice(api->oidnNewDevice(OIDN_DEVICE_TYPE_CPU), 2, message)) return false;
    if (initMs) *initMs = msSince(start);
    if (!reason.empty() && mode != 2) message = "fell back to CPU: " + reason;
    return true;
}

OIDNFilter OidnContext::newRtFilter(std::string& error) {
    State& s = *state_;
    OIDNFilter filter = s.api->oidnNewFilter(s.device, "RT");
    if (!filter && !checkOidnError(*s.api, s.device, &error, "OIDN RT filter")) error = "OIDN RT filter: unknown OIDN error";
    return filter;
}

bool OidnContext::runFilter(const OidnFilterRequest& r, std::vector<float>& output, OidnTimings* timings,
                            std::string* error) {
    const Clock::time_point start = Clock::now();
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    if (!hasDevice()) return fail("OIDN not initialised");
    if (!r.color || r.width <= 0 || r.height <= 0) return fail("OIDN: missing color image");
    if (r.normal && !r.albedo) return fail("OIDN: normal requires albedo");
    auto badChannels = [](int c) { return c != 3 && c != 4; };
    if (badChannels(r.colorChannels) || (r.albedo && badChannels(r.albedoChannels)) ||
        (r.normal && badChannels(r.normalChannels)))
        return fail("OIDN: channels must be 3 or 4");

    State& s = *state_;
    const OidnApi& api = *s.api;
    const bool hasAlbedo = r.albedo != nullptr, hasNormal = r.normal != nullptr;
    const int albedoChannels = hasAlbedo ? r.albedoChannels : 0;
    const int normalChannels = hasNormal ? r.normalChannels : 0;
    const bool cleanAux = r.cleanAux && hasAlbedo;
    const std::size_t pixels = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);

    OidnTimings t;
    const bool reuse = s.configured && s.width == r.width && s.height == r.height && s.colorChannels == r.colorChannels &&
                       s.albedoChannels == albedoChannels && s.normalChannels == normalChannels &&
                       s.hasAlbedo == hasAlbedo && s.hasNormal == hasNormal && s.hdr == r.hdr &&
                       s.cleanAux == r.cleanAux && s.inputScale == r.inputScale && s.quality == r.quality &&
                       s.maxMemoryMB == r.maxMemoryMB;
    if (!reuse) {
        const Clock::time_point setupStart = Clock::now();
        releaseResources();
        ++s.rebuilds;
        s.colorBuffer = api.oidnNewBuffer(s.device, pixels * r.colorChannels * 4);
        s.outputBuffer = api.oidnNewBuffer(s.device, pixels * 3 * 4);
        if (hasAlbedo) s.albedoBuffer = api.oidnNewBuffer(s.device, pixels * albedoChannels * 4);
        if (hasNormal) s.normalBuffer = api.oidnNewBuffer(s.device, pixels * normalChannels * 4);
        std::string text;
        if (checkOidnError(api, s.device, &text, "OIDN buffer allocation")) {
            releaseResources();
            return fail(text);
        }
        const OIDNQuality quality = qualityOf(r.quality);
        auto setImage = [&](OIDNFilter f, const char* name, OIDNBuffer buffer, int channels) {
            api.oidnSetFilterImage(f, name, buffer, OIDN_FORMAT_FLOAT3, r.width, r.height, 0,
                                   static_cast<std::size_t>(channels) * 4, 0);
        };
        s.filter = newRtFilter(text);
        if (!s.filter) {
            releaseResources();
            return fail(text);
        }
        setImage(s.filter, "color", s.colorBuffer, r.colorChannels);
        if (hasAlbedo) setImage(s.filter, "albedo", s.albedoBuffer, albedoChannels);
        if (hasNormal) setImage(s.filter, "normal", s.normalBuffer, normalChannels);
        api.oidnSetFilterImage(s.filter, "output", s.outputBuffer, OIDN_FORMAT_FLOAT3, r.width, r.height, 0, 0, 0);
        api.oidnSetFilterBool(s.filter, "hdr", r.hdr);
        if (r.inputScale > 0) api.oidnSetFilterFloat(s.filter, "inputScale", r.inputScale);
        api.oidnSetFilterBool(s.filter, "cleanAux", cleanAux);
        api.oidnSetFilterInt(s.filter, "quality", quality);
        if (r.maxMemoryMB > 0) api.oidnSetFilterInt(s.filter, "maxMemoryMB", r.maxMemoryMB);
        api.oidnCommitFilter(s.filter);
        // The guides are filtered in place before the main filter reads them.
        auto prefilter = [&](OIDNFilter& f, const char* name, OIDNBuffer buffer, int channels) {
            f = newRtFilter(text);
            if (!f) return false;
            setImage(f, name, buffer, channels);
            setImage(f, "output", buffer, channels);
            api.oidnSetFilterInt(f, "quality", quality);
            if (r.maxMemoryMB > 0) api.oidnSetFilterInt(f, "maxMemoryMB", r.maxMemoryMB);
            api.oidnCommitFilter(f);
            return true;
        };
        if (cleanAux && (!prefilter(s.albedoFilter, "albedo", s.albedoBuffer, albedoChannels) ||
                         (hasNormal && !prefilter(s.normalFilter, "normal", s.normalBuffer, normalChannels)))) {
            releaseResources();
            return fail(text);
        }
        if (checkOidnError(api, s.device, &text, "OIDN filter commit")) {
            releaseResources();
            return fail(text);
        }
        s.width = r.width;
        s.height = r.height;
        s.colorChannels = r.colorChannels;
        s.albedoChannels = albedoChannels;
        s.normalChannels = normalChannels;
        s.hasAlbedo = hasAlbedo;
        s.hasNormal = hasNormal;
        s.hdr = r.hdr;
        s.cleanAux = r.cleanAux;
        s.inputScale = r.inputScale;
        s.quality = r.quality;
        s.maxMemoryMB = r.maxMemoryMB;
        s.configured = true;
        t.setupMs = msSince(setupStart);
    }

    void* user = const_cast<std::atomic<unsigned char>*>(r.cancel);
    for (OIDNFilter f : {s.filter, s.albedoFilter, s.normalFilter})
        if (f) api.oidnSetFilterProgressMonitorFunction(f, r.cancel ? oidnContinueUnlessCancelled : nullptr, r.cancel ? user : nullptr);
    auto cancelled = [&] { return r.cancel && r.cancel->load() != 0; };
    if (cancelled()) return fail("cancelled");

    Clock::time_point step = Clock::now();
    api.oidnWriteBuffer(s.colorBuffer, 0, pixels * r.colorChannels * 4, r.color);
    if (hasAlbedo) api.oidnWriteBuffer(s.albedoBuffer, 0, pixels * albedoChannels * 4, r.albedo);
    if (hasNormal) api.oidnWriteBuffer(s.normalBuffer, 0, pixels * normalChannels * 4, r.normal);
    t.uploadMs = msSince(step);

    if (cleanAux) {
        step = Clock::now();
        api.oidnExecuteFilter(s.albedoFilter);
        if (s.normalFilter && !cancelled()) api.oidnExecuteFilter(s.normalFilter);
        t.prefilterMs = msSince(step);
    }
    if (cancelled()) {
        checkOidnError(api, s.device, nullptr, "");
        return fail("cancelled");
    }
    step = Clock::now();
    api.oidnExecuteFilter(s.filter);
    t.executeMs = msSince(step);
    if (cancelled()) {
        checkOidnError(api, s.device, nullptr, "");
        return fail("cancelled");
    }
    std::string text;
    if (checkOidnError(api, s.device, &text, "OIDN execute")) return fail(text);

    step = Clock::now();
    output.resize(pixels * 3);
    api.oidnReadBuffer(s.outputBuffer, 0, pixels * 3 * 4, output.data());
    if (checkOidnError(api, s.device, &text, "OIDN readback")) return fail(text);
    t.readbackMs = msSince(step);
    t.totalMs = msSince(start);
    if (timings) {
        t.deviceInitMs = timings->deviceInitMs;
        *timings = t;
    }
    return true;
}
