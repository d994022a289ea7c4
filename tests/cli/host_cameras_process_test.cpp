// The host's cameras and view in a real studio on a private X server, with a host as 3ds Max
// (tests/peers/live_host.py "cameras"): the host view followed into the "[Home] Original
// Camera" card, its state line's eye checked against NumPy, following stopped by an xdotool
// drag and resumed by selecting the home card; the host's cameras in the lister; a host sun
// elevation hiding a camera's own environment; a card sent to the host from the lister's menu,
// linked by the host's answer; and a host switch merging the next project's cards.
#include "studio_session.h"
#include "platform/wl/dc.h"
#include "storage/document_files.h"
#include "support/live_process.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"
#include "support/visible_windows.h"

#include <fstream>
#include <sstream>

namespace {

using namespace studio_test;

struct HostCameraSession : StudioSession {
    int left = 0, top = 0, width = 0, height = 0;
    std::size_t mark = 0;

    std::string expectLine(const std::string& text) {
        if (!waitForLog(text, 60s, mark)) {
            ADD_FAILURE() << "no \"" << text << "\" after byte " << mark << ":\n" << logText().substr(mark);
            return {};
        }
        const std::string now = logText();
        const std::size_t at = now.find(text, mark), end = now.find('\n', at);
        mark = end == std::string::npos ? now.size() : end + 1;
        return now.substr(at, end - at);
    }
    std::size_t count(const std::string& text) const {
        const std::string now = logText();
        std::size_t n = 0;
        for (std::size_t at = now.find(text); at != std::string::npos; at = now.find(text, at + 1)) ++n;
        return n;
    }
    void xdo(const std::vector<std::string>& args) { x.run("xdotool", args); }
    bool findWindow() {
        const std::string id = window("Halcyte");
        if (id.empty()) return false;
        std::string out;
        x.run("xdotool", {"getwindowgeometry", "--shell", id}, &out);
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("X=")) left = std::stoi(line.substr(2));
            if (line.starts_with("Y=")) top = std::stoi(line.substr(2));
            if (line.starts_with("WIDTH=")) width = std::stoi(line.substr(6));
            if (line.starts_with("HEIGHT=")) height = std::stoi(line.substr(7));
        }
        return width > 0;
    }
};

// Sends one command to the host and waits for its answer's JSON text.
std::string hostStep(test_support::LiveProcess& host, const std::string& command) {
    EXPECT_TRUE(host.writeInput(command + "\n"));
    const std::string word = command.substr(0, command.find(' '));
    const std::optional<std::string> line = host.waitForLine("DONE " + word, std::chrono::seconds(90));
    EXPECT_TRUE(line) << command;
    return line ? line->substr(6 + word.size()) : std::string();
}

}  // namespace

