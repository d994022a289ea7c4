// A Direct stream in the real studio on its own X server: a Python host opens the stream
// in the empty studio, the Python producer sends a room of boxes in four batches, and the
// screenshots show the room growing; at the host's switch the streamed scene is refined
// from the prepared folder and adopted by the next session.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "app/process/log_stream.h"
#include "app/records/studio_project.h"
#include "live/ingest/producer.h"
#include "live/ingest/session.h"
#include "scene/session_writer_registry.h"
#include "storage/project_file.h"
#include "support/live_process.h"
#include "support/session_folder.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "studio_display.h"
#include "xvfb_server.h"
#include "support/loopback_port.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// A studio in Direct mode on the display, whose switch fade is off so that the kept picture
// goes at the next scene's first frame; with `endlessView` its viewport samples on as the
// product's does, for a test that reads the view's pictures.
ProcessOptions directStudioOptions(XvfbServer& x, const std::string& home, bool endlessView = false) {
    const std::string folder = freshFolder(home);
    ProcessOptions options = studioOnDisplay(x, folder);
    if (endlessView) keepEndlessViewport(folder);
    options.setEnv["HALCYTE_LIVE_DIRECT"] = "3";
    options.setEnv["HALCYTE_SWITCH_FADE_MS"] = "0";
    return options;
}

// The studio's log, kept beside the screenshots when the test ends.
struct KeptLog {
    LiveProcess& studio;
    std::string name;
    ~KeptLog() {
        std::ofstream out(fs::path(HALCYTE_TEST_BINARY_DIR) / (name + ".log"));
        for (const std::string& line : studio.lines()) out << line << "\n";
    }
};

// The viewport of the 1600 x 900 shell at 0, 50 (914 x 514 at 343, 216 of its client).
constexpr int kViewX = 343, kViewY = 50 + 216, kViewW = 914, kViewH = 514;

// The viewport sampled on a 24 x 16 grid, saved as a screenshot beside the test.
std::vector<std::uint32_t> viewportGrid(XvfbServer& x, const std::string& name) {
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / (name + ".png")).string()});
    std::vector<std::uint32_t> grid;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 24; ++i)
            grid.push_back(x.rootPixel(kViewX + 19 + i * kViewW / 24, kViewY + 16 + j * kViewH / 16));
    return grid;
}

// Grid points that differ from the grid's most common colour (the sky behind the boxes)
// by more than a little noise.
int pointsCovered(const std::vector<std::uint32_t>& grid) {
    if (grid.empty()) return 0;
    std::map<std::uint32_t, int> counts;
    for (const std::uint32_t c : grid) ++counts[c & 0xF0F0F0];
    const std::uint32_t background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    int n = 0;
    for (const std::uint32_t c : grid) {
        int d = 0;
        for (int shift : {0, 8, 16})
            d = std::max(d, std::abs(int((c >> shift) & 0xFF) - int((background >> shift) & 0xFF)));
        n += d > 24 ? 1 : 0;
    }
    return n;
}

// Waits for `seconds` status lines written from now on (samples accumulate meanwhile).
void freshStatus(LiveProcess& studio, int seconds) {
    while (studio.waitForLine("VIEWER STATUS ", std::chrono::milliseconds(1))) {
    }
    for (int i = 0; i < seconds; ++i) EXPECT_TRUE(studio.waitForLine("VIEWER STATUS "));
}

// The prepared folder of the room the producer sends with `args`: the session writer's
// files from the same stream, its owners file (its models in the stream's order, or in the
// opposite one) and what the preparation adds.
fs::path preparedFolder(const std::vector<std::string>& args, std::uint32_t models, std::uint32_t instances,
                        bool reversedOwners = false) {
    const fs::path folder = freshFolder("direct-studio-prepared");
    ingest_test::Opened opened = ingest_test::open();
    ingest_test::replies(ingest_test::produce(opened.pipe, freshFolder("direct-studio-preparing"), args).get());
    EXPECT_TRUE(ingest_test::waitFor([&] {
        const scene_ingest::IngestProgress p = opened.ingest->progress();
        return p.whole && p.buildsInFlight == 0 && p.meshesBuilt == models;
    }));
    EXPECT_EQ(startSessionWriter(folder, *opened.ingest), "running");
    auto entry = sessionWriterRegistry().find(folder);
    EXPECT_TRUE(entry && ingest_test::waitFor([&]() -> bool { return entry->done.load(); }));
    nlohmann::json owners{{"geometry_models", nlohmann::json::array()}, {"instance_count", instances}};
    for (std::uint32_t m = 0; m < models; ++m)
        owners["geometry_models"].push_back("host-mesh-" + std::to_string(reversedOwners ? models - 1 - m : m));
    std::ofstream(folder / "scene.owners.json") << owners.dump();
    session_folder::completeSessionFolder(folder);
    return folder / "scene.pgr";
}

}  // namespace

