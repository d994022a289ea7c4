// The renderer build beside the UI thread: its status texts and its result.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/wl/backend.h"
#include "renderer/renderer.h"
#include "studio/session/renderer_build.h"
#include "studio/session/shell.h"

TEST(RendererBuild, StatusTextTable) {
    struct Case { long long seconds; int inFlight; std::size_t ready, queued; const char* text; };
    // The shader text needs more than one sign of work. Three in flight at 2 seconds with 1 of 10
    // ready still gives the plain text, as do 480 of 480 with none in flight and two in flight
    // with nothing queued. Seconds are padded to two digits, so 65 becomes 1:05.
    const Case cases[] = {
        {1, 0, 0, 0, "Preparing GPU scene...  0:01"},
        {2, 3, 1, 10, "Preparing GPU scene...  0:02"},
        {65, 4, 120, 480, "Optimizing shaders for this GPU (first launch only)...  1:05  \xC2\xB7  120 of 480 ready"},
        {65, 0, 480, 480, "Preparing GPU scene...  1:05"},
        {30, 2, 0, 0, "Preparing GPU scene...  0:30"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rendererBuildStatusText(c.seconds, c.inFlight, c.ready, c.queued), c.text) << c.seconds;
}

TEST(RendererBuild, AQuickBuildReturnsAndAFailedOneRethrows) {
    wl::useHeadlessBackend();
    auto shell = makePlainStudioShell(32, 18);
    const auto start = std::chrono::steady_clock::now();
    // The null pointer is a valid result here: it comes back unchanged, so the wait cannot take
    // null to mean that the build is unfinished.
    EXPECT_EQ(buildRendererWithProgress(*shell, 0, [] { return std::unique_ptr<Renderer>(); }), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << "the worker's post wakes the wait";
    EXPECT_TRUE(shell->statusMessage().empty()) << "no text for a build this short";
    // The exception must reach the caller with its type intact, since the session can only handle
    // a failed build on its own side of the call.
    EXPECT_THROW(buildRendererWithProgress(*shell, 0, []() -> std::unique_ptr<Renderer> { throw std::runtime_error("no"); }),
                 std::runtime_error);
}
