// A Live Link host that sends its last lines and closes at once, against the real studio on
// the sample scene: every complete line takes effect before the studio lets the host go.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "support/live_process.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "studio_display.h"

namespace fs = std::filesystem;
using namespace test_support;

TEST(StudioLiveLinkClose, LinesSentRightBeforeTheHostClosesTakeEffectBeforeItLeaves) {
    const fs::path scene = fs::canonical(fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "fixtures" /
                                         "interior" / "scene.pgr");
    const std::uint16_t port = freeLoopbackPort();
    ProcessOptions options = headlessStudio(freshFolder("live-close"));
    LiveProcess studio(halcyteBinary(), {scene.string(), "--live-port=" + std::to_string(port)}, options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));

    // A move, a host frame state and a camera move in one write, a partial line, then the close.
    const std::string script = R"(
import json, sys
sys.path.insert(0, sys.argv[2])
from live_host import linked_host, transform, PROTOCOL, CAMERA
h = linked_host(int(sys.argv[1]))
def line(op, **members):
    h.seq += 1
    body = {"protocol": PROTOCOL, "version": h.version, "op": op, "seq": h.seq, "session": h.session,
            "scene_key": h.scene_key}
    body.update(members)
    return json.dumps(body).encode() + b"\n"
h.send_raw(line("frame", transforms=[transform(0, 0.2)]) +
           line("animation", frameState={"frame": 12, "id": 5, "transforms": [transform(0)]}) +
           line("frame", camera=CAMERA) + b'{"protocol": "K4LiveLink", "op"')
h.sock.close()
print("OK sent")
)";
    ProcessOptions hostOptions;
    hostOptions.timeout = std::chrono::seconds(120);
    const ProcessResult host = runProcess(
        peers::resolve("python3"), {"-c", script, std::to_string(port), std::string(HALCYTE_SOURCE_DIR) + "/tests/peers"},
        hostOptions);
    ASSERT_EQ(host.exitCode, 0) << host.out << host.err;

    const std::optional<std::size_t> left = studio.waitForLineFrom(0, "LIVE LINK HOST LEFT", std::chrono::seconds(60));
    ASSERT_TRUE(left);
    const std::vector<std::string> before(studio.lines().begin(), studio.lines().begin() + *left);
    const auto logged = [&](const std::string& prefix) {
        return std::any_of(before.begin(), before.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    for (const char* prefix : {"LIVE FRAME rendered seq=1 ", "HOST FRAME APPLY id=5 frame=12 ", "LIVE FRAME rendered seq=3 "})
        EXPECT_TRUE(logged(prefix)) << prefix;
    EXPECT_FALSE(logged("LIVE FRAME not answered"));
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}
