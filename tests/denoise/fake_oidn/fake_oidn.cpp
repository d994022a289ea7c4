// A test-only library that exports the OpenImageDenoise entry points the program calls,
// for what the real library cannot be made to do on demand: an execute or readback error,
// an execute that hangs until the test lets it go, a cancel during the main execute. The
// "filter" copies the colour image's first three channels to the output. Every call is
// counted, so tests see what was created, uploaded and executed.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// C linkage keeps the names unmangled, so the program finds them under the real library's names.
// Default visibility exports them even in a build that hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Filter images keep a raw pointer into bytes, so the vector is sized once at creation and must
// not grow later.
struct Buffer {
    std::vector<unsigned char> bytes;
};

// A buffer's image or a shared one (`bytes` the caller's memory).
struct Image {
    // Not owned. offset and pixelStride are in bytes and are applied when the filter executes.
    unsigned char* bytes = nullptr;
    std::size_t width = 0, height = 0, offset = 0, pixelStride = 0;
};

// Images are found by the names the caller gave them, such as "color", "albedo" or "output". user
// is handed to the monitor and, for injection 4, is also written to.
struct Filter {
    std::map<std::string, Image> images;
    bool (*monitor)(void*, double) = nullptr;
    void* user = nullptr;
    bool committed = false;
};

struct Device {
    int type = 1;  // OIDN's CPU type, or its CUDA type (3)
    int error = 0;
    std::string message;
    bool committed = false;
};

// Separate from the registry lock, so a hanging execute does not block calls that look up a
// device.
std::mutex hangMutex;
std::condition_variable hangCv;
bool hangReleased = false;

// Atomic, because a test may set these while another thread executes a filter. They stay set until
// the reset.
std::atomic<int> executeError{0}, readbackError{0}, hangExecute{0}, cancelDuringExecute{0}, failDeviceCommit{0}, darken{0},
    gpuDevices{0};
std::atomic<int> buffersMade{0}, filtersMade{0}, executes{0}, writes{0}, devicesMade{0};

void setError(Device* d, int code, const char* message) {
    // The first error stays until it is read, and later ones are dropped. A null device is
    // ignored.
    if (d && d->error == 0) {
        d->error = code;
        d->message = message;
    }
}

Device* deviceOf(Filter*);
// Execute and readback receive only the filter or buffer, so these maps lead back to the device
// that must carry the error. registry guards both.
std::map<Filter*, Device*> filterDevices;
std::map<Buffer*, Device*> bufferDevices;
std::mutex registry;
Device* deviceOf(Filter* f) {
    std::lock_guard<std::mutex> lock(registry);
    return filterDevices[f];
}

}  // namespace

// --- Test controls -----------------------------------------------------------------------
EXPORT void fakeOidnReset() {
    executeError = readbackError = hangExecute = cancelDuringExecute = failDeviceCommit = darken = gpuDevices = 0;
    buffersMade = filtersMade = executes = writes = devicesMade = 0;
    std::lock_guard<std::mutex> lock(hangMutex);
    // Without this, a hang injected after an earlier release would pass straight through.
    hangReleased = false;
}
// What: 1 execute error, 2 readback error, 3 hang in the main execute, 4 cancel during the
// main execute, 5 device commit error, 6 an output three times darker than its input, 7 the
// devices made from now on report the CUDA type (their images live in buffers).
EXPORT void fakeOidnInject(int what) {
    // Injections add up: two calls with different numbers leave both active.
    if (what == 1) executeError = 1;
    if (what == 2) readbackError = 1;
    if (what == 3) hangExecute = 1;
    if (what == 4) cancelDuringExecute = 1;
    if (what == 5) failDeviceCommit = 1;
    if (what == 6) darken = 1;
    if (what == 7) gpuDevices = 1;
}
EXPORT void fakeOidnReleaseHang() {
    // The flag is set under the waiter's mutex, so the wake-up cannot fall between the waiter's
    // test and its sleep. It stays set, so later executes pass as well.
    std::lock_guard<std::mutex> lock(hangMutex);
    hangReleased = true;
    hangCv.notify_all();
}
// Counters: 0 buffers, 1 filters, 2 executes, 3 buffer writes, 4 devices.
EXPORT int fakeOidnCount(int which) {
    switch (which) {
    case 0: return buffersMade;
    case 1: return filtersMade;
    case 2: return executes;
    case 3: return writes;
    default: return devicesMade;
    }
}

