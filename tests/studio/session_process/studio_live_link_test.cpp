// A Live Link host (tests/peers/live_host.py) against the real studio on the sample scene:
// its requests reach the running renderer, its answers come after their frames, a switch
// the studio cannot make leaves the scene where it was, and the host's environment values,
// cameras and clippers join the studio's own.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/add_bundle_writer.h"
#include "sample_project.h"
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/loopback_port.h"
#include "studio_display.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// One small triangle whose face is on a new layer named "Brick".
fs::path brickBundle(const std::string& name = "live-brick") {
    add_bundle_writer::Bundle bundle = add_bundle_writer::oneTriangle();
    bundle.faceLayer = 65280;
    bundle.normalEncoding = 0;  // the sample scene's
    bundle.layerLines = {"65280\t0\t0.6\t0.2\t0.1\t0.5\t1.5\tBrick"};
    const fs::path folder = freshFolder(name);
    add_bundle_writer::writeBundle(folder, bundle);
    return folder;
}

int countLines(const LiveProcess& studio, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : studio.lines()) n += line.starts_with(prefix) ? 1 : 0;
    return n;
}

}  // namespace

TEST(StudioLiveLink, AHostEditsTheSceneAndIsAnsweredAfterEachFrame) {
    const fs::path scene = fs::canonical(kSampleFolder / "scene.pgr");
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    const std::uint16_t port = freeLoopbackPort();
    ProcessOptions options = headlessStudio(freshFolder("live-studio"));
    LiveProcess studio(halcyteBinary(), {scene.string(), "--live-port=" + std::to_string(port)}, options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));

    ProcessOptions hostOptions;
    hostOptions.timeout = std::chrono::seconds(120);
    const ProcessResult host =
        runProcess(peers::resolve("python3"),
                   {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port), "studio",
                    brickBundle().string(), project.string()},
                   hostOptions);
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    EXPECT_NE(host.out.find("OK studio"), std::string::npos) << host.out;

    // Each answered request logged its frame first; the switch started a second scene.
    EXPECT_TRUE(studio.waitForLine("LIVE FRAME rendered seq=1 samples="));
    EXPECT_TRUE(studio.waitForLine("LIVE APPLY seq=7 materials=0 assign=0 lights=0 visibility=0"));
    EXPECT_TRUE(studio.waitForLine("HOST FRAME APPLY id=5 frame=12 meshes=0 "));
    EXPECT_TRUE(studio.waitForLine("LIVE SWITCH seq=11 scene=" + (project.parent_path() / "scene.pgr").string()));
    EXPECT_TRUE(studio.waitForLine("READY DXR 1.1, 1920x1080, localhost:" + std::to_string(port)));
    EXPECT_TRUE(studio.waitForLine("FIRST FRAME scene="));
    // The second scene took the host's environment values (less its exposure), its camera
    // as a card and its clipper.
    EXPECT_TRUE(studio.waitForLine("LIVE HOST POST kept in Halcyte keys=exposure"));
    EXPECT_TRUE(studio.waitForLine("LIVE CAMERA source=max:cam-a fov=50 lens=0 "));
    EXPECT_TRUE(studio.waitForLine("STATUS MESSAGE text=Live Link: 1 host camera(s) updated"));
    EXPECT_TRUE(studio.waitForLine("CLIPPER slot=0 "));
    EXPECT_TRUE(studio.waitForLine(
        "LIVE APPLY seq=2 materials=0 assign=0 lights=0 visibility=0 environment=1 environment_map=0 cameras=1 "));
    EXPECT_EQ(countLines(studio, "LIVE FRAME not answered"), 0);
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}

// The studio's status says "Connected" while a host is linked and "Offline" once it leaves
// (the HTTP API's getStatus reads the status bar's Live Link state).
TEST(StudioLiveLink, TheStatusShowsALinkedHostAsConnected) {
    const fs::path scene = fs::canonical(kSampleFolder / "scene.pgr");
    const std::uint16_t port = freeLoopbackPort(), httpPort = freeLoopbackPort();
    ProcessOptions options = headlessStudio(freshFolder("live-status"));
    options.setEnv["HALCYTE_HTTP_API"] = std::to_string(httpPort);
    LiveProcess studio(halcyteBinary(), {scene.string(), "--live-port=" + std::to_string(port)}, options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));

    const std::string script = R"(
import http.client, json, sys, time
sys.path.insert(0, sys.argv[3])
from live_host import linked_host
live, http_port = int(sys.argv[1]), int(sys.argv[2])
def state():
    c = http.client.HTTPConnection('127.0.0.1', http_port, timeout=10)
    c.request('POST', '/command', body='{"command":"getStatus"}')
    return json.loads(c.getresponse().read())['liveLinkState']
def wait_for(word):
    deadline = time.monotonic() + 60
    while state() != word:
        if time.monotonic() > deadline: sys.exit('liveLinkState never became ' + word)
        time.sleep(0.2)
