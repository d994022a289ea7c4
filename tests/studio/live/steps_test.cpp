// The session's Live Link steps on a real renderer of the sample scene, the host's lines fed
// straight into the connection: what the host is answered, what the status line says, and
// that the studio goes on.
#include "studio/live/steps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "live/link/session.h"
#include "platform/wl/backend.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "studio/live/animation_messages.h"
#include "studio/live/host_render.h"
#include "studio/session/inputs.h"
#include "studio/session/shell.h"
#include "studio/viewport/switch_fade.h"
#include "support/add_bundle_writer.h"
#include "support/live_test_host.h"
#include "support/log_capture.h"
#include "studio/session/state.h"
#include "support/process_driver.h"
#include "ui/cameras/host_view_follow.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/queue/render_workspace.h"
#include "ui/timeline/animation_panel.h"
#include "ui/timeline/host_frames.h"

#include "studio/session/interior_scene.h"
#include "studio/session/recording_shell.h"

namespace fs = std::filesystem;

namespace {

// The shell's picture as a switch keeps it: 8 x 4 grey pixels, or a read-back that fails.
class TestPicture final : public FadeSource {
public:
    std::vector<std::uint8_t> readPixels(std::uint32_t& width, std::uint32_t& height) override {
        // Throws before width and height are touched. The text ends up in the log line that the
        // switch test expects.
        if (fails) throw std::runtime_error("read-back failed");
        width = 8;
        height = 4;
        return std::vector<std::uint8_t>(8 * 4 * 4, 128);
    }
    bool setCompositionOpacity(float) override { return false; }
    std::uint32_t samples() const override { return 1; }
    std::optional<CameraState> lastDrawnCamera() const override { return std::nullopt; }
    bool fails = false;
};

// The asset and the renderer are built once for the suite, while GoogleTest makes a new fixture
// object, and so a new connection, shell and loop state, for each test. Whatever a test leaves in
// the renderer is therefore seen by the tests after it and has to be taken back.
class LiveSteps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The backend is chosen before the renderer is constructed.
        wl::useHeadlessBackend();
        asset_ = new Asset(fs::canonical(kInteriorScene));
        renderer_ = new Renderer(0, *asset_, fs::path(HALCYTE_BIN).parent_path() / "kernels" / "ray.dxil", 32, 18);
        renderer_->prepareLiveBaseline(*asset_);
    }
    static void TearDownTestSuite() {
        // Reverse order of construction: the asset is still alive while the renderer's destructor
        // runs.
        delete renderer_;
        delete asset_;
    }
    void SetUp() override {
        // No socket peer is used here: the host's lines go in through receiveBytes and the answers
        // are read from outputText.
        link_ = listenLiveLink(false, "key", 0);
        send({{"protocol", "K4LiveLink"}, {"version", 3}, {"op", "hello"}, {"host", "blender"}});
        // Answers are one JSON object per line, so the first line is the answer to hello. It
        // carries the session id that request() puts into each later message.
        const nlohmann::json hello = nlohmann::json::parse(link_.outputText().substr(0, link_.outputText().find('\n')));
        session_ = hello.at("session").get<std::string>();
    }
    void send(const nlohmann::json& line) {
        // The newline ends the message; dump() without an indent writes none of its own.
        link_.receiveBytes(line.dump() + "\n");
        handleLiveLinkMessage(link_);
    }
    // members is taken by value, so the envelope is added to a copy and the const case tables stay
    // as they are.
    void request(int seq, const std::string& op, nlohmann::json members) {
        members["protocol"] = "K4LiveLink";
        members["version"] = 3;
        members["op"] = op;
        members["seq"] = seq;
        members["session"] = session_;
        members["scene_key"] = "key";
        send(members);
    }
    // The iteration's steps up to the frame, and the answer after it.
    void iterate() {
        // The sequence number is taken first because both steps share it through live_. Tests that
        // need another shell, or want to look between the steps, write these lines out instead.
        live_.seq = link_.frontRequestId();
        applyLiveRequests(link_, *renderer_, shell_, live_);
        answerLiveFrame(link_, *renderer_, live_);
    }
    // Takes the text between the last two newlines. For "a\nbc\n", end is 4 and begin is 1, which
    // gives substr(2, 2), "bc". With a single line begin is npos, and the unsigned end - npos - 1
    // wraps round to end, the whole line. If a request went unanswered this would return the
    // answer before it, which is why the tests also compare seq.
    nlohmann::json lastAnswer() const {
        const std::string& text = link_.outputText();
        const std::size_t end = text.rfind('\n');
        const std::size_t begin = text.rfind('\n', end - 1);
        return nlohmann::json::parse(text.substr(begin == std::string::npos ? 0 : begin + 1, end - begin - 1));
    }

    static Asset* asset_;
    static Renderer* renderer_;
    LiveLinkSession link_;
    std::string session_;
    RecordingShell shell_;
    // A seq of -1 means that no request is waiting for its answer.
    LiveLoopState live_;
    TestPicture picture_;
};

