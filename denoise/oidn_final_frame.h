#pragma once
// OpenImageDenoise on final frames: loading the library from the program's own folder, the
// three denoise operations (the finished frame, one render-element image, the render-size
// buffers of the upscale paths), and the guarded run that executes every OIDN step on a
// worker with a time limit, so that a hung call cannot hang the render. OIDN never fails a
// render: a missing library, a failed or a stalled step leaves the image as it is.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "denoise/oidn_api.h"
#include "denoise/oidn_context.h"

// True when libOpenImageDenoise.so.2 was loaded from the program's folder; decided on the
// first call and kept for the process.
bool ensureOidnLibrary();

// The message of the missing library.
inline constexpr const char* kOidnNotInstalled = "libOpenImageDenoise.so.2 is not installed next to the executable";

// OIDN_DEFAULT_DEVICE: 2 (CPU only) when it equals "cpu" in any case, else 0 (automatic).
int oidnDefaultDeviceIsCpu();

// The process-wide final-frame context, created on first use, destroyed at process exit.
OidnContext& sharedOidnContext();

// The time limit of a guarded step: HALCYTE_OIDN_TIMEOUT_S when it is a finite number above 0
// that the steady clock can hold, else 120 s plus 30 s per 8.3 million pixels.
double oidnTimeLimitSeconds(std::size_t pixels);

// Runs `job` on a detached worker and waits for it up to the time limit. A step that does not
// finish in time sets the process's stalled flag (every later step is skipped) and answers
// false with stalled set; the worker is left running.
bool runOidnGuarded(const std::string& step, std::size_t pixels, const std::function<bool(std::string&)>& job,
                    std::string& error, bool& stalled);
// An earlier step of this process stalled.
bool oidnStalled();

// What the final-frame denoise reads from the renderer and writes back into it.
struct FinalFrameAccess {
    int width = 0, height = 0;  // the output size
    std::function<std::vector<float>()> readLinearPixels;   // width × height RGBA, linear, unexposed
    std::function<bool()> hasOidnAux;
    std::function<std::vector<float>()> readOidnAux;        // albedo then normal, 8 × width × height floats
    std::function<void(const std::vector<float>& rgb)> replaceLinearHistory;  // width × height × 3
};

// The three operations answer false only when the library is missing or the step failed
// (message: the reason, for the caller's "OIDN WARNING denoising failed (" line); true when
// the image was denoised, and when the step stalled (the warning is printed here).
bool denoiseFinalFrame(const FinalFrameAccess& frame, std::string& message);
// An element image (four channels per pixel) of width × height; guides are used only when
// they hold exactly 8 × width × height floats. out: three floats per pixel.
bool denoiseElementImage(int width, int height, const std::vector<float>& element, const std::vector<float>& guides,
                         std::vector<float>& out, std::string& message);
// Denoises colour (width × height RGBA) in place, keeping its fourth channel.
bool denoiseBuffers(int width, int height, std::vector<float>& colour, const float* albedo, const float* normal,
                    std::string& message);

// Tests: the library the final-frame side uses (null: none), the shared context rebuilt over
// it and the stalled flag cleared.
void useOidnLibraryForTests(const OidnApi* api);
