/*
 * Turns a library file on disk into a filled table of C function pointers and holds the one table
 * the program currently uses. Loading checks that both files are regular, opens the core library,
 * then the main one, and looks up the entry points by name, stopping at the first failure. Opened
 * tables sit in a map behind a mutex; the current table is a separate atomic pointer that loading
 * does not set, so a caller publishes the table itself.
 */
#include "denoise/oidn_api.h"

#include <dlfcn.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace oidn_library {
namespace {

// The slot's own type drives the cast, so a declared signature that differs from the library's
// goes unnoticed here.
template <typename Fn>
bool bind(void* handle, const char* name, Fn& slot, std::string& reason) {
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        reason = std::string("missing entry point ") + name;
        return false;
    }
    slot = reinterpret_cast<Fn>(symbol);
    return true;
}

// The chain stops at the first missing symbol: reason names that one and the later slots stay
// null.
bool bindAll(void* h, OidnApi& a, std::string& reason) {
    return bind(h, "oidnNewDevice", a.oidnNewDevice, reason) &&
           bind(h, "oidnNewDeviceByLUID", a.oidnNewDeviceByLUID, reason) &&
           bind(h, "oidnIsCUDADeviceSupported", a.oidnIsCUDADeviceSupported, reason) &&
           bind(h, "oidnCommitDevice", a.oidnCommitDevice, reason) &&
           bind(h, "oidnGetDeviceInt", a.oidnGetDeviceInt, reason) &&
           bind(h, "oidnGetDeviceError", a.oidnGetDeviceError, reason) &&
           bind(h, "oidnReleaseDevice", a.oidnReleaseDevice, reason) &&
           bind(h, "oidnNewBuffer", a.oidnNewBuffer, reason) &&
           bind(h, "oidnWriteBuffer", a.oidnWriteBuffer, reason) &&
           bind(h, "oidnReadBuffer", a.oidnReadBuffer, reason) &&
           bind(h, "oidnReleaseBuffer", a.oidnReleaseBuffer, reason) &&
           bind(h, "oidnNewFilter", a.oidnNewFilter, reason) &&
           bind(h, "oidnSetFilterImage", a.oidnSetFilterImage, reason) &&
           bind(h, "oidnSetSharedFilterImage", a.oidnSetSharedFilterImage, reason) &&
           bind(h, "oidnSetFilterBool", a.oidnSetFilterBool, reason) &&
           bind(h, "oidnSetFilterInt", a.oidnSetFilterInt, reason) &&
           bind(h, "oidnSetFilterFloat", a.oidnSetFilterFloat, reason) &&
           bind(h, "oidnSetFilterProgressMonitorFunction", a.oidnSetFilterProgressMonitorFunction, reason) &&
           bind(h, "oidnCommitFilter", a.oidnCommitFilter, reason) &&
           bind(h, "oidnExecuteFilter", a.oidnExecuteFilter, reason) &&
           bind(h, "oidnReleaseFilter", a.oidnReleaseFilter, reason);
}

std::atomic<const OidnApi*> currentApi{nullptr};

}  // namespace

const OidnApi* current() { return currentApi.load(); }
void setCurrent(const OidnApi* api) { currentApi.store(api); }

const OidnApi* open(const std::filesystem::path& library, const std::filesystem::path& core, std::string& reason) {
    // One table per library file: a library once opened stays open, so its table does too.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<OidnApi>> opened;
    std::lock_guard<std::mutex> lock(mutex);
    // Only successful opens are stored, so a failed path is tried afresh on the next call. A hit
    // ignores core and leaves reason alone.
    if (auto it = opened.find(library.string()); it != opened.end()) return it->second.get();
    // With the core already in the process, the main library's dependency on it is met without a
    // search. RTLD_NOW makes unresolved symbols fail here and not at a later call.
    if (!core.empty() && !dlopen(core.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
        const char* text = dlerror();
        reason = text ? text : "cannot open " + core.string();
        return nullptr;
    }
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        reason = text ? text : "cannot open " + library.string();
        return nullptr;
    }
    auto api = std::make_unique<OidnApi>();
    if (!bindAll(handle, *api, reason)) return nullptr;
    return opened.emplace(library.string(), std::move(api)).first->second.get();
}

bool isPlainFile(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a link to a regular file answers false.
    std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
            error == std::errc::filename_too_long)
            return false;
        throw std::filesystem::filesystem_error("status", path, error);
    }
    return status.type() == std::filesystem::file_type::regular;
}

const OidnApi* loadFromFolder(const std::filesystem::path& folder) {
    const std::filesystem::path library = folder / kLibraryName;
    const std::filesystem::path core = folder / kCoreLibraryName;
    if (!isPlainFile(library) || !isPlainFile(core)) return nullptr;
    // The reason is dropped: callers see null both for absent files and for a failed load.
    std::string reason;
    return open(library, core, reason);
}

}  // namespace oidn_library