TEST(HostCamerasProcess, TheHostViewIsFollowedAndCardsGoBothWays) {
    HostCameraSession s;
    ASSERT_TRUE(s.x.running());
    StudioProject record;
    CameraBookmark side = camera("Side");
    side.camera.azimuth = 1.0f;
    side.fieldOfView = 40.0f;
    CameraBookmark look = camera("A");
    look.viewOverrides.environment = ViewLook{};
    record.cameras = {side, look};
    record.sunLocation.geolocation = true;
    record.environmentSource = "host";
    const cli_test::ProjectFixture project = cli_test::writeProject("host-cameras", record);
    std::ofstream(project.scene.parent_path() / "host-environment.json")
        << R"({"format":"HalcyteHostEnvironment","version":1,"host":"3dsmax","sun":true,"sky":true})";
    const std::uint16_t port = test_support::freeLoopbackPort();
    const json launched = s.result(
        {"studio", "launch", project.project.string(), "--live-port", std::to_string(port), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_TRUE(s.waitForLog("FIRST FRAME scene=", 120s)) << s.logText();
    ASSERT_TRUE(s.findWindow());

    test_support::LiveProcess host(peers::resolve("python3"),
                                   {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port),
                                    "cameras"},
                                   test_support::ProcessOptions{});
    // A host sun elevation places the sun by hand: place and time no longer move it, and undo
    // leaves the host's value.
    auto sunFollowsPlace = [&](const std::string& name) {
        const fs::path file = project.folder / (name + ".halcyte");
        s.result({"studio", "save", file.string()});
        return storage::readDocumentSettings(file, std::nullopt, project.folder / ("extract-" + name))
            .project.sunLocation.geolocation;
    };
    EXPECT_TRUE(sunFollowsPlace("before"));
    // Camera A, the last card, opens with its own environment on screen; the host's environment
    // takes its place.
    ASSERT_TRUE(s.waitForLog("VIEW ENVIRONMENT ENTER source=own camera=A "));
    hostStep(host, "sun");
    s.expectLine("VIEW ENVIRONMENT HOST camera=A hidden (host delta)");
    s.expectLine("LIVE APPLY");
    EXPECT_FALSE(sunFollowsPlace("after"));
    s.raw("window.post", "{\"command\":4912}");
    EXPECT_NE(s.expectLine("ENVIRONMENT STATE ").find(" sunElevation=33 "), std::string::npos);
    const std::string main = s.window("Halcyte");
    s.xdo({"key", "--window", main, "ctrl+z"});
    s.raw("window.post", "{\"command\":4912}");
    EXPECT_NE(s.expectLine("ENVIRONMENT STATE ").find(" sunElevation=33 "), std::string::npos);

    // The first views add the home card once and log the follow once.
    hostStep(host, "view");
    hostStep(host, "view");
    s.expectLine("HOST VIEW following source=max:viewport fov=50 explicit=0 clip=0.25,900");
    EXPECT_EQ(s.count("HOST VIEW following source="), 1u);
    EXPECT_EQ(s.count("HOST VIEW original camera card added index=2"), 1u);
    EXPECT_EQ(s.raw("window.post", "{\"command\":4911}"), "{\"ok\":true,\"result\":{\"posted\":true}}\n");
    const std::string state = s.expectLine("HOST VIEW STATE following=1 has_view=1 received=2 applied=2 ");
    const std::size_t eyeAt = state.find(" eye="), eyeEnd = state.find(' ', eyeAt + 1);
    ASSERT_NE(eyeAt, std::string::npos) << state;
    EXPECT_EQ(peers::python("import sys, numpy\n"
                            "a, e, d = 0.5, 0.2, 10.0\n"
                            "want = numpy.array([numpy.sin(a) * numpy.cos(e) * d, -numpy.cos(a) * numpy.cos(e) * d,"
                            " 1 + numpy.sin(e) * d])\n"
                            "got = numpy.array([float(v) for v in sys.argv[1].split(',')])\n"
                            "print(bool(numpy.allclose(got, want, atol=1e-4)))\n",
                            {state.substr(eyeAt + 5, eyeEnd - eyeAt - 5)}),
              "True\n")
        << state;
    EXPECT_NE(state.find(" fov=50 clip=0.25,900 source=max:viewport home=2 selected=2"), std::string::npos) << state;
    // Kept for a look: the followed home card, its field of view in the camera options.
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "host-cameras-followed.png").string()});

    // A drag in the viewport stops following; a later view leaves the camera alone.
    const std::string cx = std::to_string(s.left + s.width / 2), cy = std::to_string(s.top + s.height / 2 - 60);
    // A drag the window missed (it was still taking focus) is made again.
    const std::string stopped = "HOST VIEW follow stopped (navigation) received=2 applied=2";
    for (int attempt = 0; attempt < 5 && !s.waitForLog(stopped, 2s, s.mark); ++attempt) {
        s.xdo({"mousemove", cx, cy});
        s.xdo({"mousedown", "1"});
        for (int step = 1; step <= 8; ++step) {
            std::this_thread::sleep_for(50ms);
            s.xdo({"mousemove", std::to_string(s.left + s.width / 2 + 15 * step), cy});
        }
        s.xdo({"mouseup", "1"});
    }
    s.expectLine(stopped);
    hostStep(host, "view");
    s.raw("window.post", "{\"command\":4911}");
    s.expectLine("HOST VIEW STATE following=0 has_view=1 received=3 applied=2 stops=1 resumes=0");

    // Selecting the home card resumes following, naming the host.
    s.result({"studio", "camera", "select", "[Home] Original Camera"});
    s.expectLine("HOST VIEW follow resumed source=max:viewport");
    s.expectLine("STATUS MESSAGE text=Original camera: following the 3ds Max view.");

    // The host's cameras join the cards.
    hostStep(host, "cameras");
    s.expectLine("LIVE CAMERA source=max:cam-b fov=62");
    const json cards = s.result({"studio", "camera", "list"});
    EXPECT_NE(cards.dump().find("\"Host B\""), std::string::npos) << cards.dump();
    // The lister's search narrows it to the host's cards (kept for a look), then shows all again.
    s.xdo({"mousemove", std::to_string(s.left + 92), std::to_string(s.top + 571), "click", "1"});
    s.xdo({"type", "--delay", "80", "Host"});
    EXPECT_TRUE(s.waitForLog("rows=Host A@0|Host B@", 10s, s.mark)) << s.logText().substr(s.mark);
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "host-cameras-lister.png").string()});
    s.xdo({"key", "--delay", "80", "BackSpace", "BackSpace", "BackSpace", "BackSpace"});
    EXPECT_TRUE(s.waitForLog("rows=[Home] Original Camera@0|Side@134|A@268|Host A@402|Host B@536", 10s, s.mark)) << s.logText().substr(s.mark);

    // Once the host polls the outbox, the lister's menu sends Side (its second row).
    EXPECT_EQ(hostStep(host, "poll"), "[]");
    std::this_thread::sleep_for(1500ms);  // the status bar takes the link up on its own beat
    s.xdo({"mousemove", std::to_string(s.left + 100), std::to_string(s.top + 495 + 98 + 134 + 30)});
    EXPECT_TRUE(test_support::keysIntoMenu(s.x, [&] { s.xdo({"click", "3"}); }, {"Down", "Down", "Down", "Down", "Down", "Return"}))
        << "the card's menu";
    s.expectLine("STATUS MESSAGE text=Sending camera Side to 3ds Max (new camera)...");
    const std::string sent = s.expectLine("CAMERA SEND id=");
    // The loop hands the message over on its next step: the host polls until it comes.
    json items = json::parse(hostStep(host, "poll"));
    for (int i = 0; i < 100 && items.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        items = json::parse(hostStep(host, "poll"));
    }
    ASSERT_EQ(items.size(), 1u) << items.dump();
    const json& item = items[0];
    EXPECT_GE(item["id"].get<std::uint64_t>(), 4000000000000ULL);
    EXPECT_EQ(item["name"], "Side");
    EXPECT_EQ(item["filmWidth"], 36);
    EXPECT_EQ(peers::python("import sys, json, numpy\n"
                            "m = json.loads(sys.argv[1])\n"
                            "a, e, d, f = 1.0, 0.4466363, 11.59, numpy.array([-23.2073, 7.60983, 81.743])\n"
                            "eye = f + d * numpy.array([numpy.sin(a) * numpy.cos(e), -numpy.cos(a) * numpy.cos(e),"
                            " numpy.sin(e)])\n"
                            "fwd = (f - eye) / numpy.linalg.norm(f - eye)\n"
                            "ok = numpy.allclose(m['view']['eye'], eye, atol=1e-4) and "
                            "numpy.allclose(m['view']['forward'], fwd, atol=1e-6)\n"
                            "print(bool(ok))\n",
                            {item.dump()}),
              "True\n")
        << item.dump();
    // The host applies it as an existing camera: the card takes its source.
    const std::string id = std::to_string(item["id"].get<std::uint64_t>());
    hostStep(host, "result [{\"id\":" + id + ",\"status\":\"applied\",\"source\":\"max:cam-b\",\"message\":\"Side made\"}]");
    s.expectLine("CAMERA SEND RESULT id=" + id + " status=applied source=max:cam-b message=Side made");
    s.expectLine("STATUS MESSAGE text=3ds Max: Side made");
    const std::string list = s.result({"studio", "camera", "list"}).dump();
    EXPECT_EQ(list.find("\"Host B\""), std::string::npos) << list;

    // A host switch to another project keeps the studio's cards and merges the project's own.
    StudioProject other;
    other.cameras = {camera("Far", "max:far")};
    const cli_test::ProjectFixture next = cli_test::writeProject("host-cameras-next", other);
    hostStep(host, "switch " + next.project.string());
    s.expectLine("LIVE SWITCH seq=");
    s.expectLine("FIRST FRAME scene=");
    const std::string merged = s.result({"studio", "camera", "list"}).dump();
    EXPECT_NE(merged.find("\"Far\""), std::string::npos) << merged;
    EXPECT_NE(merged.find("\"A\""), std::string::npos) << merged;
    host.closeInput();
    EXPECT_EQ(host.finish(), 0);
    if (::testing::Test::HasFailure()) {
        std::istringstream in(s.logText());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("CAMERA") || line.starts_with("VIEW") || line.starts_with("HOST") ||
                line.starts_with("ENVIRONMENT") || line.starts_with("LIVE"))
                std::cout << line.substr(0, 300) << "\n";
    }
    ::kill(s.pid, SIGTERM);
}