Asset* LiveSteps::asset_ = nullptr;
Renderer* LiveSteps::renderer_ = nullptr;

// Twelve numbers in three rows of four: no rotation and no translation. Only the index decides the
// outcome, as the tests use 0 for an instance that exists and 1000000 for one that does not.
nlohmann::json move(std::uint32_t instance) {
    return {{"instance", instance}, {"worldFromObject", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}}};
}

}  // namespace

// Each refusal reaches the host as its rejection and the status line; nothing ends the studio.
TEST_F(LiveSteps, RefusalsAreAnsweredAndShownAndTheStudioGoesOn) {
    // Two bundles of 200 new materials each: more than the scene's reserve of 256.
    add_bundle_writer::Bundle crowded = add_bundle_writer::oneTriangle();
    // The face uses the first of the bundle's own materials, which are numbered 65280 to 65479
    // below.
    crowded.faceLayer = 65280;
    const auto& header = renderer_->sceneBuild().layerHeaders[0];
    // Follows the loaded scene's first layer header, so that the bundle does not differ from the
    // scene in this respect. A header with fewer than two entries counts as 0.
    crowded.normalEncoding = header.size() >= 2 && header[1] == 1 ? 1 : 0;
    for (int i = 0; i < 200; ++i)
        crowded.layerLines.push_back(std::to_string(65280 + i) + "\t0\t0.5\t0.5\t0.5\t0.5\t1.5\tL" + std::to_string(i));
    // Both bundles travel in one update: 200 new materials alone would fit into 256, the 400 of
    // the pair do not.
    nlohmann::json bundles = nlohmann::json::array();
    for (const char* name : {"live-crowded-a", "live-crowded-b"}) {
        const fs::path folder = test_support::freshFolder(name);
        add_bundle_writer::writeBundle(folder, crowded);
        bundles.push_back({{"bundle", folder.string()}});
    }

    // errorStart is checked as a prefix only. The rest of the text is covered by the status line,
    // which has to repeat the whole error.
    struct Case {
        std::string name;
        std::string op;
        nlohmann::json members;
        std::string errorStart;
        bool hint;  // the text names Update Scene: the status adds where to find it
    };
    // Belongs to the status line alone: the expected status is the error sent to the host with
    // this text after it.
    const std::string kHint =
        " \u2014 click Update Scene in the 3ds Max / Blender toolbar (full re-export, for changes Live Link cannot "
        "sync live).";
    const std::vector<Case> cases = {
        {"a move of an instance the scene lacks", "frame", {{"transforms", {move(1000000)}}}, "", false},
        {"an addition the reserve cannot hold", "update", {{"add", bundles}},
         "Added objects use more new materials", true},
        {"a light the scene lacks", "update", {{"lights", {{{"id", 100000}, {"enabled", false}}}}}, "", false},
    };
    int seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request(++seq, c.op, c.members);
        iterate();
        const nlohmann::json answer = lastAnswer();
        EXPECT_EQ(answer["seq"], seq);
        EXPECT_EQ(answer["status"], "rejected");
        const std::string error = answer["error"].get<std::string>();
        EXPECT_TRUE(error.starts_with(c.errorStart)) << error;
        EXPECT_EQ(shell_.statusMessage(), "Live Link: " + error + (c.hint ? kHint : ""));
        // The refused request must be gone from the loop state and from the queue. Left at the
        // front, it would be taken again by the next iteration.
        EXPECT_EQ(live_.seq, -1);
        EXPECT_TRUE(link_.requests().empty());
    }
    // A host frame the renderer refuses: the animation's own refusal and status.
    request(++seq, "animation", {{"frameState", {{"frame", 3}, {"id", 9}, {"transforms", {move(1000000)}}}}});
    iterate();
    const nlohmann::json refused = lastAnswer();
    EXPECT_EQ(refused["status"], "rejected");
    const std::string error = refused["error"].get<std::string>();
    // An ASSERT, because the substr below relies on the prefix being there.
    ASSERT_TRUE(error.starts_with("Host animation refused: ")) << error;
    // The prefix "Host animation refused: " is 24 characters long, so what remains is the bare
    // reason. The status line puts its own lower-case wording in front of it.
    EXPECT_EQ(shell_.statusMessage(), "Live Link: host animation refused: " + error.substr(24));
    // The next move is applied and answered as usual.
    request(++seq, "frame", {{"transforms", {move(0)}}});
    iterate();
    // Compares the whole object, so a leftover error member would fail too. The connection and the
    // renderer are the ones that went through the refusals above.
    EXPECT_EQ(lastAnswer(), (nlohmann::json{{"version", 3}, {"seq", seq}, {"status", "rendered"}}));
}

