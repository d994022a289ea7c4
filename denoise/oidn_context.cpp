/*
 * Runs OIDN denoising filters on a device picked at run time and keeps the device, buffers and
 * filters between runs. A device has to be chosen first; a run then rebuilds the filters only when
 * the request differs from the configuration they were made for. On a GPU device images are copied
 * into library buffers and the result is read back, while on the CPU device the filters work in
 * the caller's memory. Library errors are collected by polling the device after groups of calls.
 */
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
    // Both numbers are hexadecimal, high part first: "luid:0-1a2b" gives high 0 and low 6699. Text
    // that does not yield both leaves luid untouched.
    if (std::sscanf(value, "luid:%8x-%8x", &high, &low) != 2) return false;
    luid.highPart = static_cast<std::int32_t>(high);
    luid.lowPart = low;
    return true;
}

// kind is written only for CUDA (1) and CPU (2). For other types it keeps the caller's value, so a
// SYCL or HIP device opened by LUID still counts as 1.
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

// Holds raw library handles and has no destructor to free them, so the context must release them
// before dropping the State. A default-made or moved-from context has no State at all.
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
    // On the CPU device the filters read the caller's images and write the output where they
    // lie; these are the addresses the committed filters were given (null: none yet).
    bool shared = false;
    const float *boundColor = nullptr, *boundAlbedo = nullptr, *boundNormal = nullptr;
    float* boundOutput = nullptr;
    OIDNBuffer colorBuffer = nullptr, albedoBuffer = nullptr, normalBuffer = nullptr, outputBuffer = nullptr;
    OIDNFilter filter = nullptr, albedoFilter = nullptr, normalFilter = nullptr;
    int rebuilds = 0;

    // The table is picked up on first use and then kept, so a later setCurrent does not switch a
    // context whose handles came from another table.
    const OidnApi* library() {
        if (!api) api = oidn_library::current();
        return api;
    }
};

// True means there was an error. Querying also clears the device's stored error, so a call with a
// null error serves to discard it.
bool checkOidnError(const OidnApi& api, OIDNDevice device, std::string* error, const char* step) {
    const char* message = nullptr;
    if (api.oidnGetDeviceError(device, &message) == OIDN_ERROR_NONE) return false;
    if (error) *error = std::string(step) + ": " + (message && *message ? message : "unknown OIDN error");
    return true;
}

// userPtr is the request's cancel flag, read while the filter runs, so the flag must outlive the
// run. A nonzero value stops the filter.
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
// A defaulted move would drop the old State without releasing its library handles, hence the
// destroy first.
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

// Works at any stage of a half-finished setup, since null handles are skipped. Clearing configured
// makes the next run rebuild, and clearing the bound addresses makes shared images bind to the new
// filters.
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
    s.boundColor = s.boundAlbedo = s.boundNormal = nullptr;
    s.boundOutput = nullptr;
}

void OidnContext::releaseDevice() {
    if (!state_) return;
    releaseResources();
    State& s = *state_;
    if (s.device && s.library()) s.api->oidnReleaseDevice(s.device);
    s.device = nullptr;
    s.deviceKind = 0;
}

// Takes over the device: on a commit error it is released here, so the caller must not release it
// again.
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
    // The type the library reports can correct the kind asked for, which lets the caller notice a
    // CPU device returned for an adapter request.
    const char* word = typeWord(api.oidnGetDeviceInt(device, "type"), s.deviceKind);
    s.description = std::string(word) + " (OIDN " + std::to_string(api.oidnGetDeviceInt(device, "versionMajor")) + "." +
                    std::to_string(api.oidnGetDeviceInt(device, "versionMinor")) + "." +
                    std::to_string(api.oidnGetDeviceInt(device, "versionPatch")) + ")";
    return true;
}

// Mode 2 goes straight to the CPU, mode 1 gives up without a GPU unless the fallback is allowed,
// and other modes try the GPU, then the CPU. The old device is released before anything is tried,
// so a failed choice leaves the context with none. On success, message is written only after a
// fallback.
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
            // The struct goes over as a raw pointer, so its eight bytes must keep their layout.
            if (OIDNDevice device = api->oidnNewDeviceByLUID(&luid)) {
                if (adoptDevice(device, 1, reason) && state_->deviceKind == 1) {
                    if (initMs) *initMs = msSince(start);
                    return true;
                }
                // The device was adopted but is not a GPU one; it is given back before the
                // attempts below would overwrite its handle.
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
    // error gets a text whenever null is returned, even if the device reports no error.
    if (!filter && !checkOidnError(*s.api, s.device, &error, "OIDN RT filter")) error = "OIDN RT filter: unknown OIDN error";
    return filter;
}

