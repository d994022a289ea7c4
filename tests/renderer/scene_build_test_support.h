#pragma once
// Shared pieces of the scene build tests: the log capture, a frame of pending structure
// updates, copies of the kernel folder, and re-running one test of this binary in a child
// process with its own environment (for switches read once per process).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"
#include "support/log_capture.h"
#include "support/process_driver.h"

namespace scene_build_test {

namespace fs = std::filesystem;

inline const fs::path kKernels = HALCYTE_KERNEL_BUILD_DIR;
inline const fs::path kRay = kKernels / "ray.dxil";

using LogCapture = test_support::LogCapture;

// What a frame does with pending structure updates.
inline void frame(Renderer& r) {
    r.resetCommandList();
    r.recordLiveAccelerationUpdates();
    r.submitAndWait();
    r.refreshResidencyAfterSubmit();
}

inline std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A copy of the kernel folder that a test may change.
inline fs::path kernelCopy(const std::string& name) {
    const fs::path folder = test_support::freshFolder(name);
    fs::copy(kKernels, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return folder;
}

// Runs the disabled test `name` (Suite.DISABLED_Test) of this binary in a child process
// with `env` added; its output for the parent to check.
inline test_support::ProcessResult runChildTest(const std::string& name, const std::map<std::string, std::string>& env) {
    test_support::ProcessOptions options;
    options.setEnv = env;
    return test_support::runProcess(fs::read_symlink("/proc/self/exe").string(),
                                    {"--gtest_also_run_disabled_tests", "--gtest_filter=" + name}, options);
}

}  // namespace scene_build_test