// A host switch to a scene that cannot be read: refused to the host, the scene kept.
TEST_F(LiveSteps, AFailedHostSwitchKeepsTheSceneAndTheConnection) {
    request(1, "switch", {{"project", "/nonexistent/halcyte/scene.pgr"}});
    SessionInputs in;
    std::optional<StudioProject> result;
    // The switch step sends its refusal itself, so iterate() is not used.
    live_.seq = link_.frontRequestId();
    StudioProject current;
    current.scenePath = kInteriorScene;
    // A false return goes with an empty result and no prefetched scene: nothing is left behind
    // that would let a caller carry on with the switch.
    EXPECT_FALSE(switchSceneForHost(link_, in, shell_, current, *renderer_, picture_, live_, result));
    EXPECT_FALSE(result);
    EXPECT_FALSE(in.prefetchedScene);
    EXPECT_EQ(shell_.statusMessage(), "Live Link: scene switch failed, current scene kept.");
    const nlohmann::json answer = lastAnswer();
    EXPECT_EQ(answer["status"], "rejected");
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Scene switch failed: ")) << answer;
    EXPECT_EQ(live_.seq, -1);
}

// A connection reset between the take and the frame leaves nothing to answer: logged, not thrown.
TEST_F(LiveSteps, AnAnswerAfterAConnectionResetIsLoggedNotThrown) {
    test_support::LogCapture log;
    request(1, "frame", {{"transforms", {move(0)}}});
    live_.seq = link_.frontRequestId();
    // The move is applied at this point but not answered, and live_.seq still holds 1.
    applyLiveRequests(link_, *renderer_, shell_, live_);
    // Drops the connection's state while live_ keeps its number, which is how the log line can
    // still name seq=1.
    link_.reset();
    EXPECT_NO_THROW(answerLiveFrame(link_, *renderer_, live_));
    EXPECT_EQ(log.last("LIVE FRAME not answered"), "LIVE FRAME not answered seq=1 reason=connection-reset");
    // An answer that could not be given is not counted.
    EXPECT_EQ(live_.framesAnswered, 0u);
}

