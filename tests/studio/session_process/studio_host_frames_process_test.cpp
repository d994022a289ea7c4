// Render animation of a host animation the host supplies on demand, in the real studio on the
// sample room with a linked host (tests/peers/live_host.py): the frames and the frames under the
// motion-blurred shutter are asked in turn, saved beside the output and made durable, and the job
// is queued naming them; the queue's child renders them. A host that goes away halfway ends the
// collection with its sentence, queues nothing and leaves no half-written file.
#include "render_animation_form.h"
#include "sample_room_launch.h"
#include "studio_session.h"
#include "window_geometry.h"

#include <regex>
#include <sstream>

#include "support/live_process.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"

namespace {

using namespace studio_test;

// A 30 fps timeline with a key of its own (so a host animation keeps its rate), played at
// 320 x 180, with motion blur over a 1/25 s shutter. The frames are counted, not looked at:
// the final renders are not denoised.
const char* kHostFramesProjectWriter = R"(
import json, os, sys
sample, out = sys.argv[1], sys.argv[2]
project = json.load(open(sample, encoding="utf-8"))
project["scene"] = os.path.realpath(os.path.join(os.path.dirname(sample), project["scene"]))
project["cameraEnvironments"] = False
project["motionBlur"] = {"enabled": True, "exposure": 0.04}
project["finalDenoiser"] = "none"
project["animation"] = {"format": "K4PentraxTimeline", "version": 1, "fps": 30, "startFrame": 0, "endFrame": 150,
    "playback": {"speed": 1, "forceResolution": True, "width": 320, "height": 180},
    "channels": {"exposure": [{"time": 0, "value": -2.5}, {"time": 5, "value": -2.5}]}}
json.dump(project, open(out, "w", encoding="utf-8"))
)";

// The job as Python reads it: its frames, the host frame each file holds, the shutter frames
// the motion keys name (each file holding its frame), and the ".partial" files left beside them.
const char* kJobReader = R"(
import json, os, sys
job = json.load(open(sys.argv[1], encoding="utf-8"))
frames = job["frames"]
own = [json.load(open(f["hostFrame"], encoding="utf-8"))["frame"] for f in frames]
shutter = {}
for f in frames:
    for h in f.get("motion", {}).get("hostFrames", []):
        shutter[h["frame"]] = h["file"]
held = all(json.load(open(file, encoding="utf-8"))["frame"] == k for k, file in shutter.items())
folder = os.path.dirname(frames[0]["hostFrame"])
partial = [n for n in os.listdir(folder) if n.endswith(".partial")]
print(len(frames), len(shutter), int(held), len(partial), os.path.basename(folder))
print(" ".join("%g" % v for v in own))
print(" ".join(str(k) for k in sorted(shutter)))
)";

std::string lineOf(const std::string& log, const std::string& prefix, std::size_t from) {
    const std::size_t at = log.find(prefix, from);
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

// The count of "HOST FRAME COLLECT start frames=N" after `from`, once it is logged; 0 when not.
std::size_t collectionSize(StudioSession& s, std::size_t from) {
    if (!s.waitForLog("HOST FRAME COLLECT start frames=", 60s, from)) return 0;
    const std::string line = lineOf(s.logText(), "HOST FRAME COLLECT start frames=", from);
    return std::stoul(line.substr(line.find('=') + 1));
}

std::vector<std::string> partialFiles(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".partial") found.push_back(it->path().filename().string());
    return found;
}

}  // namespace

