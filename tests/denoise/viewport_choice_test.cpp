/*
 * Checks how the viewport denoiser is chosen from an environment variable or by a setter, how GPU
 * safe mode overrides that choice, and where the NGX data folder is placed. The choice is
 * process-wide state, so the test that sets it resets it before and after. The folder test changes
 * the environment and resets the switches before asking for the folder again.
 */
#include "denoise/viewport_denoiser_choice.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "app/process/switches.h"
#include "support/process_driver.h"
#include "support/saved_variable.h"

TEST(ViewportDenoiserChoice, ReadsTheSwitch) {
    struct Case { const char* value; int mode, quality; };
    // Matching is case-sensitive, and text that is not recognised falls back to mode 2, quality 3.
    // Anything starting with "dlss" selects mode 1, even "dlssx", and an unknown suffix such as
    // "fast" keeps quality 3.
    const Case cases[] = {
        {nullptr, 2, 3}, {"auto", 0, 3}, {"AUTO", 2, 3}, {"dlss", 1, 3}, {"dlss:dlaa", 1, 0}, {"dlss:ultra", 1, 4},
        {"dlss:quality", 1, 1}, {"dlss:balanced", 1, 2}, {"dlss:fast", 1, 3}, {"dlssx", 1, 3}, {"DLSS", 2, 3},
        {"", 2, 3},
    };
    for (const Case& c : cases) {
        if (c.value) setenv("K4_VIEWPORT_DENOISER", c.value, 1);
        else unsetenv("K4_VIEWPORT_DENOISER");
        const ViewportDenoiserChoice choice = parseViewportDenoiserSetting();
        EXPECT_EQ(choice.mode, c.mode) << (c.value ? c.value : "unset");
        EXPECT_EQ(choice.quality, c.quality) << (c.value ? c.value : "unset");
    }
    // At 5 + 59 = 64 characters the value is too long and is ignored whole, despite its valid
    // "dlss:" start.
    setenv("K4_VIEWPORT_DENOISER", ("dlss:" + std::string(59, 'u')).c_str(), 1);  // 64 characters
    EXPECT_EQ(parseViewportDenoiserSetting().mode, 2);
    unsetenv("K4_VIEWPORT_DENOISER");
}

TEST(ViewportDenoiserChoice, ClampsAndSafeModeForcesTheOwnDenoiser) {
    resetViewportDenoiserChoiceForTests();
    // Both values are clamped, not rejected: mode 7 becomes 2 and quality -3 becomes 0.
    setViewportDenoiserChoice(7, -3);
    EXPECT_EQ(currentViewportDenoiserChoice().mode, 2);
    EXPECT_EQ(currentViewportDenoiserChoice().quality, 0);
    setViewportDenoiserChoice(1, 2);
    EXPECT_EQ(viewportDenoiserMode(), 1);
    testing::internal::CaptureStdout();
    enterGpuSafeMode("second GPU device loss in 10 minutes");
    // Entering twice prints one line, and the first reason is the one reported.
    enterGpuSafeMode("again");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "GPU SAFE MODE on (DLSS / NGX and frame generation off for this session) reason=second GPU device "
                   "loss in 10 minutes\n");
    EXPECT_TRUE(gpuSafeModeOn());
    EXPECT_EQ(viewportDenoiserMode(), 2);
    // In safe mode a request for mode 1 is still forced to 2, but its quality is stored.
    setViewportDenoiserChoice(1, 2);
    EXPECT_EQ(currentViewportDenoiserChoice().mode, 2);
    EXPECT_EQ(currentViewportDenoiserChoice().quality, 2);
    resetViewportDenoiserChoiceForTests();
}

// The NGX data folder is the user's own: under the per-user data folder, mode 0700, and never a
// shared temporary folder.
TEST(ViewportDenoiserChoice, NgxDataFolderIsPrivateToTheUser) {
    const test_support::SavedVariable savedData("XDG_DATA_HOME");
    const std::string home = test_support::freshFolder("ngx-home");
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    switches::resetForTests();
    const std::filesystem::path folder = ngxDataFolder();
    EXPECT_EQ(folder, std::filesystem::path(home) / "data" / "halcyte" / "ngx");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    chmod(folder.c_str(), 0755);  // widened by someone: narrowed again
    // The call tightens the mode of a folder that already exists, not just of one it creates.
    ngxDataFolder();
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // No home and no data folder: no folder at all, rather than one in the shared temp folder.
    const char* savedHome = std::getenv("HOME");
    // Copied because the pointer from getenv may not survive the changes to the environment below.
    const std::string keptHome = savedHome ? savedHome : "";
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    switches::resetForTests();
    EXPECT_TRUE(ngxDataFolder().empty());
    if (savedHome) setenv("HOME", keptHome.c_str(), 1);
    switches::resetForTests();
}