// The host's render orders are logged; while the studio renders they are refused with the
// status text, otherwise they wait for the render settings panel that sets them up.
TEST(HostRender, OrdersAreLoggedAndRefusedWhileTheStudioRenders) {
    RecordingShell shell;
    HostRenderRequest order;
    order.width = 1280;
    order.height = 720;
    order.samples = 64;
    order.file = "/tmp/host render.png";
    // Any pose, even a default one, is logged as view=1; the order without a pose further down
    // gives view=0.
    order.camera = LiveCameraPose{};
    {
        test_support::LogCapture log;
        // The run state is shared by the whole process. The flag is cleared before the assertions,
        // because a failing ASSERT returns from the test and would leave it set for the tests that
        // follow.
        render_queue::renderRunState().highQualityActive = true;
        handleHostRenderRequest(order, shell);
        render_queue::renderRunState().highQualityActive = false;
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.lines()[0], "HOST RENDER request 1280x720 samples=64 view=1 file=/tmp/host render.png");
        EXPECT_EQ(log.lines()[1], "HOST RENDER refused busy");
        EXPECT_EQ(shell.statusMessage(), "A render is running in Halcyte: cancel it or wait for it, then press Render again.");
    }
    // Forgets the busy message, so that the empty status at the end speaks for the second order
    // only.
    shell.statuses.clear();
    order.camera.reset();
    order.file.clear();
    test_support::LogCapture log;
    handleHostRenderRequest(order, shell);
    // With no render running, the order gets past the busy check and stops at the missing panel.
    // That is logged, but the user is shown nothing.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"HOST RENDER request 1280x720 samples=64 view=0 file=",
                                                     "HOST RENDER refused no-panel"}));
    EXPECT_TRUE(shell.statusMessage().empty());
}

// A render of the host's view takes it as a host view: it moves the studio's camera while the
// studio follows the host, and leaves it alone once the user has chosen another card.
TEST(HostRender, TheHostsViewIsAppliedWhileTheStudioFollowsIt) {
    RecordingShell shell;
    std::vector<CameraBookmark> cards(1);
    cards[0].name = "Side";
    CameraState view;
    float fieldOfView = 45.0f;
    // The binding holds plain pointers to the locals above, so it has to be undone before they go
    // out of scope.
    cameras::SavedCamerasBinding binding;
    binding.cameras = &cards;
    binding.view = &view;
    binding.fieldOfView = &fieldOfView;
    cameras::bindSavedCameras(binding);
    // Starts with the studio following the host, which is what lets the first order move the
    // camera.
    cameras::resetHostViewFollow(true, false);
    HostRenderRequest order;
    order.width = 640;
    order.height = 360;
    order.camera = LiveCameraPose{};
    // Both values differ from the starting ones, so an order that was not applied would show.
    // 0.75, 30 and 1.5 are exact as floats, which makes plain equality checks possible.
    order.camera->azimuth = 0.75f;
    order.camera->fieldOfView = 30.0f;
    {
        test_support::LogCapture log;
        handleHostRenderRequest(order, shell);
        EXPECT_EQ(log.count("HOST RENDER view applied"), 1u);
        EXPECT_EQ(view.azimuth, 0.75f);
        EXPECT_EQ(fieldOfView, 30.0f);
    }
    // Choosing a card ends the following. The next order brings a new azimuth, so a view still at
    // 0.75 shows that the camera was left alone.
    cameras::noteCameraActivatedForHostView(0);
    order.camera->azimuth = 1.5f;
    {
        test_support::LogCapture log;
        handleHostRenderRequest(order, shell);
        EXPECT_EQ(log.count("HOST RENDER view applied"), 0u);
        EXPECT_EQ(view.azimuth, 0.75f);
        EXPECT_EQ(cameras::hostViewFollow().storedCamera.azimuth, 1.5f) << "the latest host view is kept for later";
    }
    // The follow state and the binding outlive this test. An empty binding drops the pointers to
    // its locals.
    cameras::resetHostViewFollow(false, false);
    cameras::bindSavedCameras({});
}