TEST(StudioHostFramesProcess, RenderAnimationCollectsTheHostFramesAndADisconnectQueuesNothing) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path folder = test_support::freshFolder("host-frames-studio");
    const fs::path project = folder / "on-demand.pstudio";
    writeSampleRoomProject(kHostFramesProjectWriter, project);
    const std::uint16_t port = test_support::freeLoopbackPort();
    launchStudioOn(s, project, {"--live-port", std::to_string(port)});
    if (HasFatalFailure()) return;
    RenderAnimationForm form{s, geometryOf(s.x, s.window("Halcyte"))};

    test_support::LiveProcess host(peers::resolve("python3"),
                                   {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port),
                                    "animation"});
    std::size_t from = s.logText().size();
    host.writeInput("ondemand 0\n");
    ASSERT_TRUE(host.waitForLine("DONE ondemand", 120s)) << s.logText().substr(from);
    ASSERT_TRUE(s.waitForLog("LIVE ANIMATION source= fps=24 range=0..48", 30s, from)) << s.logText().substr(from);

    // Frames 0..5 at 320 x 180 with 4 samples, Render now: the collection asks first.
    const fs::path video = folder / "out" / "walk.mp4";
    from = s.logText().size();
    form.open();
    ASSERT_TRUE(s.waitForLog("RENDER ANIMATION dialog first=0", 60s, from)) << s.logText().substr(from);
    ASSERT_FALSE(form.window().empty());
    form.tabs(1);
    form.type("5");
    form.tabs(7);
    form.type("4");
    form.tabs(5);
    form.type(video.string());
    form.keys({"Return"});
    const std::size_t wanted = collectionSize(s, from);
    ASSERT_GT(wanted, 6u) << "the frames and the shutter's frames: " << s.logText().substr(from);
    EXPECT_TRUE(s.waitForLog("MOTION BLUR HOST FRAMES " + std::to_string(wanted - 6), 30s, from))
        << s.logText().substr(from);
    host.writeInput("collect " + std::to_string(wanted) + "\n");
    const std::optional<std::string> asked = host.waitForLine("DONE collect", 120s);
    ASSERT_TRUE(asked) << s.logText().substr(from);
    ASSERT_TRUE(s.waitForLog("HOST FRAME COLLECT done frames=" + std::to_string(wanted), 60s, from))
        << s.logText().substr(from);
    EXPECT_NE(s.logText().find("full=1", from), std::string::npos);

    // The job names the saved files; each holds the host's answer for its frame.
    ASSERT_TRUE(s.waitForLog("RENDER JOB START", 60s, from)) << s.logText().substr(from);
    const std::string start = lineOf(s.logText(), "RENDER JOB START", from);
    std::smatch started;
    ASSERT_TRUE(std::regex_search(start, started, std::regex("--sequence\"?\\s+\"?([^\" ]+\\.sequence\\.json)"))) << start;
    std::istringstream job(peers::python(kJobReader, {started[1].str()}));
    std::size_t frames = 0, shutterFrames = 0, partial = 9;
    int held = 0;
    std::string hostFolder, own, shutter;
    job >> frames >> shutterFrames >> held >> partial >> hostFolder;
    job.ignore();
    std::getline(job, own);
    std::getline(job, shutter);
    EXPECT_EQ(frames, 6u);
    EXPECT_EQ(frames + shutterFrames, wanted);
    EXPECT_EQ(held, 1) << "each shutter file holds its frame";
    EXPECT_EQ(partial, 0u);
    EXPECT_EQ(hostFolder, "walk_hostframes");
    // Frame i of the 30 fps timeline is host frame 0.8 i at the host's 24 fps; the shutter's
    // whole host frames follow in ascending order, each asked once.
    EXPECT_EQ(own, "0 0.8 1.6 2.4 3.2 4");
    EXPECT_EQ(*asked, "DONE collect 0.000000 0.800000 1.600000 2.400000 3.200000 4.000000 " + [&] {
        std::string whole;
        std::istringstream in(shutter);
        for (int k; in >> k;) whole += (whole.empty() ? "" : " ") + std::to_string(k) + ".000000";
        return whole;
    }()) << shutter;

    // The queue's child renders the frames with the host's states.
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE SUMMARY saved=1", 900s, from)) << s.logText().substr(from);
    EXPECT_TRUE(fs::exists(video)) << s.logText().substr(from);
    std::size_t applied = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(s.home))
        if (entry.path().extension() == ".log" && entry.path().filename().string().starts_with("render-")) {
            const std::string text = cli_test::readFile(entry.path());
            for (std::size_t at = text.find("HOST FRAME frame="); at != std::string::npos;
                 at = text.find("HOST FRAME frame=", at + 1))
                ++applied;
        }
    EXPECT_GE(applied, frames) << "the child applies each frame's host state";

    // A second render: the host goes away after two answers. The collection ends with its
    // sentence, the error box says why, nothing is queued and no ".partial" is left.
    from = s.logText().size();
    form.open();
    ASSERT_TRUE(s.waitForLog("RENDER ANIMATION dialog first=0", 60s, from)) << s.logText().substr(from);
    ASSERT_FALSE(form.window().empty());
    form.tabs(13);
    form.type((folder / "out" / "gone.mp4").string());
    form.keys({"Return"});
    ASSERT_GT(collectionSize(s, from), 2u) << s.logText().substr(from);
    host.writeInput("collect 100 2\n");
    ASSERT_TRUE(host.waitForLine("DONE collect", 120s)) << s.logText().substr(from);
    // Whether the host left with a request out or between two, the sentence names the host.
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Render animation canceled: The Live Link host ", 60s, from))
        << s.logText().substr(from);
    // The error box (a themed box titled "Halcyte") waits for its OK.
    std::string box;
    for (int i = 0; i < 200 && box.empty(); ++i, std::this_thread::sleep_for(50ms)) box = s.window("^Halcyte$");
    ASSERT_FALSE(box.empty()) << "the error box shows";
    s.x.run("xdotool", {"windowfocus", "--sync", box});
    form.keys({"Return"});
    for (int i = 0; i < 200 && !box.empty(); ++i, std::this_thread::sleep_for(50ms)) box = s.window("^Halcyte$");
    EXPECT_TRUE(box.empty()) << "the error box closes";
    ASSERT_TRUE(fs::is_directory(folder / "out" / "gone_hostframes"));
    EXPECT_EQ(partialFiles(folder / "out" / "gone_hostframes"), std::vector<std::string>{});
    EXPECT_EQ(s.logText().find("RENDER JOB START", from), std::string::npos) << s.logText().substr(from);
    EXPECT_EQ(s.logText().find("RENDER QUEUE ANIMATION added", from), std::string::npos) << s.logText().substr(from);
    const json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}
