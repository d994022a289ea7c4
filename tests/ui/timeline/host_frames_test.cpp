// Host frames on demand: what a render collection asks for and writes, its completion and
// failures on a fake clock, and playback requests around it.
#include "ui/timeline/host_frames.h"

#include "platform/wl/message_queue.h"
#include "tests/support/log_capture.h"
#include "ui/timeline/animation_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Puts the collection on a fake clock and records statuses, error boxes and submitted jobs. The
// hooks it fills are process-wide and capture this object, so an instance must stay where it was
// built. A second instance takes the hooks over from the first, and both use the same folder.
struct Collection {
    // Milliseconds: the time-out test adds 29999 and then 1 to reach the 30 s named in the
    // message.
    std::uint64_t clock = 1000;
    std::vector<std::string> statuses, errors;
    std::vector<nlohmann::json> submitted;
    fs::path folder;

    Collection() {
        wl::setClock([this] { return clock; });
        timeline::animationPanelHost() = {};
        timeline::animationPanelHost().setStatus = [this](const std::string& t) { statuses.push_back(t); };
        timeline::hostFramesErrorBox() = [this](const std::string& t) { errors.push_back(t); };
        timeline::resetAnimationState();
        HostAnimation host;
        // At 24 fps the times i / 24 that job() writes fall on the whole host frames 0, 1, 2 and
        // so on.
        host.fps = 24;
        host.end = 200;
        host.onDemand = true;
        timeline::animationPanelState().timeline.host = host;
        // With no playback frame wanted, a request handed out in a test comes from its collection
        // unless the test sets one.
        timeline::animationPanelState().requestedHostFrame.reset();
        // The process id keeps test processes running side by side apart. Removing the parent
        // clears what an earlier run with the same id left; the folder itself is not created here.
        folder = fs::temp_directory_path() / ("host_frames_test_" + std::to_string(::getpid())) / "shot_hostframes";
        fs::remove_all(folder.parent_path());
    }
    // The status hook and the clock read members of this object, so both are replaced before it
    // goes. The state is reset first, while they still work.
    ~Collection() {
        timeline::resetAnimationState();
        timeline::animationPanelState().timeline = AnimationTimeline{};
        timeline::animationPanelHost() = {};
        wl::setClock({});
        fs::remove_all(folder.parent_path());
    }
    // Polls once with the host connected and drops the result, then begins the collection. A
    // failed ASSERT here leaves this helper alone, not the calling test, which goes on to its own
    // checks.
    void start(const nlohmann::json& job) {
        timeline::nextHostFrameRequest(true);
        ASSERT_TRUE(timeline::collectHostFramesBeforeQueueing(job, folder, [this](nlohmann::json j) {
            submitted.push_back(std::move(j));
        }));
    }
    // Answers every request with its frame number until nothing more is asked.
    std::vector<double> answerAll() {
        // Relies on the reply being taken before the next poll, since a collection waits for the
        // answer to its outstanding request. The result keeps the order of asking, job frames
        // first and shutter frames after them.
        std::vector<double> asked;
        while (std::optional<timeline::HostFrameRequest> r = timeline::nextHostFrameRequest(true)) {
            EXPECT_TRUE(r->full);
            asked.push_back(r->frame);
            // False means the collection consumed the reply; true would pass it on to the live
            // view. std::to_string writes a double with six decimals, so frame 2 is answered with
            // {"frame":2.000000}.
            EXPECT_FALSE(timeline::takeHostFrameReply(r->id, R"({"frame":)" + std::to_string(r->frame) + "}"));
        }
        return asked;
    }
};

// Makes one job frame per inner list, at time i / 24, with the list as the host times of its
// motion keys. So {{}, {}} is two frames without motion, and {{5.0, 5.0}} is one frame with two
// keys at the same time.
nlohmann::json job(const std::vector<std::vector<double>>& keyTimes) {
    nlohmann::json frames = nlohmann::json::array();
    for (std::size_t i = 0; i < keyTimes.size(); ++i) {
        nlohmann::json frame = {{"time", static_cast<double>(i) / 24.0}};
        // A frame without keys gets no "motion" field at all, rather than an empty one.
        if (!keyTimes[i].empty()) {
            nlohmann::json keys = nlohmann::json::array();
            for (double t : keyTimes[i]) keys.push_back({{"hostTime", t}});
            frame["motion"] = {{"keys", keys}};
        }
        frames.push_back(frame);
    }
    return {{"frames", frames}};
}

