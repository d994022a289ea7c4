#pragma once
// The part of the OpenImageDenoise C interface the program calls, bound at run time from
// the library next to the executable. The library ships without a header here, so the
// handles, enumerations and signatures are declared from the library's documented
// interface; the enumeration values are the library's own.

#include <cstddef>
#include <filesystem>
#include <string>

struct OIDNDeviceImpl;
struct OIDNBufferImpl;
struct OIDNFilterImpl;
using OIDNDevice = OIDNDeviceImpl*;
using OIDNBuffer = OIDNBufferImpl*;
using OIDNFilter = OIDNFilterImpl*;

enum OIDNDeviceType : int {
    OIDN_DEVICE_TYPE_DEFAULT = 0,
    OIDN_DEVICE_TYPE_CPU = 1,
    OIDN_DEVICE_TYPE_SYCL = 2,
    OIDN_DEVICE_TYPE_CUDA = 3,
    OIDN_DEVICE_TYPE_HIP = 4,
    OIDN_DEVICE_TYPE_METAL = 5,
};

enum OIDNError : int {
    OIDN_ERROR_NONE = 0,
    OIDN_ERROR_UNKNOWN = 1,
    OIDN_ERROR_INVALID_ARGUMENT = 2,
    OIDN_ERROR_INVALID_OPERATION = 3,
    OIDN_ERROR_OUT_OF_MEMORY = 4,
    OIDN_ERROR_UNSUPPORTED_HARDWARE = 5,
    OIDN_ERROR_CANCELLED = 6,
};

enum OIDNFormat : int {
    OIDN_FORMAT_UNDEFINED = 0,
    OIDN_FORMAT_FLOAT = 1,
    OIDN_FORMAT_FLOAT2 = 2,
    OIDN_FORMAT_FLOAT3 = 3,
    OIDN_FORMAT_FLOAT4 = 4,
};

enum OIDNQuality : int {
    OIDN_QUALITY_DEFAULT = 0,
    OIDN_QUALITY_FAST = 4,
    OIDN_QUALITY_BALANCED = 5,
    OIDN_QUALITY_HIGH = 6,
};

// Called by a running filter with its progress (0 to 1); false asks it to stop.
using OIDNProgressMonitorFunction = bool (*)(void* userPtr, double n);

// The bound entry points, named after the library's functions.
struct OidnApi {
    OIDNDevice (*oidnNewDevice)(OIDNDeviceType type) = nullptr;
    OIDNDevice (*oidnNewDeviceByLUID)(const void* luid) = nullptr;
    bool (*oidnIsCUDADeviceSupported)(int deviceID) = nullptr;
    void (*oidnCommitDevice)(OIDNDevice device) = nullptr;
    int (*oidnGetDeviceInt)(OIDNDevice device, const char* name) = nullptr;
    OIDNError (*oidnGetDeviceError)(OIDNDevice device, const char** outMessage) = nullptr;
    void (*oidnReleaseDevice)(OIDNDevice device) = nullptr;
    OIDNBuffer (*oidnNewBuffer)(OIDNDevice device, std::size_t byteSize) = nullptr;
    void (*oidnWriteBuffer)(OIDNBuffer buffer, std::size_t byteOffset, std::size_t byteSize, const void* src) = nullptr;
    void (*oidnReadBuffer)(OIDNBuffer buffer, std::size_t byteOffset, std::size_t byteSize, void* dst) = nullptr;
    void (*oidnReleaseBuffer)(OIDNBuffer buffer) = nullptr;
    OIDNFilter (*oidnNewFilter)(OIDNDevice device, const char* type) = nullptr;
    void (*oidnSetFilterImage)(OIDNFilter filter, const char* name, OIDNBuffer buffer, OIDNFormat format,
                               std::size_t width, std::size_t height, std::size_t byteOffset,
                               std::size_t pixelByteStride, std::size_t rowByteStride) = nullptr;
    // An image in memory the caller owns, read (or written, for an output) in place.
    void (*oidnSetSharedFilterImage)(OIDNFilter filter, const char* name, void* devPtr, OIDNFormat format,
                                     std::size_t width, std::size_t height, std::size_t byteOffset,
                                     std::size_t pixelByteStride, std::size_t rowByteStride) = nullptr;
    void (*oidnSetFilterBool)(OIDNFilter filter, const char* name, bool value) = nullptr;
    void (*oidnSetFilterInt)(OIDNFilter filter, const char* name, int value) = nullptr;
    void (*oidnSetFilterFloat)(OIDNFilter filter, const char* name, float value) = nullptr;
    void (*oidnSetFilterProgressMonitorFunction)(OIDNFilter filter, OIDNProgressMonitorFunction func,
                                                 void* userPtr) = nullptr;
    void (*oidnCommitFilter)(OIDNFilter filter) = nullptr;
    void (*oidnExecuteFilter)(OIDNFilter filter) = nullptr;
    void (*oidnReleaseFilter)(OIDNFilter filter) = nullptr;
};

namespace oidn_library {

// The library the program loads, next to the executable.
inline constexpr const char* kLibraryName = "libOpenImageDenoise.so.2";
// Its core library, opened first by absolute path: the wheel's libraries look for each other
// through an RPATH of "$ORIGIN/../lib", which does not hold beside the executable.
inline constexpr const char* kCoreLibraryName = "libOpenImageDenoise_core.so.2.5.1";

// Opens `library` (after `core`, when given) and binds every entry point. The handles stay
// open for the life of the process. Null with the reason when a file cannot be opened or
// an entry point is missing.
const OidnApi* open(const std::filesystem::path& library, const std::filesystem::path& core, std::string& reason);

// Whether `path` names a regular file (not a folder, not a symbolic link). Missing paths
// answer false; any other status error is raised as a file-system error ("status").
bool isPlainFile(const std::filesystem::path& path);

// Loads the library of `folder` when both files are plain files there; null otherwise.
const OidnApi* loadFromFolder(const std::filesystem::path& folder);

// The table the program's loaders last bound (null before any), which contexts made without
// a table of their own use.
const OidnApi* current();
void setCurrent(const OidnApi* api);

}  // namespace oidn_library