TEST(DirectStudio, AStreamedRoomGrowsOnScreenAndIsAdoptedAtTheHostsSwitch) {
    // 40 boxes of six models along x; the prepared folder holds the same room.
    const std::vector<std::string> room = {"--meshes", "6", "--owners", "0:40", "--batch", "10", "--commit",
                                           "--complete", "40"};
    const fs::path prepared = preparedFolder(room, 6, 40);
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const std::uint16_t port = freeLoopbackPort();
    const ProcessOptions options = directStudioOptions(x, "direct-studio", true);  // the room is read as it grows in the view
    LiveProcess studio(halcyteBinary(), {"--live-port=" + std::to_string(port)}, options);
    const KeptLog keptLog{studio, "direct-studio"};
    ASSERT_TRUE(studio.waitForLine("EMPTY READY localhost:" + std::to_string(port), std::chrono::seconds(60)));

    // The host opens the stream; the producer sends the first ten boxes, holds until this
    // test has looked at them, then sends the rest 10 at a time a quarter of a second apart,
    // seen from the camera its BEGIN record names; then the host switches. (The hold, not the
    // pause, keeps the first look on the first ten boxes; the next look waits for the whole
    // room, however the batches are spaced.)
    std::vector<std::string> host = {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port),
                                     "direct", std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/ingest_producer.py",
                                     freshFolder("direct-studio-stream"), prepared.string()};
    host.insert(host.end(), room.begin(), room.end());
    const fs::path firstSeen = fs::path(freshFolder("direct-studio-gate")) / "first-seen";
    for (const char* arg : {"--pause", "0.25", "--wait-first-frame"}) host.push_back(arg);
    host.insert(host.end(), {"--hold-after-first", firstSeen.string(), "--view"});
    host.push_back(R"({"camera":{"azimuth":0.6,"elevation":0.45,"distance":48,"fieldOfView":50,"focus":[22,3,2]}})");
    ProcessOptions hostOptions;
    hostOptions.timeout = std::chrono::seconds(900);
    auto hostRun = std::async(std::launch::async, [&] { return runProcess(peers::resolve("python3"), host, hostOptions); });

    ASSERT_TRUE(studio.waitForLine("DIRECT OPEN", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("DIRECT STREAM begun hints "));
    ASSERT_TRUE(studio.waitForLine("DIRECT READY localhost:" + std::to_string(port)));
    ASSERT_TRUE(studio.waitForLine("DIRECT SESSION first frame "));
    ASSERT_TRUE(studio.waitForLine("DIRECT FIRST PICTURE meshes=6 ", std::chrono::seconds(60)));
    // The view rests at its 64 samples between batches: the breakdown names the scene.
    EXPECT_TRUE(studio.waitForLine("VRAM BREAKDOWN reason=direct-scene ", std::chrono::seconds(30)));
    // Samples into the first ten boxes: the producer holds the next batch until the test has
    // seen them, however long the first presented picture takes on a busy machine.
    std::vector<std::uint32_t> first;
    for (int tries = 0; tries < 120 && pointsCovered(first) <= 8; ++tries) {
        ASSERT_TRUE(studio.waitForLine("VIEWER STATUS ", std::chrono::seconds(60)));
        first = viewportGrid(x, "direct-studio-first");
    }
    std::ofstream(firstSeen) << "seen\n";
    ASSERT_TRUE(studio.waitForLine("DIRECT GEOMETRY COMPLETE meshes=6 faces=72 instances=40 ", std::chrono::seconds(300)));
    // The whole room, once a picture of it is presented: on a busy machine the look can fall
    // on the restarted view's first, still empty, frame.
    freshStatus(studio, 2);
    std::vector<std::uint32_t> whole = viewportGrid(x, "direct-studio-whole");
    for (int tries = 0; tries < 120 && pointsCovered(whole) <= pointsCovered(first) + 8; ++tries) {
        ASSERT_TRUE(studio.waitForLine("VIEWER STATUS ", std::chrono::seconds(60)));
        whole = viewportGrid(x, "direct-studio-whole");
    }
    const int firstCovered = pointsCovered(first), wholeCovered = pointsCovered(whole);
    EXPECT_GT(firstCovered, 8) << "the first picture shows boxes: " << firstCovered;
    EXPECT_GT(wholeCovered, firstCovered + 8) << "the room filled in: " << firstCovered << " then " << wholeCovered;

    // The switch refines the streamed scene from the prepared folder and the next session
    // attaches its renderer: the room stays where it was, now the prepared scene.
    const ProcessResult ran = hostRun.get();
    EXPECT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("OK direct"), std::string::npos) << ran.out;
    EXPECT_TRUE(studio.waitForLine("DIRECT REFINE done seq=1 scene=" + prepared.string() + " models=6 faces=72 instances=40 ",
                                   std::chrono::seconds(60)));
    EXPECT_TRUE(studio.waitForLine("FL2 SWAP prebuilt renderer attach_ms="));
    EXPECT_TRUE(studio.waitForLine("READY DXR 1.1, 1920x1080, localhost:" + std::to_string(port)));
    EXPECT_TRUE(studio.waitForLine("FIRST FRAME scene=" + prepared.string(), std::chrono::seconds(60)));
    EXPECT_TRUE(studio.waitForLine("FL KEPT FRAME released ", std::chrono::seconds(30)));
    freshStatus(studio, 2);
    int adoptedCovered = pointsCovered(viewportGrid(x, "direct-studio-adopted"));
    for (int tries = 0; tries < 120 && adoptedCovered < wholeCovered - 8; ++tries) {
        ASSERT_TRUE(studio.waitForLine("VIEWER STATUS ", std::chrono::seconds(60)));
        adoptedCovered = pointsCovered(viewportGrid(x, "direct-studio-adopted"));
    }
    EXPECT_GE(adoptedCovered, wholeCovered - 8) << "the adopted room: " << adoptedCovered << " of " << wholeCovered;
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}

