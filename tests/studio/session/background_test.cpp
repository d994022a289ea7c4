// The session's waits for work beside the UI thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "scene/asset.h"
#include "scene/session_writer_registry.h"
#include "studio/session/background.h"
#include "support/process_driver.h"

namespace fs = std::filesystem;

namespace {

const fs::path kScene = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior" / "scene.pgr";

}  // namespace

TEST(SessionBackground, WriterWaitTable) {
    const fs::path folder = test_support::freshFolder("writer-wait");
    // A writer whose scene cannot be written ends at once with its error.
    session_writer::Job job;
    job.folder = folder / "Scene";
    job.scene = std::make_shared<session_writer::Scene>();
    ASSERT_TRUE(sessionWriterRegistry().start(job.folder, job));
    struct Case {
        fs::path folder;
        bool result;
    };
    // The writer is started once and asked about in every row, so the second and third rows show
    // that a wait leaves the result in place for the next one. A trailing slash names the same
    // folder, while the lower-case name is a different one and gives no result.
    for (const Case& c : {Case{folder / "none", false}, Case{folder / "Scene", true}, Case{folder / "Scene/", true},
                          Case{folder / "scene", false}}) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = waitForSessionWriter(c.folder, 5000);
        EXPECT_EQ(result.has_value(), c.result) << c.folder;
        if (result) {
            EXPECT_FALSE(result->error.empty());
        }
        // The wait may last 5000 ms, so ending within four seconds shows that it returned on its
        // own and not by running out of time.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.folder;
        EXPECT_FALSE(isSessionWriterPending(c.folder));
    }
}

TEST(SessionBackground, AResponsiveReadKeepsAQuitForTheCaller) {
    wl::useHeadlessBackend();
    StudioProject project;
    project.scenePath = fs::canonical(kScene);
    // Posted before the read, so a read that handles messages while it waits meets the quit; the
    // loop below must still find it, with its code 3.
    wl::postQuitMessage(3);
    const std::unique_ptr<Asset> asset = readAssetResponsive(0, project);
    ASSERT_TRUE(asset);
    wl::Message m;
    bool quit = false;
    while (!quit && wl::peekMessage(m, true)) quit = m.message == wl::WM_QUIT;
    ASSERT_TRUE(quit);
    EXPECT_EQ(m.wParam, 3u);
    project.scenePath = "/nonexistent/scene.pgr";
    EXPECT_THROW(readAssetResponsive(0, project), std::exception);
}
