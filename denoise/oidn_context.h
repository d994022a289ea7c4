#pragma once
// The one wrapper around OpenImageDenoise: a device, the buffers and "RT" filters of the last
// configuration it ran, and one denoise at a time with per-step timings.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "denoise/oidn_api.h"

// One denoise. Images are row-major, channels interleaved, one float per channel; every
// input is read as three channels with a stride of channels × 4 bytes.
struct OidnFilterRequest {
    int width = 0, height = 0;
    const float* color = nullptr;
    int colorChannels = 4;
    const float* albedo = nullptr;
    int albedoChannels = 4;
    const float* normal = nullptr;  // only together with albedo
    int normalChannels = 4;
    bool hdr = true;
    float inputScale = 0;  // 0 or below: OIDN's automatic scale
    int quality = 0;       // 0 high, 1 balanced, 2 fast (others count as high)
    bool cleanAux = true;  // the guides are noisy and are prefiltered in place first
    const std::atomic<unsigned char>* cancel = nullptr;  // non-zero asks the run to stop (set from any thread)
    int maxMemoryMB = 0;   // 0 or below: OIDN's default
};

// Milliseconds. deviceInitMs is kept as the caller left it (it stores the device creation time there).
struct OidnTimings {
    double deviceInitMs = 0, setupMs = 0, uploadMs = 0, prefilterMs = 0, executeMs = 0, readbackMs = 0, totalMs = 0;
};

class OidnContext {
public:
    // A context over the process's library (null: none loaded yet) or over the given one.
    static OidnContext create(const OidnApi* api = nullptr);
    OidnContext();
    OidnContext(OidnContext&& other) noexcept;
    OidnContext& operator=(OidnContext&& other) noexcept;  // the old device is released first
    ~OidnContext();

    // Releases the filters, buffers and device and frees the state.
    void destroy();
    bool hasDevice() const;
    int deviceKind() const;  // 1 GPU, 2 CPU, 0 none
    std::string deviceDescription() const;
    // Drops any device, then creates and adopts one. mode 0 automatic, 1 GPU only (CPU when
    // allowCpuFallback), 2 CPU only. message: the error, or a note on a CPU fallback.
    bool chooseDevice(int mode, bool allowCpuFallback, std::string& message, double* initMs);
    bool adoptDevice(OIDNDevice device, int kind, std::string& error);
    // Runs one denoise; output becomes width × height × 3 floats.
    bool runFilter(const OidnFilterRequest& request, std::vector<float>& output, OidnTimings* timings,
                   std::string* error);
    void releaseResources();
    void releaseDevice();
    OIDNFilter newRtFilter(std::string& error);
    // How many times the committed filter set was built (tests: reuse creates nothing).
    int rebuildCount() const;

private:
    // Gives the CPU device's filters the request's images and `output` when they are not the
    // ones committed last, and commits them.
    bool bindSharedImages(const OidnFilterRequest& request, float* output, std::string* error);
    struct State;
    std::unique_ptr<State> state_;
};

// Reads (and clears) the device's pending error; true when there was one, with error set to
// step + ": " + OIDN's message ("unknown OIDN error" without one).
bool checkOidnError(const OidnApi& api, OIDNDevice device, std::string* error, const char* step);

// The progress monitor of a request with a cancel byte: continue while the byte is 0.
bool oidnContinueUnlessCancelled(void* userPtr, double progress);