wait_for('Offline')
host = linked_host(live)
wait_for('Connected')
host.sock.close()
wait_for('Offline')
print('OK status')
)";
    ProcessOptions hostOptions;
    hostOptions.timeout = std::chrono::seconds(150);
    const ProcessResult host = runProcess(peers::resolve("python3"),
                                          {"-c", script, std::to_string(port), std::to_string(httpPort),
                                           std::string(HALCYTE_SOURCE_DIR) + "/tests/peers"},
                                          hostOptions);
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    EXPECT_NE(host.out.find("OK status"), std::string::npos) << host.out;
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}

// Live capture: each frame answered to the host is saved in the capture folder as its picture.
TEST(StudioLiveLink, LiveCaptureSavesEachAnsweredFrame) {
    const fs::path scene = fs::canonical(kSampleFolder / "scene.pgr");
    const std::uint16_t port = freeLoopbackPort();
    const fs::path captures = fs::path(freshFolder("live-capture")) / "frames";
    ProcessOptions options = headlessStudio(freshFolder("live-capture-home"));
    LiveProcess studio(halcyteBinary(),
                       {scene.string(), "--live-port=" + std::to_string(port), "--live-capture=" + captures.string()},
                       options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    ProcessOptions hostOptions;
    hostOptions.timeout = std::chrono::seconds(120);
    const ProcessResult host = runProcess(
        peers::resolve("python3"),
        {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port), "journal"}, hostOptions);
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    const auto line = studio.waitForLine("LIVE CAPTURE ordinal=1 seq=1 samples=");
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(" sequence="), std::string::npos) << *line;
    EXPECT_TRUE(studio.waitForLine("LIVE FRAME rendered seq=1 "));
    // Pillow reads the picture: the scene, not a blank frame.
    const std::string check = peers::python(
        "from PIL import Image, ImageStat; import sys; im = Image.open(sys.argv[1]).convert('RGB'); "
        "print(im.size[0] > 0 and max(ImageStat.Stat(im).stddev) > 1)",
        {(captures / "1-seq-1.png").string()});
    EXPECT_NE(check.find("True"), std::string::npos) << check;
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}

// Objects added live: two bundles in one update, each with its add.json, join the objects
// model numbered one after the other; a bundle whose add.json has another format leaves the
// model as it was (the renderer still shows its instances).
TEST(StudioLiveLink, AddedBundlesJoinTheObjectsModelAndAFaultyAddJsonIsSkipped) {
    const fs::path scene = fs::canonical(kSampleFolder / "scene.pgr");
    const std::uint16_t port = freeLoopbackPort();
    ProcessOptions options = headlessStudio(freshFolder("live-objects"));
    LiveProcess studio(halcyteBinary(), {scene.string(), "--live-port=" + std::to_string(port)}, options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    const auto model = studio.waitForLine("OBJECTS MODEL ", std::chrono::seconds(30));
    ASSERT_TRUE(model);
    const std::size_t at = model->find(" instances=");
    ASSERT_NE(at, std::string::npos);
    const std::string first = model->substr(at + 11);

    const fs::path chair = brickBundle("live-chair"), vase = brickBundle("live-vase"), odd = brickBundle("live-odd");
    add_bundle_writer::writeText(chair / "add.json",
                                 R"({"format":"K4AddBundle","instances":1,"objects":[{"first":0,"count":1,"export_node":"Chair_12@7"}]})");
    add_bundle_writer::writeText(vase / "add.json",
                                 R"({"format":"K4AddBundle","instances":1,"objects":[{"first":0,"count":1,"host_name":"Vase"}]})");
    add_bundle_writer::writeText(odd / "add.json", R"({"format":"Other","instances":1})");
    const std::string script = R"(
import sys
sys.path.insert(0, sys.argv[2])
from live_host import linked_host
h = linked_host(int(sys.argv[1]))
s = h.request("update", add=[{"bundle": sys.argv[3]}, {"bundle": sys.argv[4]}])
h.expect(s, "rendered")
s = h.request("update", add=[{"bundle": sys.argv[5]}])
h.expect(s, "rendered")
h.sock.close()
print('OK adds')
)";
    ProcessOptions hostOptions;
    hostOptions.timeout = std::chrono::seconds(150);
    const ProcessResult host =
        runProcess(peers::resolve("python3"),
                   {"-c", script, std::to_string(port), std::string(HALCYTE_SOURCE_DIR) + "/tests/peers", chair.string(),
                    vase.string(), odd.string()},
                   hostOptions);
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    const auto added = studio.waitForLine("OBJECTS ADDED ", std::chrono::seconds(30));
    ASSERT_TRUE(added) << [&] {
        std::string objects;
        for (const std::string& line : studio.lines())
            if (line.starts_with("OBJECTS ") || line.starts_with("LIVE ")) objects += line + "\n";
        return objects;
    }();
    EXPECT_NE(added->find(" new=2 "), std::string::npos) << *added;
    EXPECT_TRUE(added->ends_with(" first=" + first)) << *added;
    EXPECT_TRUE(studio.waitForLine("OBJECTS ADD skipped (add.json has an unknown format)", std::chrono::seconds(30)));
    EXPECT_EQ(countLines(studio, "OBJECTS ADDED "), 1);
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}
