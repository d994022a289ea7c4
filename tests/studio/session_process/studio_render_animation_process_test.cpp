// Rendering an animation in the real studio on the sample room, as a new user would: the
// bar's "Render animation..." opens the form; 0..59 at 160 x 90 with 4 samples as an H.264
// MP4, Render now. The job file carries the frames, the view states of the three shots'
// cameras and the video; the queue's child renders it; ffprobe counts the video's frames and
// the frames either side of a shot change differ; a PNG sequence canceled after three frames
// resumes from its card keeping those frames. "Add to queue" leaves a Ready job, and a new
// studio process offers the same range again.
#include "render_animation_form.h"
#include "sample_room_launch.h"
#include "studio_session.h"
#include "window_geometry.h"

#include "support/peer_tools.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <utility>

namespace {

using namespace studio_test;

// Three cut shots 20 frames apart over a 90-frame timeline played at 160 x 90 (small: the
// frames are only counted and compared by their means); each shot's
// saved camera binds a scene state of its own exposure. States switch without a blend, so
// the frames of one shot differ only by their noise. The final renders are not denoised: at
// this size the denoiser took three quarters of each frame's second on two cores, and a
// noisier frame only makes the shot changes harder to tell apart.
const char* kProjectWriter = R"(
import copy, json, os, sys
sample, out = sys.argv[1], sys.argv[2]
project = json.load(open(sample, encoding="utf-8"))
project["scene"] = os.path.realpath(os.path.join(os.path.dirname(sample), project["scene"]))
project["cameraEnvironments"] = False
project["stateTransition"] = {"seconds": 0}
project["finalDenoiser"] = "none"
def view(azimuth):
    return {"azimuth": azimuth, "elevation": 0.2, "distance": 4, "roll": 0, "focus": [0, 0, 1]}
def state(name, exposure):
    lighting = copy.deepcopy(project["lighting"])
    lighting["exposure"] = exposure
    return {"name": name, "lighting": lighting}
shots = [("Front", 0.2, "Dim", -3.5), ("Side", 1.7, "Bright", -0.5), ("Back", 3.0, "Middle", -2.0)]
project["sceneStates"] = [state(s, e) for _, _, s, e in shots]
project["cameras"] = [{"name": n, "view": view(a), "fieldOfView": 50, "sceneState": s} for n, a, s, _ in shots]
project["animation"] = {"format": "K4PentraxTimeline", "version": 1, "fps": 30, "startFrame": 0, "endFrame": 89,
    "playback": {"speed": 1, "forceResolution": True, "width": 160, "height": 90},
    "shots": [{"name": n, "duration": 20 / 30, "cut": True, "fieldOfView": 50, "view": view(a)} for n, a, _, _ in shots]}
json.dump(project, open(out, "w", encoding="utf-8"))
)";

// The job file as Python's json reads it.
const char* kJobReader = R"(
import json, sys
job = json.load(open(sys.argv[1], encoding="utf-8"))
frames = job["frames"]
print(len(frames), len(job.get("viewStates", [])), job["video"]["output"], job["width"], job["height"], job["samples"],
      " ".join(str(f.get("viewState", -1)) for f in frames[::10]))
)";

// Frames, size, the largest mean difference of two frames in a row within a shot, and the
// smallest across the two shot changes (19/20 and 39/40).
const char* kVideoReader = R"(
import json, subprocess, sys, numpy
video = sys.argv[1]
probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
    "-show_entries", "stream=nb_read_frames,width,height", "-of", "json", video],
    capture_output=True, check=True).stdout)["streams"][0]
w, h = probe["width"], probe["height"]
raw = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
    capture_output=True, check=True).stdout
f = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(-1, h, w).astype(float)
d = [abs(f[i] - f[i + 1]).mean() for i in range(len(f) - 1)]
print(probe["nb_read_frames"], w, h, max(v for i, v in enumerate(d) if i not in (19, 39)), min(d[19], d[39]),
      " ".join("%.1f" % v for v in d))
)";

struct AnimationStudio {
    StudioSession s;
    Geometry g;

    void launch(const fs::path& project) {
        // The renders read are the queue child's: the view rests at 16 samples, traced at a
        // quarter of its size.
        restViewportAfter(s.home, 16);
        s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
        launchStudioOn(s, project);
        if (::testing::Test::HasFatalFailure()) return;
        g = geometryOf(s.x, s.window("Halcyte"));
    }
    RenderAnimationForm bar() { return {s, g}; }
    void openForm() { bar().open(); }
    std::string form() { return bar().window(); }
    void keys(std::vector<std::string> names) { bar().keys(std::move(names)); }
    void type(const std::string& text) { bar().type(text); }
    void tabs(int n) { bar().tabs(n); }
};

std::string lineOf(const std::string& log, const std::string& prefix, std::size_t from = 0) {
    const std::size_t at = log.find(prefix, from);
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

}  // namespace