// A file that cannot be opened reads as an empty string, so a missing frame shows up as a failed
// comparison and not as an exception.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HostFrames, FramesAreAskedInOrderAndSavedBesideTheOutput) {
    Collection c;
    c.start(job({{}, {}, {}}));
    EXPECT_EQ(c.answerAll(), (std::vector<double>{0, 1, 2}));
    // The expected text goes through double(i) to get the same six decimals that answerAll() sent;
    // the check is that the reply is saved byte for byte.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read(c.folder / ("frame_00000" + std::to_string(i) + ".json")),
                  R"({"frame":)" + std::to_string(double(i)) + "}");
    // The job is handed on once, after the last reply, with the path of its saved file written
    // into each frame.
    ASSERT_EQ(c.submitted.size(), 1u);
    EXPECT_EQ(c.submitted[0]["frames"][2]["hostFrame"], (c.folder / "frame_000002.json").string());
    EXPECT_EQ(c.statuses.back(), "Render animation: host frames 3 / 3 collected");
    EXPECT_FALSE(timeline::hostFrameCollectionActive());
}

TEST(HostFrames, ShutterFramesAreCollectedOnceEachAndAtMost64PerFrame) {
    // A frame's keys cover the whole host frames from the floor of the first to the ceiling of the
    // last. Keys 10.2 to 11.7 need 10, 11, 12 and keys 11.5 to 12.5 need 11, 12, 13; the shared 11
    // and 12 are asked once, giving 10 to 13. Two keys at 5.0 need frame 5 alone.
    const struct {
        std::vector<std::vector<double>> keys;
        std::vector<double> asked;  // after the job frames' own
    } cases[] = {
        {{{10.2, 11.7}, {11.5, 12.5}}, {10, 11, 12, 13}},
        {{{5.0, 5.0}}, {5}},
    };
    for (const auto& k : cases) {
        Collection c;
        c.start(job(k.keys));
        std::vector<double> asked = c.answerAll();
        // The job frames' own requests come first, one per entry of keys, so cutting that many
        // leaves the shutter frames.
        asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(k.keys.size()));
        EXPECT_EQ(asked, k.asked);
        // The first span of the first job frame names the file of the lowest shutter frame. lround
        // drops the decimals: 10.0 becomes shutter_10.json.
        const nlohmann::json& spans = c.submitted.at(0)["frames"][0]["motion"]["hostFrames"];
        EXPECT_EQ(spans[0]["file"], (c.folder / ("shutter_" + std::to_string(std::lround(k.asked[0])) + ".json")).string());
    }
    Collection c;
    c.start(job({{0.0, 100.0}}));
    // Keys at 0 and 100 span 101 whole frames, which the limit cuts to 64; the job frame's own
    // request makes 65.
    EXPECT_EQ(c.answerAll().size(), 1u + 64u);
    EXPECT_EQ(c.submitted.at(0)["frames"][0]["motion"]["hostFrames"].size(), 64u);
}

TEST(HostFrames, AStaleAnswerDuringACollectionIsForTheLiveView) {
    Collection c;
    c.start(job({{}, {}}));
    const std::optional<timeline::HostFrameRequest> r = timeline::nextHostFrameRequest(true);
    ASSERT_TRUE(r);
    // An id that is not the outstanding one returns true, which leaves the reply to the live view,
    // and so does id 0. Neither may advance the collection or end its wait.
    EXPECT_TRUE(timeline::takeHostFrameReply(r->id + 100, "{}"));
    EXPECT_TRUE(timeline::takeHostFrameReply(0, "{}"));
    EXPECT_FALSE(timeline::nextHostFrameRequest(true));  // still waiting for its own answer
    EXPECT_FALSE(timeline::takeHostFrameReply(r->id, "{}"));
}