// A host switch keeps the shell's picture until the next scene shows; a picture that cannot be
// read is logged, and the switch goes on without it.
TEST_F(LiveSteps, AHostSwitchKeepsThePictureOrGoesOnWithoutIt) {
    // kept is expected of the stored frame and of in.sceneSwitch. The return value, the result and
    // the prefetched scene have to be the same in both cases.
    struct Case {
        const char* name;
        bool readFails;
        const char* line;
        bool kept;
    };
    const Case cases[] = {
        {"the picture is kept", false, "LIVE SWITCH KEEP SHELL frame=8x4", true},
        {"reading it fails", true, "LIVE SWITCH KEEP SHELL failed: read-back failed", false},
    };
    int seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log;
        // The kept frame is shared state: without this, the picture of the first case would still
        // be there when the second expects none.
        switch_fade::releaseKeptFrame();
        picture_.fails = c.readFails;
        // The target is the scene that is already open. It is still handled as a full switch and
        // prefetched again.
        request(++seq, "switch", {{"project", fs::canonical(kInteriorScene).string()}});
        SessionInputs in;
        std::optional<StudioProject> result;
        // The first case leaves switchKeptPicture set, and a stale true would hide a second switch
        // that fails to set it.
        live_ = LiveLoopState{};
        live_.seq = link_.frontRequestId();
        StudioProject current;
        current.scenePath = kInteriorScene;
        EXPECT_TRUE(switchSceneForHost(link_, in, shell_, current, *renderer_, picture_, live_, result));
        // The lines below dereference result, so the test has to stop here if it is empty.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->scenePath, fs::canonical(kInteriorScene));
        EXPECT_TRUE(in.prefetchedScene) << "the switch goes on";
        EXPECT_EQ(log.count(c.line), 1u);
        EXPECT_EQ(switch_fade::keptFrame().shown, c.kept);
        EXPECT_EQ(in.sceneSwitch, c.kept);
        // Set in both cases, even when no picture could be read; whether there is one is told by
        // keptFrame and sceneSwitch.
        EXPECT_TRUE(live_.switchKeptPicture) << "the session's end leaves the picture alone";
        EXPECT_EQ(lastAnswer()["seq"], seq);
    }
    // Gives back a frame that a later test could otherwise find.
    switch_fade::releaseKeptFrame();
}