TEST(StudioRenderAnimationProcess, RenderNowThenCancelAndResume) {
    AnimationStudio t;
    StudioSession& s = t.s;
    ASSERT_TRUE(s.x.running());
    const fs::path folder = test_support::freshFolder("render-animation-studio");
    const fs::path project = folder / "three-shots.pstudio";
    const fs::path video = folder / "out" / "walk.mp4";
    writeSampleRoomProject(kProjectWriter, project);
    t.launch(project);
    if (HasFatalFailure()) return;

    // The form from the bar's button, filled from the keyboard: the last frame, the samples
    // and the output; the rest stays as offered (the timeline's 160 x 90, H.264 MP4).
    std::size_t from = s.logText().size();
    t.openForm();
    ASSERT_TRUE(s.waitForLog("RENDER ANIMATION dialog first=0 last=89 step=1 fps=30 size=160x90", 60s, from))
        << s.logText().substr(from);
    ASSERT_FALSE(t.form().empty());
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "render-animation-form.png").string()});
    t.tabs(1);
    t.type("59");
    t.tabs(7);
    t.type("4");
    t.tabs(5);
    t.type(video.string());
    t.keys({"Return"});
    ASSERT_TRUE(s.waitForLog("RENDER ANIMATION confirmed start_now=1 first=0 last=59 samples=4 size=160x90", 30s, from))
        << s.logText().substr(from);
    ASSERT_TRUE(s.waitForLog("RENDER ANIMATION look=", 30s, from)) << s.logText().substr(from);
    EXPECT_TRUE(s.waitForLog("ANIMATION VIEW STATES bindings=3 frames=60", 30s, from)) << s.logText().substr(from);

    // The job file, read by Python's json.
    std::smatch started;
    ASSERT_TRUE(s.waitForLog("RENDER JOB START", 60s, from)) << s.logText().substr(from);
    const std::string start = lineOf(s.logText(), "RENDER JOB START", from);
    ASSERT_TRUE(std::regex_search(start, started, std::regex("--sequence\"?\\s+\"?([^\" ]+\\.sequence\\.json)"))) << start;
    const fs::path jobFile = started[1].str();
    EXPECT_EQ(fs::status(jobFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::istringstream job(peers::python(kJobReader, {jobFile.string()}));
    std::size_t frames = 0, states = 0;
    std::string output, perTen;
    int width = 0, height = 0, samples = 0;
    job >> frames >> states >> output >> width >> height >> samples;
    std::getline(job, perTen);
    EXPECT_EQ(frames, 60u);
    EXPECT_EQ(states, 3u);
    EXPECT_EQ(output, video.string());
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 90);
    EXPECT_EQ(samples, 4);
    EXPECT_EQ(perTen, " 0 0 1 1 2 2");

    // The queue's child renders the frames and the video.
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE SUMMARY saved=1", 900s, from)) << s.logText().substr(from);
    ASSERT_TRUE(fs::exists(video)) << s.logText().substr(from);
    std::istringstream probed(peers::python(kVideoReader, {video.string()}));
    int count = 0;
    double sameShot = 0, shotChange = 0;
    std::string diffs;
    probed >> count >> width >> height >> sameShot >> shotChange;
    std::getline(probed, diffs);
    EXPECT_EQ(count, 60);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 90);
    EXPECT_GT(shotChange, sameShot * 2 + 2) << "frames either side of a shot change differ:" << diffs;

    // A 10-frame PNG sequence canceled after three frames: its card names the kept frames, and Resume
    // renders the rest into the same folder while the kept frames stay as they were.
    const fs::path longFolder = folder / "long";
    from = s.logText().size();
    t.openForm();
    ASSERT_TRUE(s.waitForLog("RENDER ANIMATION dialog first=0 last=59", 60s, from)) << s.logText().substr(from);
    ASSERT_FALSE(t.form().empty());
    t.tabs(1);
    t.type("9");
    t.tabs(7);
    t.type("16");
    t.tabs(3);
    t.keys({"Down", "Down", "Down", "Down"});  // PNG sequence
    t.tabs(1);                                   // Video quality is greyed for frames
    t.type((longFolder / "long_####.png").string());
    t.keys({"Return"});
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE ANIMATION added index=1 start=1 jobs=2", 30s, from)) << s.logText().substr(from);
    const auto framesOnDisk = [&] {
        std::vector<fs::path> found;
        std::error_code error;
        for (fs::directory_iterator it(longFolder, error), end; !error && it != end; it.increment(error))
            if (it->path().extension() == ".png") found.push_back(it->path());
        std::sort(found.begin(), found.end());
        return found;
    };
    for (int i = 0; i < 3000 && framesOnDisk().size() < 3; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_GE(framesOnDisk().size(), 3u) << s.logText().substr(from);
    s.result({"studio", "render", "cancel"});
    ASSERT_TRUE(s.waitForLog("RENDER JOB CANCELED frames_kept=", 60s, from)) << s.logText().substr(from);
    const std::string canceled = lineOf(s.logText(), "RENDER JOB CANCELED frames_kept=", from);
    EXPECT_NE(canceled.find(" of 10 folder="), std::string::npos) << canceled;
    EXPECT_NE(canceled.find(" resumable=1"), std::string::npos) << canceled;
    std::map<fs::path, fs::file_time_type> kept;
    for (const fs::path& f : framesOnDisk()) kept[f] = fs::last_write_time(f);
    ASSERT_LT(kept.size(), 10u);

    std::string card;
    for (int i = 0; i < 200 && card.empty(); ++i, std::this_thread::sleep_for(50ms)) card = s.window("^Render canceled");
    ASSERT_FALSE(card.empty()) << s.logText().substr(from);
    std::string geometry;
    s.x.run("xdotool", {"getwindowgeometry", "--shell", card}, &geometry);
    std::smatch at;
    ASSERT_TRUE(std::regex_search(geometry, at, std::regex("X=(-?\\d+)\\nY=(-?\\d+)\\nWIDTH=(\\d+)\\nHEIGHT=(\\d+)"))) << geometry;
    // Resume is the first of Resume, Open folder and Close at the card's bottom right.
    const int resumeX = std::stoi(at[1].str()) + std::stoi(at[3].str()) - 18 - 88 - 8 - 112 - 8 - 44;
    const int resumeY = std::stoi(at[2].str()) + std::stoi(at[4].str()) - 18 - 14;
    from = s.logText().size();
    s.x.run("xdotool", {"mousemove", std::to_string(resumeX), std::to_string(resumeY), "click", "1"});
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE RESUME index=1 sequence=", 30s, from)) << s.logText().substr(from);
    const std::string resumed = lineOf(s.logText(), "RENDER QUEUE RESUME index=1 sequence=", from);
    const std::string sequence = resumed.substr(resumed.find("sequence=") + 9);
    EXPECT_EQ(peers::python("import json, sys\nprint(json.load(open(sys.argv[1]))['resume'])", {sequence}), "True\n");
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE SUMMARY saved=1", 900s, from)) << s.logText().substr(from);
    EXPECT_EQ(framesOnDisk().size(), 10u);
    for (const auto& [file, time] : kept) EXPECT_EQ(fs::last_write_time(file), time) << file;
}