TEST(HostFrames, ACollectionFailsOnTimeOutDisconnectAndAnUnsavableFrame) {
    // Failure texts are this sentence followed by the particular reason on the next line.
    const std::string needs = "Render animation needs the host frames (deforming meshes, animated materials).\n";
    {
        Collection c;
        c.start(job({{}, {}}));
        ASSERT_TRUE(timeline::nextHostFrameRequest(true));
        // One millisecond short of the limit the poll gives no new request, because frame 0 is
        // still awaited, and the collection stays active.
        c.clock += 29999;
        EXPECT_FALSE(timeline::nextHostFrameRequest(true));
        EXPECT_TRUE(timeline::hostFrameCollectionActive());
        c.clock += 1;
        // The time-out is noticed by the poll itself: at exactly 30000 ms this call ends the
        // collection and shows the error.
        EXPECT_FALSE(timeline::nextHostFrameRequest(true));
        EXPECT_EQ(c.errors, std::vector<std::string>{needs + "The Live Link host did not answer frame 0 within 30 s."});
        EXPECT_TRUE(c.submitted.empty());
    }
    {
        Collection c;
        c.start(job({{}, {}}));
        const std::optional<timeline::HostFrameRequest> r = timeline::nextHostFrameRequest(true);
        // Frame 0 is answered first so that the disconnect falls on frame 1, the number the status
        // must name.
        timeline::takeHostFrameReply(r->id, "{}");
        ASSERT_TRUE(timeline::nextHostFrameRequest(true));
        // Passing false says that the host is no longer connected, which cancels the collection on
        // this poll.
        EXPECT_FALSE(timeline::nextHostFrameRequest(false));
        EXPECT_EQ(c.statuses.back(), "Render animation canceled: The Live Link host disconnected at frame 1.");
        EXPECT_FALSE(timeline::hostFrameCollectionActive());
    }
    {
        // A full disk: the frame cannot be saved. The collection ends with the reason, nothing
        // is queued, and the loop's next iteration asks for nothing.
        Collection c;
        test_support::LogCapture log;
        c.start(job({{}, {}}));
        const std::optional<timeline::HostFrameRequest> r = timeline::nextHostFrameRequest(true);
        // A plain file now stands where the folder was, so nothing can be written beneath it.
        // Unlike a folder with its write permission removed, this also stops a test run as root.
        fs::remove_all(c.folder);
        std::ofstream(c.folder) << "in the way";
        // Starts as true so that the false below must come from the call. The write error has to
        // be handled inside, as an exception would reach the loop that delivers replies.
        bool live = true;
        EXPECT_NO_THROW(live = timeline::takeHostFrameReply(r->id, "{}"));
        EXPECT_FALSE(live);
        EXPECT_FALSE(timeline::hostFrameCollectionActive());
        ASSERT_EQ(c.errors.size(), 1u);
        // The text after the prefix depends on the system's error, so the prefix alone is
        // compared.
        EXPECT_EQ(c.errors[0].rfind(needs, 0), 0u);
        EXPECT_TRUE(c.submitted.empty());
        EXPECT_EQ(log.count("HOST FRAME COLLECT failed frame=0"), 1u);
        EXPECT_FALSE(timeline::nextHostFrameRequest(true));
    }
}