// A switch the streamed scene cannot serve: the host's export status shows on the empty
// studio first; at the switch the refine is refused (the prepared owners name the models in
// another order) and the prepared scene is read from its files while the stream's picture
// stays and answers, then shown from the same camera.
TEST(DirectStudio, ARefusedSwitchReadsThePreparedSceneFromItsFiles) {
    const std::vector<std::string> room = {"--meshes", "3", "--owners", "0:12", "--commit", "--complete", "12"};
    const fs::path prepared = preparedFolder(room, 3, 12, true);
    const fs::path status = fs::path(freshFolder("direct-refused-export")) / "status.json";
    std::ofstream(status) << R"({"format":"HalcyteLivePending","host":"Blender","document":"room.blend",)"
                          << R"("stage":"Streaming the scene","fraction":0.5})";
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const std::uint16_t port = freeLoopbackPort();
    const ProcessOptions options = directStudioOptions(x, "direct-refused", true);  // the prepared room is read in the view
    LiveProcess studio(halcyteBinary(), {"--live-port=" + std::to_string(port)}, options);
    const KeptLog keptLog{studio, "direct-refused"};
    ASSERT_TRUE(studio.waitForLine("EMPTY READY localhost:" + std::to_string(port), std::chrono::seconds(60)));

    std::vector<std::string> host = {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port),
                                     "direct", std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/ingest_producer.py",
                                     freshFolder("direct-refused-stream"), prepared.string(), "--pending", status.string()};
    host.insert(host.end(), room.begin(), room.end());
    for (const char* arg : {"--wait-first-frame", "--view"}) host.push_back(arg);
    host.push_back(R"({"camera":{"azimuth":0.6,"elevation":0.45,"distance":30,"fieldOfView":50,"focus":[12,3,2]}})");
    ProcessOptions hostOptions;
    hostOptions.timeout = std::chrono::seconds(900);
    auto hostRun = std::async(std::launch::async, [&] { return runProcess(peers::resolve("python3"), host, hostOptions); });

    ASSERT_TRUE(studio.waitForLine("LIVE PENDING start status=" + status.string(), std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("DIRECT OPEN", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("DIRECT FIRST PICTURE meshes=3 ", std::chrono::seconds(60)));
    const ProcessResult ran = hostRun.get();
    EXPECT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    EXPECT_TRUE(studio.waitForLine("DIRECT REFINE refused: model 0 of the session is host-mesh-2, of the stream "
                                   "host-mesh-0 (the scene is opened from its files)",
                                   std::chrono::seconds(60)));
    EXPECT_TRUE(studio.waitForLine("ASSET READ responsive ms="));
    EXPECT_TRUE(studio.waitForLine("DIRECT SWITCH to the prepared scene seq=1 scene=" + prepared.string() + " asset_ms="));
    EXPECT_TRUE(studio.waitForLine("READY DXR 1.1, 1920x1080, localhost:" + std::to_string(port), std::chrono::seconds(60)));
    EXPECT_TRUE(studio.waitForLine("FIRST FRAME scene=" + prepared.string(), std::chrono::seconds(60)));
    freshStatus(studio, 2);
    EXPECT_GT(pointsCovered(viewportGrid(x, "direct-refused-prepared")), 8) << "the prepared room is shown";
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}

// Texts a host and a producer choose reach the log inside their own lines: a pending status
// path and an export stage with line breaks, and a producer named with a quote, a backslash
// and a line break. No line of the log begins with what the texts carry after their breaks,
// and the ingest report reads back with Python's json.loads to the name that was sent.
TEST(DirectStudio, HostTextsInTheLogStayInsideTheirLines) {
    const fs::path exportFolder = fs::path(freshFolder("direct-texts-export")) / "out\nFORGED PATH x=1";
    fs::create_directories(exportFolder);
    const fs::path status = exportFolder / "status.json";
    std::ofstream(status) << R"({"format":"HalcyteLivePending","host":"Blender","document":"room.blend",)"
                          << R"("stage":"Streaming\nFORGED STAGE x=1","fraction":0.5})";
    const std::string producerName = "Maker \"Q\" \\ one\nFORGED NAME x=1";
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const std::uint16_t port = freeLoopbackPort();
    const ProcessOptions options = directStudioOptions(x, "direct-texts");
    LiveProcess studio(halcyteBinary(), {"--live-port=" + std::to_string(port)}, options);
    ASSERT_TRUE(studio.waitForLine("EMPTY READY localhost:" + std::to_string(port), std::chrono::seconds(60)));

    // The host says where its export status is, opens a stream and lets the producer send a
    // small room under the chosen name.
    const std::string script = R"(
import json, subprocess, sys
sys.path.insert(0, sys.argv[1])
from live_host import linked_host, check
port, status, producer, folder, name = int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
h = linked_host(port)
s = h.request("pending", status=status)
h.expect(s, "pending")
s = h.request("ingest", stream="room", format=1)
opened = h.expect(s, "open", max_record=4194304)
run = subprocess.run([sys.executable, producer, "stream", opened["pipe"], "room", folder, "--name", name,
                      "--meshes", "2", "--owners", "0:4", "--commit", "--complete", "4"],
                     capture_output=True, text=True, timeout=120)
check(run.returncode == 0, "producer: %s" % run.stderr)
print("OK texts")
)";
    ProcessOptions hostOptions;
    hostOptions.timeout = std::chrono::seconds(180);
    const ProcessResult host = runProcess(
        peers::resolve("python3"),
        {"-c", script, std::string(HALCYTE_SOURCE_DIR) + "/tests/peers", std::to_string(port), status.string(),
         std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/ingest_producer.py", freshFolder("direct-texts-stream"),
         producerName},
        hostOptions);
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    EXPECT_NE(host.out.find("OK texts"), std::string::npos) << host.out;

    const auto started = studio.waitForLine("LIVE PENDING start status=", std::chrono::seconds(30));
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, "LIVE PENDING start status=" + log_stream::escapeValue(status.string()));
    const auto stage = studio.waitForLine("LIVE PENDING state=", std::chrono::seconds(30));
    ASSERT_TRUE(stage);
    EXPECT_NE(stage->find("stage=\"Streaming\\nFORGED STAGE x=1\""), std::string::npos) << *stage;
    const auto report = studio.waitForLine("INGEST REPORT ", std::chrono::seconds(60));
    ASSERT_TRUE(report);
    const std::string read = peers::python(
        "import json, sys\nreport = json.loads(sys.argv[1][len('INGEST REPORT '):])\n"
        "sys.stdout.write(json.dumps(report['connections'][0]['producer']))\n",
        {*report});
    EXPECT_EQ(read, nlohmann::json(producerName).dump()) << *report;
    EXPECT_TRUE(studio.waitForLine("INGEST END connection="));
    for (const std::string& line : studio.lines()) EXPECT_FALSE(line.starts_with("FORGED")) << line;
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}

