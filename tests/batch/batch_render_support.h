#pragma once
// Batch renders of test projects: the user folders under `home`, a minute's limit, and the
// switches that would change the picture cleared.

#include <chrono>
#include <filesystem>
#include <string>

#include "support/process_driver.h"

namespace batch_test {

inline test_support::ProcessOptions renderOptions(const std::string& home) {
    test_support::ProcessOptions options;
    // A render lasts minutes on a crowded two-core machine: the limit only stops one that hangs.
    options.timeout = std::chrono::minutes(5);
    test_support::isolateUserFolders(options, home);
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY", "HALCYTE_SAMPLE_PARITY_CURVE"};
    return options;
}

// `halcyte --render p.pstudio x.png 4 --sequence seq.json` in a test folder.
inline test_support::ProcessResult renderSequenceFolder(const std::filesystem::path& folder, const std::string& home) {
    return test_support::runProcess(test_support::halcyteBinary(),
                                    {"--render", (folder / "p.pstudio").string(), (folder / "x.png").string(), "4",
                                     "--sequence", (folder / "seq.json").string()},
                                    renderOptions(home));
}

}  // namespace batch_test