TEST(HostFrames, PlaybackAsksForTheShownFrameAtMostTwiceAtATime) {
    Collection c;
    timeline::AnimationPanelState& panel = timeline::animationPanelState();
    EXPECT_FALSE(timeline::nextHostFrameRequest(true));
    panel.requestedHostFrame = 3.0;
    std::optional<timeline::HostFrameRequest> first = timeline::nextHostFrameRequest(true);
    ASSERT_TRUE(first);
    // A playback request is not a full one; the requests of a collection are, as answerAll()
    // checks.
    EXPECT_FALSE(first->full);
    EXPECT_FALSE(timeline::nextHostFrameRequest(true));  // the same frame again
    panel.requestedHostFrame = 4.0;
    ASSERT_TRUE(timeline::nextHostFrameRequest(true));
    panel.requestedHostFrame = 5.0;
    EXPECT_FALSE(timeline::nextHostFrameRequest(true));  // two outstanding
    // The reply belongs to the live view, hence true, and it frees one of the two places, so frame
    // 5 can be asked next.
    EXPECT_TRUE(timeline::takeHostFrameReply(first->id, "{}"));
    EXPECT_TRUE(timeline::nextHostFrameRequest(true));
    // A render collection takes over: playback asks for nothing while it runs.
    panel.requestedHostFrame = 9.0;
    c.start(job({{}}));
    // The requests for frames 4 and 5 are still unanswered here, yet the collection's request goes
    // out: the limit of two does not hold it back.
    const std::optional<timeline::HostFrameRequest> full = timeline::nextHostFrameRequest(true);
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->full);
}

}  // namespace

namespace {

// Sorted, because a directory iterator gives its entries in no fixed order. The folder must exist,
// or the iterator throws.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A frame appears under its own name only once every frame of the collection is saved and
// synced; a collection that ends without its frames leaves nothing aside.
TEST(HostFrames, FramesReachTheirNamesOnlyWhenTheCollectionCompletes) {
    Collection c;
    c.start(job({{}, {}}));
    std::optional<timeline::HostFrameRequest> r = timeline::nextHostFrameRequest(true);
    timeline::takeHostFrameReply(r->id, R"({"frame":0})");
    // After one of two replies the frame is on disk, but under a name that a reader of finished
    // frames would not pick up.
    EXPECT_EQ(folderNames(c.folder), std::vector<std::string>{"frame_000000.json.partial"});
    r = timeline::nextHostFrameRequest(true);
    timeline::takeHostFrameReply(r->id, R"({"frame":1})");
    // The last reply renames both files and submits the job within the same call; no further poll
    // is needed.
    EXPECT_EQ(folderNames(c.folder), (std::vector<std::string>{"frame_000000.json", "frame_000001.json"}));
    EXPECT_EQ(read(c.folder / "frame_000001.json"), R"({"frame":1})");
    EXPECT_EQ(c.submitted.size(), 1u);

    const struct {
        const char* name;
        std::function<void(Collection&)> end;  // run after the first of two frames is saved
        bool queued;
        const char* logged;  // the failure's log line, or nullptr
    } endings[] = {
        {"disconnect", [](Collection&) { timeline::nextHostFrameRequest(false); }, false, nullptr},
        {"reset", [](Collection&) { timeline::resetHostFrameRequests(); }, false, nullptr},
        // The last frame's name is taken by a folder: the rename fails and nothing is queued.
        {"unsettled",
         [](Collection& k) {
             // A file cannot be renamed over a folder, and the one inside keeps it from being
             // empty.
             fs::create_directories(k.folder / "frame_000001.json" / "in_the_way");
             const std::optional<timeline::HostFrameRequest> last = timeline::nextHostFrameRequest(true);
             timeline::takeHostFrameReply(last->id, "{}");
         },
         // Every frame came: the line names the last one.
         false, "HOST FRAME COLLECT failed frame=1"},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        test_support::LogCapture log;
        // Built while c is still alive: it clears the shared folder and takes over the hooks, so
        // the rest of the loop looks at k alone.
        Collection k;
        k.start(job({{}, {}}));
        const std::optional<timeline::HostFrameRequest> first = timeline::nextHostFrameRequest(true);
        timeline::takeHostFrameReply(first->id, "{}");
        ending.end(k);
        EXPECT_FALSE(timeline::hostFrameCollectionActive());
        EXPECT_EQ(k.submitted.empty(), !ending.queued);
        for (const std::string& name : folderNames(k.folder)) EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
        // A disconnect and a reset end the collection without a failure line; the failed rename
        // logs exactly one.
        EXPECT_EQ(log.count("HOST FRAME COLLECT failed"), ending.logged ? 1u : 0u);
        if (ending.logged) {
            EXPECT_EQ(log.last("HOST FRAME COLLECT failed"), ending.logged);
        }
    }
}