TEST(StudioRenderAnimationProcess, AddToQueueAndTheRangeInANewStudio) {
    AnimationStudio t;
    StudioSession& s = t.s;
    ASSERT_TRUE(s.x.running());
    const fs::path folder = test_support::freshFolder("render-animation-queue-studio");
    const fs::path project = folder / "three-shots.pstudio";
    writeSampleRoomProject(kProjectWriter, project);
    t.launch(project);
    if (HasFatalFailure()) return;

    // "Add to queue" (the second button from the end, reached backwards from the first field)
    // leaves a Ready job and starts nothing.
    std::size_t from = s.logText().size();
    t.openForm();
    ASSERT_TRUE(s.waitForLog("RENDER ANIMATION dialog first=0 last=89", 60s, from)) << s.logText().substr(from);
    ASSERT_FALSE(t.form().empty());
    t.tabs(1);
    t.type("59");
    t.tabs(12);
    t.type((folder / "out" / "queued.mp4").string());
    t.keys(std::vector<std::string>(15, "shift+Tab"));
    t.keys({"space"});
    ASSERT_TRUE(s.waitForLog("RENDER ANIMATION confirmed start_now=0 first=0 last=59", 30s, from)) << s.logText().substr(from);
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE ANIMATION added index=0 start=0 jobs=1 status=Ready", 30s, from))
        << s.logText().substr(from);
    EXPECT_TRUE(s.waitForLog("Animation added to the render queue (1 jobs).", 10s, from));
    EXPECT_EQ(s.logText().find("RENDER JOB START", from), std::string::npos);

    // A new studio process for the same document offers the same range: it reads the range
    // from the viewer settings the first one kept (copied into its own home).
    const json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
    const fs::path ini = fs::path("config") / "halcyte" / "viewer.ini";
    const std::string settings = cli_test::readFile(fs::path(s.home) / ini);
    ASSERT_FALSE(settings.empty());
    AnimationStudio again;
    ASSERT_TRUE(again.s.x.running());
    fs::create_directories((fs::path(again.s.home) / ini).parent_path());
    std::ofstream(fs::path(again.s.home) / ini, std::ios::binary) << settings;
    again.launch(project);
    if (HasFatalFailure()) return;
    again.openForm();
    ASSERT_TRUE(again.s.waitForLog("RENDER ANIMATION range remembered first=0 last=59 step=1", 60s))
        << again.s.logText();
    ASSERT_FALSE(again.form().empty());
    again.keys({"Escape"});
}