// The host switches a Direct session to a project file: the project replaces the streamed
// session's state, so its clipper reaches the switch (the refined stream scene gets its clip
// masks) and clips the next session's view. The host's cameras, sent before the switch, join
// the project's cards: its own card, the host card it lacks, its host card as the host has it.
TEST(DirectStudio, ASwitchToAProjectTakesTheProjectsClipper) {
    const std::vector<std::string> room = {"--meshes", "3", "--owners", "0:12", "--commit", "--complete", "12"};
    const fs::path prepared = preparedFolder(room, 3, 12);
    StudioProject record;
    record.scenePath = prepared;
    SectionPlane cut;
    cut.present = true;
    cut.name = "Cut";
    cut.origin = {6.0, 0.0, 0.0};
    cut.normal = {-1.0, 0.0, 0.0};
    record.clippers = {cut};
    CameraBookmark own, hostCard;
    own.name = "Top";
    hostCard.name = "Host A";
    hostCard.source = "max:cam-a";
    hostCard.fieldOfView = 70.0f;
    record.cameras = {own, hostCard};
    const fs::path project = prepared.parent_path() / "room.pstudio";
    storage::writeStudioProjectFile(project, record);
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const std::uint16_t port = freeLoopbackPort();
    const ProcessOptions options = directStudioOptions(x, "direct-project");
    LiveProcess studio(halcyteBinary(), {"--live-port=" + std::to_string(port)}, options);
    const KeptLog keptLog{studio, "direct-project"};
    ASSERT_TRUE(studio.waitForLine("EMPTY READY localhost:" + std::to_string(port), std::chrono::seconds(60)));

    std::vector<std::string> host = {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port),
                                     "direct", std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/ingest_producer.py",
                                     freshFolder("direct-project-stream"), project.string(), "--host-cameras"};
    host.insert(host.end(), room.begin(), room.end());
    for (const char* arg : {"--wait-first-frame", "--view"}) host.push_back(arg);
    host.push_back(R"({"camera":{"azimuth":0.6,"elevation":0.45,"distance":30,"fieldOfView":50,"focus":[12,3,2]}})");
    ProcessOptions hostOptions;
    hostOptions.timeout = std::chrono::seconds(240);
    const ProcessResult ran = runProcess(peers::resolve("python3"), host, hostOptions);
    EXPECT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    ASSERT_TRUE(studio.waitForLine("DIRECT FIRST PICTURE meshes=3 ", std::chrono::seconds(60)));
    // The streamed session had no clipper: the one the view clips with is the project's.
    // The host's cameras went first: the switch is its second request.
    EXPECT_TRUE(studio.waitForLine("DIRECT REFINE done seq=2 scene=" + prepared.string(), std::chrono::seconds(60)));
    EXPECT_TRUE(studio.waitForLine("FIRST FRAME scene=" + prepared.string(), std::chrono::seconds(60)));
    EXPECT_TRUE(studio.waitForLine("CLIPPER slot=0 ", std::chrono::seconds(30)));
    const std::optional<std::string> cards = studio.waitForLine("CAMERA CARDS AT SWITCH", std::chrono::seconds(1));
    EXPECT_EQ(cards.value_or(""), "CAMERA CARDS AT SWITCH count=3 live_host=1 direct=1");
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}
