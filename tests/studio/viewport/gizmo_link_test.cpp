// The gizmo bound to a studio scene asks the session's Live Link connection whether a host is
// linked: a linked host moves a scatter's limit up (the host carries large moves), and the
// answer follows the connection as a host says hello and leaves.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "live/link/session.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "studio/viewport/gizmo.h"
#include "ui/navigation/gizmo/scene_access.h"

namespace fs = std::filesystem;

namespace {

// Polls the session until `linked` holds (at most 10 s).
bool pollUntil(LiveLinkSession& session, bool linked) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        session.poll();
        if (session.hostLinked() == linked) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

TEST(ViewportGizmoLink, TheGizmoSeesTheHostWhileItIsLinked) {
    const fs::path kernels = fs::path(HALCYTE_BIN).parent_path() / "kernels" / "ray.dxil";
    const Asset scene(fs::canonical(fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior" /
                                    "scene.pgr"));
    Renderer renderer(0, scene, kernels, 32, 18);

    // Without a connection the gizmo never sees a host.
    bindStudioGizmoScene(renderer, scene.instances.size(), nullptr);
    ASSERT_TRUE(gizmoSceneAccess().hostLinked);
    EXPECT_FALSE(gizmoSceneAccess().hostLinked());

    LiveLinkSession session = listenLiveLink(true, "scene-1", 0);
    bindStudioGizmoScene(renderer, scene.instances.size(), &session);
    EXPECT_FALSE(gizmoSceneAccess().hostLinked());

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(session.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string hello = R"({"protocol":"K4LiveLink","version":3,"op":"hello","host":"blender","features":[]})" "\n";
    ASSERT_EQ(::send(fd, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
    ASSERT_TRUE(pollUntil(session, true));
    EXPECT_TRUE(gizmoSceneAccess().hostLinked());

    ::close(fd);
    ASSERT_TRUE(pollUntil(session, false));
    EXPECT_FALSE(gizmoSceneAccess().hostLinked());
    unbindStudioGizmoScene();
}