// The host's environment values, cameras and clippers: a refusal of any of them in the check
// step changes nothing of the update; an accepted update sets the live settings (the studio's
// exposure kept), adds the host's card and merges the host's clipper into the renderer's list.
TEST_F(LiveSteps, TheHostsEnvironmentCamerasAndClippersJoinTheStudiosOwn) {
    // Keeps the settings that the lighting change was announced with. An empty shown proves that a
    // refused update announced nothing.
    struct StatusAndLighting final : RecordingShell {
        void showLiveLightingChange(const LightingSettings&, const LightingSettings& after) override { shown = after; }
        std::optional<LightingSettings> shown;
    };
    StatusAndLighting shell;
    const nlohmann::json camera = {{"name", "Host A"},
                                   {"source", "max:cam-a"},
                                   {"view", {{"azimuth", 0.5}, {"elevation", 0.2}, {"distance", 10}, {"focus", {0, 0, 1}}}},
                                   {"fieldOfView", 50}};
    const nlohmann::json clipper = {{"name", "Cut"}, {"origin", {0, 0, 1}}, {"normal", {0, 0, -1}}};
    const nlohmann::json material = {{"layer", 1}, {"roughness", 0.25}};
    struct Case {
        const char* name;
        nlohmann::json members;
        const char* errorStart;  // empty: applied
    };
    // A copy with its own source, so the skip line in the log can be told from the camera that is
    // accepted.
    nlohmann::json unreadable = camera;
    unreadable["name"] = "";
    unreadable["source"] = "max:cam-b";
    // The first case carries the same camera and clipper that the second gets accepted, so only
    // the sun at -30 can be what refuses the update. The refused case has to run first: the
    // accepted one leaves a card and a clipper behind, and the checks for empty lists would then
    // fail.
    const Case cases[] = {
        {"a sun below the horizon",
         {{"materials", {material}}, {"environment", {{"sunElevation", -30}}}, {"cameras", {camera}}, {"clippers", {clipper}}},
         "Project contains an invalid numeric value"},
        {"all three, one camera unreadable",
         {{"environment", {{"sunIntensity", 2.5}, {"exposure", 3}}}, {"cameras", {unreadable, camera}}, {"clippers", {clipper}}},
         ""},
    };
    // A reference to the session's own settings, not a copy. Assigning fresh defaults keeps the
    // address, so the field of view pointer bound below stays valid.
    LightingSettings& live = session_state::liveLightingSettings();
    live = LightingSettings{};
    const LightingSettings before = live;
    std::vector<CameraBookmark> cards;
    cameras::SavedCamerasBinding binding;
    binding.cameras = &cards;
    binding.view = &session_state::liveCamera();
    binding.fieldOfView = &live[lighting::word::fieldOfView];
    cameras::bindSavedCameras(binding);
    int seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log;
        request(++seq, "update", c.members);
        live_.seq = link_.frontRequestId();
        // Written out instead of calling iterate(), which would pass the fixture's shell_ and miss
        // the recorded lighting.
        applyLiveRequests(link_, *renderer_, shell, live_);
        answerLiveFrame(link_, *renderer_, live_);
        const nlohmann::json answer = lastAnswer();
        if (*c.errorStart) {
            ASSERT_EQ(answer["status"], "rejected") << answer;
            EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.errorStart)) << answer;
            // Compares all the settings at once, so a single value applied ahead of the refusal
            // would show.
            EXPECT_TRUE(std::memcmp(&live, &before, sizeof live) == 0);
            EXPECT_TRUE(renderer_->clipperList().empty());
            EXPECT_TRUE(cards.empty());
            EXPECT_FALSE(shell.shown);
            continue;
        }
        EXPECT_EQ(answer["status"], "rendered") << answer;
        EXPECT_EQ(live[lighting::word::sunIntensity], 2.5f);
        // The message asks for an exposure of 3. That value is left out while the sun intensity
        // beside it is applied, and the log names the key that was kept back.
        EXPECT_EQ(live[lighting::word::exposure], before[lighting::word::exposure]) << "the studio keeps its exposure";
        ASSERT_TRUE(shell.shown);
        EXPECT_EQ((*shell.shown)[lighting::word::sunIntensity], 2.5f);
        EXPECT_EQ(log.count("LIVE HOST POST kept in Halcyte keys=exposure"), 1u);
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_EQ(cards[0].source, "max:cam-a");
        EXPECT_EQ(cards[0].fieldOfView, 50.0f);
        // Two cameras were sent and one counts. An unreadable camera is skipped on its own, unlike
        // the sun value above, which refuses the whole update.
        EXPECT_EQ(shell.statusMessage(), "Live Link: 1 host camera(s) updated");
        EXPECT_EQ(log.last("LIVE CAMERA skipped"), "LIVE CAMERA skipped source=max:cam-b why=Invalid camera name");
        ASSERT_EQ(renderer_->clipperList().size(), 1u);
        EXPECT_EQ(renderer_->clipperList()[0].name, "Cut");
        EXPECT_TRUE(log.count("CLIPPER slot=0 "));
        EXPECT_TRUE(log.last("LIVE APPLY").starts_with("LIVE APPLY seq=" + std::to_string(seq) +
                                                       " materials=0 assign=0 lights=0 visibility=0 environment=1 "
                                                       "environment_map=0 cameras=1 transforms=0 "))
            << log.last("LIVE APPLY");
    }
    // cards is a local, so the binding must not outlive it. The clipper list belongs to the
    // suite's shared renderer and the settings to the session, so both are put back as well.
    cameras::bindSavedCameras({});
    renderer_->setClipperList({}, false);
    live = LightingSettings{};
}