// Polls the host's outbox until the studio's loop has handed something over.
json pollUntilItems(test_support::LiveProcess& host) {
    json items = json::parse(hostStep(host, "poll"));
    for (int i = 0; i < 100 && items.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        items = json::parse(hostStep(host, "poll"));
    }
    return items;
}

// Sends seen by the host: a card's lens, depth of field and output size, the "(updates …)" of
// a linked card, a refusal that changes no card, and a timeline shot's recorded flight.
TEST(HostCamerasProcess, SendsCarryTheCardsOptionsAndTheHostsAnswersShow) {
    HostCameraSession s;
    ASSERT_TRUE(s.x.running());
    StudioProject record;
    CameraBookmark lens = camera("Lens");
    lens.hasLens = true;
    lens.lens.lensShiftX = 0.25f;
    lens.lens.clipNear = 0.5f;
    lens.hasDepthOfField = true;
    lens.depthOfField.dofEnabled = 1.0f;
    lens.depthOfField.dofFStop = 2.8f;
    lens.outputWidth = 640;
    lens.outputHeight = 480;
    record.cameras = {lens};
    CameraShot fly;
    fly.name = "Fly";
    fly.view.isExplicit = true;  // where the recording began
    fly.view.eye = {0.0f, -10.0f, 2.0f};
    fly.view.forward = {0.0f, 1.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        ShotFlightSample sample;
        sample.position = {static_cast<float>(i), -10.0f, 2.0f};
        fly.flight.push_back(sample);
    }
    record.animation.shots = {fly};
    const cli_test::ProjectFixture project = cli_test::writeProject("host-camera-sends", record);
    const std::uint16_t port = test_support::freeLoopbackPort();
    s.pid = s.result({"studio", "launch", project.project.string(), "--live-port", std::to_string(port), "--log",
                      s.log.string()})
                .value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_TRUE(s.waitForLog("FIRST FRAME scene=", 120s)) << s.logText();
    test_support::LiveProcess host(peers::resolve("python3"),
                                   {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py",
                                    std::to_string(port), "cameras"},
                                   test_support::ProcessOptions{});
    // Before the host polls its outbox, neither a card nor a flight goes out.
    s.raw("window.post", "{\"command\":4210}");
    s.expectLine("STATUS MESSAGE text=Send camera: start Live Link from 3ds Max or Blender first.");
    s.raw("window.post", "{\"command\":4207}");
    s.expectLine("STATUS MESSAGE text=Send flight: start Live Link from 3ds Max or Blender first.");

    EXPECT_EQ(hostStep(host, "poll"), "[]");
    // The status bar takes the link up on its own beat: the send is asked again until it goes.
    const std::string sending = "STATUS MESSAGE text=Sending camera Lens to 3ds Max (new camera)...";
    for (int attempt = 0; attempt < 30 && !s.waitForLog(sending, 2s, s.mark); ++attempt)
        s.raw("window.post", "{\"command\":4210}");
    s.expectLine(sending);
    json items = pollUntilItems(host);
    ASSERT_EQ(items.size(), 1u) << items.dump();
    EXPECT_EQ(items[0]["filmWidth"], 36);
    EXPECT_EQ(items[0]["lens"]["lensShiftX"], 0.25);
    EXPECT_EQ(items[0]["lens"]["clipNear"], 0.5);
    EXPECT_EQ(items[0]["dof"]["enabled"], true);
    EXPECT_NEAR(items[0]["dof"]["fStop"].get<double>(), 2.8, 1e-6);
    EXPECT_EQ(items[0]["width"], 640);
    EXPECT_EQ(items[0]["height"], 480);
    std::string id = std::to_string(items[0]["id"].get<std::uint64_t>());
    hostStep(host, "result [{\"id\":" + id + ",\"status\":\"applied\",\"source\":\"max:lens\",\"message\":\"made\"}]");
    s.expectLine("STATUS MESSAGE text=3ds Max: made");

    // The linked card's next send updates the host camera; the host refuses it and the card
    // keeps its link.
    s.raw("window.post", "{\"command\":4210}");
    s.expectLine("STATUS MESSAGE text=Sending camera Lens to 3ds Max (updates max:lens)...");
    items = pollUntilItems(host);
    ASSERT_EQ(items.size(), 1u) << items.dump();
    EXPECT_EQ(items[0]["source"], "max:lens");
    id = std::to_string(items[0]["id"].get<std::uint64_t>());
    hostStep(host, "result [{\"id\":" + id + ",\"status\":\"error\",\"message\":\"camera is locked\"}]");
    s.expectLine("STATUS MESSAGE text=3ds Max did not take the camera: camera is locked");
    const json cards = s.result({"studio", "camera", "list"});
    EXPECT_NE(cards.dump().find("max:lens"), std::string::npos) << cards.dump();

    // The host moves the linked card the studio looks through, with a new output size: the
    // view follows it and the render frame shows the card's size.
    hostStep(host, "camera-list [{\"name\":\"Lens\",\"source\":\"max:lens\",\"fieldOfView\":45,\"width\":1000,"
                   "\"height\":1000,\"view\":{\"azimuth\":0.9,\"elevation\":0.2,\"distance\":10,\"focus\":[0,0,1]}}]");
    s.expectLine("LIVE CAMERA follow card=Lens");
    s.expectLine("RENDER FRAME visible=1 output=1000x1000");

    // The timeline's recorded flight goes as an animated camera, one key a frame.
    s.raw("window.post", "{\"command\":4207}");
    const std::string animated = s.expectLine("CAMERA SEND ANIMATED id=");
    items = pollUntilItems(host);
    ASSERT_EQ(items.size(), 1u) << items.dump();
    EXPECT_EQ(items[0]["name"], "Fly");
    EXPECT_GE(items[0]["id"].get<std::uint64_t>(), 4000000000000ULL);
    const json& keys = items[0]["animation"]["keys"];
    ASSERT_GE(keys.size(), 2u) << items[0].dump();
    EXPECT_NE(animated.find(" keys=" + std::to_string(keys.size()) + " "), std::string::npos) << animated;
    EXPECT_NEAR(keys.front()["eye"][0].get<double>(), 0.0, 1e-6);
    EXPECT_NEAR(keys.back()["eye"][0].get<double>(), 2.0, 1e-6);
    id = std::to_string(items[0]["id"].get<std::uint64_t>());
    hostStep(host, "result [{\"id\":" + id + ",\"status\":\"applied\",\"source\":\"max:fly\",\"message\":\"flown\"}]");
    s.expectLine("STATUS MESSAGE text=3ds Max: flown");

    // The shot card's menu in the timeline sends it again, now to the camera it became: the
    // clapperboard opens the editor, a right click on the card opens its menu, whose entry
    // after the flight's title is the send.
    ASSERT_TRUE(s.findWindow());
    const int bar = 343, top = s.height - 26 - 250, editorWidth = std::max(s.width - 686, 200);
    const int trackLeft = bar + 375, trackRight = bar + std::max(editorWidth - 217, 414);
    auto at = [&](int x, int y) { return std::vector<std::string>{"mousemove", std::to_string(s.left + x), std::to_string(s.top + y)}; };
    std::vector<std::string> click = at(bar + 28, s.height - 26 - 36 + 18);
    click.insert(click.end(), {"click", "1"});
    s.xdo(click);
    // The card: the first span of card colour along the expanded editor's card band.
    int card = -1;
    const fs::path png = fs::path(HALCYTE_TEST_BINARY_DIR) / "host-camera-sends-timeline.png";
    for (int i = 0; i < 50 && card < 0; ++i) {
        s.x.run("import", {"-window", "root", png.string()});
        const std::unique_ptr<wl::Bitmap> image = wl::Bitmap::loadPng(png.string());
        for (int x = trackLeft; image && x < trackRight && card < 0; ++x) {
            const std::uint32_t v = image->pixel(s.left + x, s.top + top + 204);
            if (v == 0x4A3622u || v == 0x5C4024u || v == 0xA65508u) card = x + 6;  // plain, hovered, selected
        }
    }
    ASSERT_GE(card, 0);
    const std::string again = "STATUS MESSAGE text=Sending Fly to 3ds Max as an animated camera";
    for (int attempt = 0; attempt < 5 && !s.waitForLog(again, 2s, s.mark); ++attempt) {
        std::vector<std::string> right = at(card, top + 192);
        right.insert(right.end(), {"click", "3"});
        s.xdo(right);
        s.xdo({"key", "--delay", "120", "Down", "Down", "Return"});
    }
    s.expectLine(again);
    items = pollUntilItems(host);
    ASSERT_EQ(items.size(), 1u) << items.dump();
    EXPECT_EQ(items[0]["source"], "max:fly");
    host.closeInput();
    EXPECT_EQ(host.finish(), 0);
    ::kill(s.pid, SIGTERM);
}