// The filters hold raw addresses, so they are pointed anew and recommitted when one of the four
// differs from the last run. The same images and an output vector that was not reallocated skip
// this work; new pixels at an old address need no rebinding.
bool OidnContext::bindSharedImages(const OidnFilterRequest& r, float* output, std::string* error) {
    State& s = *state_;
    // A prefilter exists only when guides are to be cleaned, so its presence tells who reads the
    // caller's guides: the prefilters, or else the main filter.
    const bool cleanAux = s.albedoFilter != nullptr;
    if (s.boundColor == r.color && s.boundOutput == output && s.boundAlbedo == r.albedo && s.boundNormal == r.normal)
        return true;
    const OidnApi& api = *s.api;
    // The stride steps over a fourth channel: 4 channels give 16 bytes per pixel, of which FLOAT3
    // uses the first 12.
    auto share = [&](OIDNFilter f, const char* name, const float* image, int channels) {
        api.oidnSetSharedFilterImage(f, name, const_cast<float*>(image), OIDN_FORMAT_FLOAT3, r.width, r.height, 0,
                                     static_cast<std::size_t>(channels) * 4, 0);
    };
    share(s.filter, "color", r.color, r.colorChannels);
    share(s.filter, "output", output, 3);
    if (cleanAux) {
        share(s.albedoFilter, "albedo", r.albedo, r.albedoChannels);
        if (s.normalFilter) share(s.normalFilter, "normal", r.normal, r.normalChannels);
    } else {
        if (r.albedo) share(s.filter, "albedo", r.albedo, r.albedoChannels);
        if (r.normal) share(s.filter, "normal", r.normal, r.normalChannels);
    }
    for (OIDNFilter f : {s.albedoFilter, s.normalFilter, s.filter})
        if (f) api.oidnCommitFilter(f);
    std::string text;
    if (checkOidnError(api, s.device, &text, "OIDN filter commit")) {
        // The filters may be partly rebound by now, so they are dropped and the next run starts
        // with a rebuild.
        releaseResources();
        if (error) *error = text;
        return false;
    }
    s.boundColor = r.color;
    s.boundAlbedo = r.albedo;
    s.boundNormal = r.normal;
    s.boundOutput = output;
    return true;
}