// A host frame answer during a render collection goes to its file as the host's frame state,
// is logged with the frame and size its head gives, and is answered at once; the job then
// goes on.
TEST_F(LiveSteps, AHostFrameAnswerIsSavedForTheRenderCollection) {
    test_support::LogCapture log;
    const fs::path folder = fs::path(test_support::freshFolder("live-host-frames")) / "shot_hostframes";
    // The timeline state is global to the process and is set back to defaults at the end of the
    // test.
    timeline::animationPanelState().timeline.host.fps = 24;
    timeline::animationPanelState().timeline.host.end = 10;
    timeline::animationPanelState().timeline.host.onDemand = true;
    std::vector<nlohmann::json> queued;
    timeline::nextHostFrameRequest(true);
    // True means that the job is held back: the callback receives it only once the frames it needs
    // have been saved.
    ASSERT_TRUE(timeline::collectHostFramesBeforeQueueing({{"frames", {{{"time", 0.0}}}}}, folder,
                                                          [&](nlohmann::json job) { queued.push_back(std::move(job)); }));
    // The answer has to carry the id of this request, which is why it is read here and not
    // assumed.
    const std::optional<timeline::HostFrameRequest> asked = timeline::nextHostFrameRequest(true);
    ASSERT_TRUE(asked);
    // The accented letter is one character but two bytes in UTF-8, so the logged size and the
    // saved file have to agree in bytes.
    const nlohmann::json state = {{"frame", 0.0}, {"id", asked->id}, {"positions", "AAAA\u00e9"}};
    request(1, "animation", {{"frameState", state}});
    // Nothing changed on screen: the answer goes out without waiting for a frame.
    live_.seq = link_.frontRequestId();
    applyLiveRequests(link_, *renderer_, shell_, live_);
    // Already -1 after the apply step: answerLiveFrame is not called in this test at all.
    EXPECT_EQ(live_.seq, -1);
    EXPECT_EQ(lastAnswer(), (nlohmann::json{{"version", 3}, {"seq", 1}, {"status", "rendered"}}));
    // nlohmann::json keeps object keys sorted, so dumping the same state again gives the same text
    // that travelled inside the request.
    const std::string text = state.dump();
    EXPECT_EQ(log.last("HOST FRAME COLLECTED"),
              "HOST FRAME COLLECTED id=" + std::to_string(asked->id) + " frame=0 bytes=" + std::to_string(text.size()));
    std::ifstream saved(folder / "frame_000000.json", std::ios::binary);
    // Time 0.0 is frame 0, hence the file name. The contents have to match byte for byte.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), text);
    // The job needed just this one frame, so saving it releases the job.
    EXPECT_EQ(queued.size(), 1u);
    timeline::resetHostFrameRequests();
    timeline::animationPanelState().timeline.host = HostAnimation{};
}

