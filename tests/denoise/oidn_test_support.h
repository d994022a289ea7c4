#pragma once
// Shared pieces of the denoiser tests: the real OpenImageDenoise library copied next to the
// program, the test-only stand-in library with its controls, and small image fixtures.

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "denoise/oidn_api.h"

namespace denoise_test {

inline std::filesystem::path programFolder() { return std::filesystem::path(HALCYTE_BIN).parent_path(); }

// The real library next to the program, or null when the wheel was not installed.
inline const OidnApi* realOidn() { return oidn_library::loadFromFolder(programFolder()); }

// The stand-in library and its controls.
struct FakeOidn {
    const OidnApi* api = nullptr;
    void (*reset)() = nullptr;
    void (*inject)(int) = nullptr;
    void (*releaseHang)() = nullptr;
    int (*count)(int) = nullptr;

    enum Inject { kExecuteError = 1, kReadbackError = 2, kHang = 3, kCancelDuringExecute = 4, kCommitError = 5, kDarken = 6, kGpuDevice = 7 };
    enum Counter { kBuffers = 0, kFilters = 1, kExecutes = 2, kWrites = 3, kDevices = 4 };

    static FakeOidn& get() {
        static FakeOidn fake = [] {
            FakeOidn f;
            std::string reason;
            f.api = oidn_library::open(HALCYTE_FAKE_OIDN, "", reason);
            void* handle = dlopen(HALCYTE_FAKE_OIDN, RTLD_NOW | RTLD_NOLOAD);
            f.reset = reinterpret_cast<void (*)()>(dlsym(handle, "fakeOidnReset"));
            f.inject = reinterpret_cast<void (*)(int)>(dlsym(handle, "fakeOidnInject"));
            f.releaseHang = reinterpret_cast<void (*)()>(dlsym(handle, "fakeOidnReleaseHang"));
            f.count = reinterpret_cast<int (*)(int)>(dlsym(handle, "fakeOidnCount"));
            return f;
        }();
        fake.reset();
        return fake;
    }
};

// A deterministic noisy image: a smooth ramp plus hash noise, four channels, alpha 1.
inline std::vector<float> noisyImage(int width, int height, std::uint32_t seed) {
    std::vector<float> pixels(static_cast<std::size_t>(width) * height * 4);
    std::uint32_t state = seed * 2654435761u + 1;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (state & 0xFFFFFF) / 16777216.0f;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c)
                p[c] = (0.2f + 0.6f * x / width + 0.1f * c) * (0.5f + next());
            p[3] = 1;
        }
    return pixels;
}

// Albedo and normal guides of a few flat patches.
inline void guideImages(int width, int height, std::vector<float>& albedo, std::vector<float>& normal) {
    albedo.assign(static_cast<std::size_t>(width) * height * 4, 1);
    normal.assign(static_cast<std::size_t>(width) * height * 4, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
            const bool left = x < width / 2;
            albedo[i] = left ? 0.8f : 0.3f;
            albedo[i + 1] = 0.5f;
            albedo[i + 2] = y < height / 2 ? 0.2f : 0.7f;
            normal[i] = left ? 0.0f : 0.7071f;
            normal[i + 1] = 0.0f;
            normal[i + 2] = left ? 1.0f : 0.7071f;
        }
}

inline void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

inline std::vector<float> readFloats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<float> values(static_cast<std::size_t>(in.tellg()) / 4);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    return values;
}

}  // namespace denoise_test
