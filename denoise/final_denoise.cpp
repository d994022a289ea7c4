#include "denoise/final_denoise.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr const char* kLibraryName = "libOpenImageDenoise.so.2";

// The library beside the program ("lib" next to "bin"), opened once per process.
bool libraryPresent() {
    static std::once_flag once;
    static bool present = false;
    std::call_once(once, [] {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return;
        const fs::path library = self.parent_path().parent_path() / "lib" / kLibraryName;
        if (!fs::is_regular_file(library, ec)) return;
        if (void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            present = true;
            dlclose(handle);
        }
    });
    return present;
}

}  // namespace

bool denoiseFinalFrame(Renderer&, const LightingSettings&, std::string& error) {
    if (!libraryPresent()) {
        error = std::string("OpenImageDenoise is not installed: ") + kLibraryName + " was not found beside the program";
        return false;
    }
    error = "the final-frame denoiser is not built yet";
    return false;
}