// With a linked host the collection's next request goes out with the answer of the frame just
// saved, not a loop pass later (a pass that may draw a frame first).
TEST_F(LiveSteps, TheNextHostFrameRequestGoesOutWithTheAnswerOfTheSavedFrame) {
    // A link of its own that really listens, with port 0 letting the system pick a free one. The
    // fixture's link_ is not used here.
    LiveLinkSession link = listenLiveLink(true, "key", 0);
    test_support::TestHost host(link.port());
    // The listed feature is what makes hostWantsFrameRequests() true, and no frame would be asked
    // for without it.
    host.send(R"({"protocol":"K4LiveLink","op":"hello","version":3,"host":"blender","features":["frame_requests"]})" "\n");
    // The bytes cross a real socket, so they may need several polls. The limit of 10000 passes
    // with 1 ms sleeps makes a lost message fail the ASSERT after some ten seconds instead of
    // hanging.
    for (int i = 0; i < 10000 && !link.hostWantsFrameRequests(); ++i) {
        link.poll();
        if (!link.hostWantsFrameRequests()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(link.hostWantsFrameRequests());
    // With -1 there is no request to answer; the call lets the waiting hello answer leave. Reading
    // it now keeps it out of the later reads.
    link.answerRenderedFrame(-1);
    ASSERT_NE(host.read().find("\"op\":\"hello\""), std::string::npos);

    const fs::path folder = fs::path(test_support::freshFolder("live-host-frames-next")) / "shot_hostframes";
    timeline::animationPanelState().timeline.host.fps = 24;
    timeline::animationPanelState().timeline.host.end = 10;
    timeline::animationPanelState().timeline.host.onDemand = true;
    std::vector<nlohmann::json> queued;
    timeline::nextHostFrameRequest(true);
    // At 24 fps the times 0 and 1/24 are frames 0 and 1, so one frame is still missing after the
    // first has been saved.
    ASSERT_TRUE(timeline::collectHostFramesBeforeQueueing({{"frames", {{{"time", 0.0}}, {{"time", 1.0 / 24.0}}}}}, folder,
                                                          [&](nlohmann::json job) { queued.push_back(std::move(job)); }));
    askHostFrames(link);
    link.answerRenderedFrame(-1);
    const nlohmann::json first = nlohmann::json::parse(host.read());
    ASSERT_EQ(first.value("op", ""), "frame_request");
    const std::uint64_t id = first.at("id").get<std::uint64_t>();
    // Echoes the id of the request, so that the state counts as the frame the collection asked
    // for.
    host.send(nlohmann::json{{"protocol", "K4LiveLink"}, {"version", 3}, {"op", "animation"}, {"seq", 1},
                             {"session", link.sessionId()}, {"scene_key", "key"},
                             {"frameState", {{"frame", 0.0}, {"id", id}}}}
                  .dump() +
              "\n");
    for (int i = 0; i < 10000 && link.frontRequestId() < 0; ++i) {
        link.poll();
        if (link.frontRequestId() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    LiveLoopState live;
    live.seq = link.frontRequestId();
    ASSERT_EQ(live.seq, 1);
    // The saved frame and the next request are logged once the answer and the request left.
    test_support::LogCapture log;
    std::vector<std::string> loggedAfterSending;
    // A line is recorded only if the request queue and the output buffer are both empty when it is
    // logged. One logged before the sending would be missing from the list compared below. The cut
    // at " id=" leaves just the kind of event.
    log.setHook([&](const std::string& line) {
        if (line.starts_with("HOST FRAME ") && link.frontRequestId() < 0 && link.outputText().empty())
            loggedAfterSending.push_back(line.substr(0, line.find(" id=")));
    });
    applyLiveRequests(link, *renderer_, shell_, live);
    // The hook refers to locals of this test and must not see lines logged after the step under
    // test.
    log.setHook(nullptr);
    EXPECT_EQ(live.seq, -1);
    EXPECT_EQ(loggedAfterSending, (std::vector<std::string>{"HOST FRAME COLLECTED", "HOST FRAME REQUEST"}));
    // Both lines are on their way without another step: the next request, then the answer.
    const std::string sent = host.read(2);
    const std::size_t cut = sent.find('\n');
    ASSERT_NE(cut, std::string::npos) << sent;
    const nlohmann::json next = nlohmann::json::parse(sent.substr(0, cut), nullptr, false);
    EXPECT_EQ(next.value("op", ""), "frame_request") << sent;
    // The second request of the collection takes the number right after the first.
    EXPECT_EQ(next.value("id", std::uint64_t{0}), id + 1) << sent;
    EXPECT_EQ(next.value("full", false), true) << sent;
    EXPECT_EQ(nlohmann::json::parse(sent.substr(cut + 1), nullptr, false),
              (nlohmann::json{{"version", 3}, {"seq", 1}, {"status", "rendered"}}))
        << sent;
    // Frame 1 has not arrived yet, so the job is still held back.
    EXPECT_TRUE(queued.empty());
    // Drops the unfinished collection, which would otherwise go on asking for its second frame in
    // later tests.
    timeline::resetHostFrameRequests();
    timeline::animationPanelState().timeline.host = HostAnimation{};
}