// How messages name the host: by its id, else by the first card whose source names a host.
TEST(HostCamerasProcess, MessagesNameTheHostByItsIdOrItsCards) {
    struct Case {
        std::string hostId, cardSource, name;
    };
    for (const Case& c : std::vector<Case>{{"blender", "", "Blender"}, {"other", "blender:Cam", "Blender"},
                                           {"other", "", "the host"}}) {
        HostCameraSession s;
        ASSERT_TRUE(s.x.running());
        StudioProject record;
        record.cameras = {camera("Side", c.cardSource)};
        const cli_test::ProjectFixture project = cli_test::writeProject("host-names", record);
        const std::uint16_t port = test_support::freeLoopbackPort();
        s.pid = s.result({"studio", "launch", project.project.string(), "--live-port", std::to_string(port), "--log",
                          s.log.string()})
                    .value("pid", 0);
        ASSERT_GT(s.pid, 0) << s.logText();
        ASSERT_TRUE(s.waitForLog("FIRST FRAME scene=", 120s)) << s.logText();
        test_support::LiveProcess host(peers::resolve("python3"),
                                       {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py",
                                        std::to_string(port), "cameras", c.hostId},
                                       test_support::ProcessOptions{});
        hostStep(host, "view");
        s.expectLine("HOST VIEW following source=max:viewport");
        s.result({"studio", "camera", "select", "Side"});
        s.result({"studio", "camera", "select", "[Home] Original Camera"});
        s.expectLine("STATUS MESSAGE text=Original camera: following the " + c.name + " view.");
        host.closeInput();
        EXPECT_EQ(host.finish(), 0) << c.hostId;
        ::kill(s.pid, SIGTERM);
    }
}