// --- The library's entry points -----------------------------------------------------------
EXPORT void* oidnNewDevice(int type) {
    ++devicesMade;
    auto* d = new Device;
    // Decided at creation, so devices made before injection 7 keep the CPU type.
    if (gpuDevices) d->type = 3;
    return d;
}
// No device is ever found by LUID, which leaves oidnNewDevice as the way to get one.
EXPORT void* oidnNewDeviceByLUID(const void*) { return nullptr; }
EXPORT bool oidnIsCUDADeviceSupported(int) { return false; }
EXPORT void oidnCommitDevice(void* d) {
    // The commit returns nothing, so the caller learns of the refusal only by asking
    // oidnGetDeviceError.
    if (failDeviceCommit) setError(static_cast<Device*>(d), 1, "device refused");
    static_cast<Device*>(d)->committed = true;
}
EXPORT int oidnGetDeviceInt(void* device, const char* name) {
    if (std::strcmp(name, "type") == 0) return static_cast<Device*>(device)->type;
    if (std::strcmp(name, "versionMajor") == 0) return 9;
    return 0;
}
EXPORT int oidnGetDeviceError(void* device, const char** message) {
    // Holds the text after the device's own message is cleared. The returned pointer is good until
    // the same thread calls this again.
    static thread_local std::string text;
    auto* d = static_cast<Device*>(device);
    if (!d) {
        if (message) *message = nullptr;
        return 0;
    }
    const int code = d->error;
    text = d->message;
    // Reading clears the error, which lets setError record the next one.
    d->error = 0;
    d->message.clear();
    if (message) *message = code ? text.c_str() : nullptr;
    return code;
}
EXPORT void oidnReleaseDevice(void* d) { delete static_cast<Device*>(d); }
EXPORT void* oidnNewBuffer(void* device, std::size_t size) {
    ++buffersMade;
    auto* b = new Buffer;
    b->bytes.resize(size);
    std::lock_guard<std::mutex> lock(registry);
    bufferDevices[b] = static_cast<Device*>(device);
    return b;
}
EXPORT void oidnWriteBuffer(void* buffer, std::size_t offset, std::size_t size, const void* src) {
    ++writes;
    // There is no range check: offset plus size must fit in the size the buffer was created with.
    std::memcpy(static_cast<Buffer*>(buffer)->bytes.data() + offset, src, size);
}
EXPORT void oidnReadBuffer(void* buffer, std::size_t offset, std::size_t size, void* dst) {
    auto* b = static_cast<Buffer*>(buffer);
    // The copy comes before the injected error, so the destination is filled even when the
    // readback reports a failure.
    std::memcpy(dst, b->bytes.data() + offset, size);
    if (readbackError) {
        std::lock_guard<std::mutex> lock(registry);
        setError(bufferDevices[b], 1, "readback refused");
    }
}
EXPORT void oidnReleaseBuffer(void* b) { delete static_cast<Buffer*>(b); }
EXPORT void* oidnNewFilter(void* device, const char*) {
    ++filtersMade;
    auto* f = new Filter;
    std::lock_guard<std::mutex> lock(registry);
    filterDevices[f] = static_cast<Device*>(device);
    return f;
}
EXPORT void oidnSetFilterImage(void* filter, const char* name, void* buffer, int, std::size_t width,
                               std::size_t height, std::size_t offset, std::size_t pixelStride, std::size_t) {
    // The address is taken now, so the buffer must live until the last execute. A stride of 0
    // means packed pixels of three floats, 12 bytes.
    static_cast<Filter*>(filter)->images[name] = Image{static_cast<Buffer*>(buffer)->bytes.data(), width, height, offset,
                                                       pixelStride ? pixelStride : 12};
}
EXPORT void oidnSetSharedFilterImage(void* filter, const char* name, void* data, int, std::size_t width,
                                     std::size_t height, std::size_t offset, std::size_t pixelStride, std::size_t) {
    static_cast<Filter*>(filter)->images[name] = Image{static_cast<unsigned char*>(data), width, height, offset,
                                                       pixelStride ? pixelStride : 12};
}
// Settings are accepted and dropped, so they cannot change the output.
EXPORT void oidnSetFilterBool(void*, const char*, bool) {}
EXPORT void oidnSetFilterInt(void*, const char*, int) {}
EXPORT void oidnSetFilterFloat(void*, const char*, float) {}
EXPORT void oidnSetFilterProgressMonitorFunction(void* filter, bool (*fn)(void*, double), void* user) {
    static_cast<Filter*>(filter)->monitor = fn;
    static_cast<Filter*>(filter)->user = user;
}
EXPORT void oidnCommitFilter(void* filter) { static_cast<Filter*>(filter)->committed = true; }
EXPORT void oidnExecuteFilter(void* filter) {
    // Counted on entry, so cancelled and failing executes are included.
    ++executes;
    auto* f = static_cast<Filter*>(filter);
    Device* d = deviceOf(f);
    // A filter with a "color" image is the main one. Runs on albedo or normal alone are never
    // hung, failed or darkened by the injections.
    const bool main = f->images.count("color") != 0;
    if (main && hangExecute) {
        std::unique_lock<std::mutex> lock(hangMutex);
        hangCv.wait(lock, [] { return hangReleased; });
    }
    // Treats the monitor's user pointer as the caller's atomic cancel flag and sets it, so the
    // monitor called next can see the cancel. Injection 4 needs a caller that registers such a
    // flag.
    if (main && cancelDuringExecute && f->user) static_cast<std::atomic<unsigned char>*>(f->user)->store(1);
    // The monitor is asked once, at half way. False records error 6 and leaves the output
    // untouched.
    if (f->monitor && !f->monitor(f->user, 0.5)) {
        setError(d, 6, "execution was cancelled");
        return;
    }
    if (main && executeError) {
        setError(d, 4, "out of memory");
        return;
    }
    const char* input = main ? "color" : f->images.count("albedo") ? "albedo" : "normal";
    // Looking up a missing name adds an empty image, whose null bytes end the call below. The
    // first reference stays valid because std::map does not move its entries.
    const Image& in = f->images[input];
    const Image& out = f->images["output"];
    if (!in.bytes || !out.bytes) return;
    for (std::size_t p = 0; p < in.width * in.height; ++p) {
        float rgb[3];
        // Copies 12 bytes, three floats, through memcpy because the address may be unaligned. With
        // a stride of 16, pixel 2 starts at byte 32, and a fourth output channel is left as it
        // was.
        std::memcpy(rgb, in.bytes + in.offset + p * in.pixelStride, 12);
        if (main && darken)
            for (float& v : rgb) v /= 3.0f;
        std::memcpy(out.bytes + out.offset + p * out.pixelStride, rgb, 12);
    }
}
EXPORT void oidnReleaseFilter(void* f) { delete static_cast<Filter*>(f); }