// Bad input, cancellation and library errors return false; timings are written only on success. On
// the CPU device the filter writes straight into output, so a cancelled or failed run can leave it
// partly written. On other devices it changes only at the readback.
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
    // Widened before multiplying so that large images do not overflow int. 1920 × 1080 gives
    // 2073600 pixels, and a 3-channel float image of that size takes 24883200 bytes.
    const std::size_t pixels = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);

    // The CPU device reads host memory as it is: no copies in or out.
    const bool shared = s.deviceKind == 2;
    OidnTimings t;
    // Image addresses and the cancel flag are left out of the comparison, as both are handled per
    // run further down.
    const bool reuse = s.configured && s.shared == shared && s.width == r.width && s.height == r.height &&
                       s.colorChannels == r.colorChannels && s.albedoChannels == albedoChannels && s.normalChannels == normalChannels &&
                       s.hasAlbedo == hasAlbedo && s.hasNormal == hasNormal && s.hdr == r.hdr &&
                       s.cleanAux == r.cleanAux && s.inputScale == r.inputScale && s.quality == r.quality &&
                       s.maxMemoryMB == r.maxMemoryMB;
    if (!reuse) {
        const Clock::time_point setupStart = Clock::now();
        releaseResources();
        ++s.rebuilds;
        // Shared images need buffers only for the prefiltered guides, which the caller's
        // (read-only) guides are filtered into.
        if (!shared) {
            s.colorBuffer = api.oidnNewBuffer(s.device, pixels * r.colorChannels * 4);
            s.outputBuffer = api.oidnNewBuffer(s.device, pixels * 3 * 4);
        }
        // In shared mode the buffer holds the prefilter's packed 3-channel output, whatever the
        // caller's layout. Otherwise it takes a raw copy of the guide and must match its channel
        // count.
        const int albedoStored = shared ? 3 : albedoChannels, normalStored = shared ? 3 : normalChannels;
        if (hasAlbedo && (!shared || cleanAux)) s.albedoBuffer = api.oidnNewBuffer(s.device, pixels * albedoStored * 4);
        if (hasNormal && (!shared || cleanAux)) s.normalBuffer = api.oidnNewBuffer(s.device, pixels * normalStored * 4);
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
        if (!shared) {
            setImage(s.filter, "color", s.colorBuffer, r.colorChannels);
            api.oidnSetFilterImage(s.filter, "output", s.outputBuffer, OIDN_FORMAT_FLOAT3, r.width, r.height, 0, 0, 0);
        }
        // In shared mode without prefiltering there are no guide buffers, and the main filter gets
        // its guides from bindSharedImages.
        if (s.albedoBuffer) setImage(s.filter, "albedo", s.albedoBuffer, albedoStored);
        if (s.normalBuffer) setImage(s.filter, "normal", s.normalBuffer, normalStored);
        api.oidnSetFilterBool(s.filter, "hdr", r.hdr);
        // Zero or less leaves the parameter at the library's default.
        if (r.inputScale > 0) api.oidnSetFilterFloat(s.filter, "inputScale", r.inputScale);
        api.oidnSetFilterBool(s.filter, "cleanAux", cleanAux);
        api.oidnSetFilterInt(s.filter, "quality", quality);
        if (r.maxMemoryMB > 0) api.oidnSetFilterInt(s.filter, "maxMemoryMB", r.maxMemoryMB);
        // Shared filters still lack image addresses, so their commit waits for bindSharedImages.
        if (!shared) api.oidnCommitFilter(s.filter);
        // The guides are filtered (in their buffers, or from the caller's memory into them)
        // before the main filter reads them.
        auto prefilter = [&](OIDNFilter& f, const char* name, OIDNBuffer buffer, int channels) {
            f = newRtFilter(text);
            if (!f) return false;
            if (!shared) setImage(f, name, buffer, channels);
            setImage(f, "output", buffer, channels);
            api.oidnSetFilterInt(f, "quality", quality);
            if (r.maxMemoryMB > 0) api.oidnSetFilterInt(f, "maxMemoryMB", r.maxMemoryMB);
            if (!shared) api.oidnCommitFilter(f);
            return true;
        };
        if (cleanAux && (!prefilter(s.albedoFilter, "albedo", s.albedoBuffer, albedoStored) ||
                         (hasNormal && !prefilter(s.normalFilter, "normal", s.normalBuffer, normalStored)))) {
            releaseResources();
            return fail(text);
        }
        if (checkOidnError(api, s.device, &text, "OIDN filter commit")) {
            releaseResources();
            return fail(text);
        }
        // Recorded only after the checks above pass, since a match with these values lets the next
        // run skip the setup.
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
        s.shared = shared;
        s.configured = true;
        t.setupMs = msSince(setupStart);
    }

    void* user = const_cast<std::atomic<unsigned char>*>(r.cancel);
    // Set on each run because a reused filter would otherwise keep the flag of an earlier request;
    // a request without a flag clears the callback.
    for (OIDNFilter f : {s.filter, s.albedoFilter, s.normalFilter})
        if (f) api.oidnSetFilterProgressMonitorFunction(f, r.cancel ? oidnContinueUnlessCancelled : nullptr, r.cancel ? user : nullptr);
    auto cancelled = [&] { return r.cancel && r.cancel->load() != 0; };
    if (cancelled()) return fail("cancelled");

    Clock::time_point step = Clock::now();
    if (shared) {
        // Resized before binding, as resizing may move the memory the filter writes to.
        output.resize(pixels * 3);
        if (!bindSharedImages(r, output.data(), error)) return false;
    } else {
        api.oidnWriteBuffer(s.colorBuffer, 0, pixels * r.colorChannels * 4, r.color);
        if (hasAlbedo) api.oidnWriteBuffer(s.albedoBuffer, 0, pixels * albedoChannels * 4, r.albedo);
        if (hasNormal) api.oidnWriteBuffer(s.normalBuffer, 0, pixels * normalChannels * 4, r.normal);
    }
    t.uploadMs = msSince(step);

    if (cleanAux) {
        step = Clock::now();
        api.oidnExecuteFilter(s.albedoFilter);
        if (s.normalFilter && !cancelled()) api.oidnExecuteFilter(s.normalFilter);
        t.prefilterMs = msSince(step);
    }
    if (cancelled()) {
        // A stopped filter leaves an error on the device. It is read and dropped here so that the
        // next run does not take it for its own.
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
    // The prefilters are not checked separately, so an error they or the buffer uploads left on
    // the device is reported here too.
    if (checkOidnError(api, s.device, &text, "OIDN execute")) return fail(text);

    if (!shared) {
        step = Clock::now();
        output.resize(pixels * 3);
        api.oidnReadBuffer(s.outputBuffer, 0, pixels * 3 * 4, output.data());
        if (checkOidnError(api, s.device, &text, "OIDN readback")) return fail(text);
        t.readbackMs = msSince(step);
    }
    t.totalMs = msSince(start);
    if (timings) {
        // The device was created before this run, so the time the caller already holds is carried
        // over.
        t.deviceInitMs = timings->deviceInitMs;
        *timings = t;
    }
    return true;
}
