// Renders the host asks for in a real studio on a private X server (tests/peers/live_host.py
// "cameras" sends them): one with a file and the host's view is saved there at the host's
// size; a second while one runs is refused; one without a file is kept in the cache with the
// unsaved card, whose Save as... (a fake zenity choosing the file) writes it as PNG, JPEG, BMP
// or TIFF where Pillow reads it back, and refuses a linear ".hdr".
#include "studio_session.h"
#include "support/live_process.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"

#include <fstream>
#include <regex>

namespace {

using namespace studio_test;

struct HostRenderSession : StudioSession {
    std::size_t mark = 0;

    // Waits for `text` after the last line waited for; the line it found.
    std::string expectLine(const std::string& text, std::chrono::seconds timeout = 120s) {
        if (!waitForLog(text, timeout, mark)) {
            ADD_FAILURE() << "no \"" << text << "\" after byte " << mark << ":\n" << logText().substr(mark);
            return {};
        }
        const std::string now = logText();
        const std::size_t at = now.find(text, mark), end = now.find('\n', at);
        mark = end == std::string::npos ? now.size() : end + 1;
        return now.substr(at, end - at);
    }
};

// Sends one command to the host and waits for its answer.
void hostStep(test_support::LiveProcess& host, const std::string& command) {
    EXPECT_TRUE(host.writeInput(command + "\n"));
    const std::string word = command.substr(0, command.find(' '));
    EXPECT_TRUE(host.waitForLine("DONE " + word, std::chrono::seconds(90))) << command;
}

std::string sizes(const std::vector<fs::path>& files) {
    std::vector<std::string> args;
    for (const fs::path& f : files) args.push_back(f.string());
    const std::string out = peers::python(
        "import sys\nfrom PIL import Image\n"
        "print(' '.join('%s:%dx%d' % (Image.open(p).format, *Image.open(p).size) for p in sys.argv[1:]))",
        args);
    return out.substr(0, out.find('\n'));
}

}  // namespace

TEST(HostRenderProcess, WithAFileWhileBusyAndUnsavedThenSavedAs) {
    HostRenderSession s;
    ASSERT_TRUE(s.x.running());
    // The renders are read for their size and format only: the project does not denoise its
    // final renders (with the denoiser, its warm-up and its run took most of each render's
    // four to seven seconds on two cores), and the viewport, whose picture is not read, rests
    // after its first sample without a denoise at rest, leaving the machine to the children.
    StudioProject record;
    record.finalDenoiserOidn = false;
    const cli_test::ProjectFixture project = cli_test::writeProject("host-render", record);
    restViewportAfter(s.home, 1);
    ini_file::writeString(fs::path(s.home) / "config" / "halcyte" / "viewer.ini", "viewer", "idleDenoise", "0");
    const fs::path out = project.folder / "renders";
    fs::create_directories(out);
    const std::uint16_t port = test_support::freeLoopbackPort();
    const json launched = s.result(
        {"studio", "launch", project.project.string(), "--live-port", std::to_string(port), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_TRUE(s.waitForLog("FIRST FRAME scene=", 120s)) << s.logText();
    test_support::LiveProcess host(peers::resolve("python3"),
                                   {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port),
                                    "cameras"},
                                   test_support::ProcessOptions{});

    // With a file and the host's view (followed once the host has sent it): saved there at
    // the host's size, from that view (a size of its own, small).
    hostStep(host, "view");
    s.expectLine("HOST VIEW following");
    const fs::path file = out / "host.png";
    hostStep(host, R"(render {"width": 480, "height": 270, "samples": 4, "camera": "viewport", "file": ")" +
                       file.string() + "\"}");
    s.expectLine("HOST RENDER view applied");
    EXPECT_EQ(s.expectLine("HOST RENDER started"), "HOST RENDER started running=1");
    s.expectLine("RENDER PROGRESS RESULT kind=saved");
    EXPECT_EQ(sizes({file}), "PNG:480x270");

    // While one runs, the next is refused.
    hostStep(host, R"(render {"width": 320, "height": 180, "samples": 1000000, "file": ")" + (out / "long.png").string() +
                       "\"}");
    s.expectLine("HOST RENDER started");
    hostStep(host, R"(render {"width": 320, "height": 180, "samples": 4})");
    s.expectLine("HOST RENDER refused busy");
    s.result({"studio", "render", "cancel"});
    s.expectLine("CANCELED ");

    // Without a file: kept in the cache with the unsaved card, whose Save as... saves it where
    // the file dialog (a fake zenity) says, in the format its name asks for. The card saves
    // once per render, so each format is a render of its own.
    const auto renderUnsavedAndSaveAs = [&](const fs::path& chosen) {
        hostStep(host, R"(render {"width": 320, "height": 180, "samples": 4})");
        s.expectLine("HOST RENDER started");
        const std::string kept = s.expectLine("HOST RENDER UNSAVED kept=");
        EXPECT_NE(kept.find("/unsaved-renders/render_"), std::string::npos) << kept;
        s.expectLine("RENDER PROGRESS RESULT kind=unsaved");
        std::string card;
        for (int i = 0; i < 200 && card.empty(); ++i, std::this_thread::sleep_for(50ms)) card = s.window("not saved yet");
        ASSERT_FALSE(card.empty());
        std::string geometry;
        s.x.run("xdotool", {"getwindowgeometry", "--shell", card}, &geometry);
        std::smatch at;
        ASSERT_TRUE(std::regex_search(geometry, at, std::regex("X=(-?\\d+)\\nY=(-?\\d+)\\nWIDTH=\\d+\\nHEIGHT=(\\d+)")))
            << geometry;
        std::ofstream(s.answerFile) << chosen.string() << "\n";
        // Save as... (172 wide) sits left of Close (88) on the card's bottom row.
        const int x = std::stoi(at[1].str()) + 480 - 18 - 88 - 8 - 86, y = std::stoi(at[2].str()) + std::stoi(at[3].str()) - 18 - 14;
        s.x.run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    };
    std::vector<fs::path> saved;
    for (const char* name : {"kept.png", "kept.jpg", "kept.bmp", "kept.tif"}) {
        renderUnsavedAndSaveAs(out / name);
        if (HasFatalFailure()) return;
        s.expectLine("LAST RENDER SAVED " + (out / name).string(), 30s);
        saved.push_back(out / name);
    }
    EXPECT_EQ(sizes(saved), "PNG:320x180 JPEG:320x180 BMP:320x180 TIFF:320x180");

    // A linear format cannot take the kept 8-bit picture: the box says so and nothing is written.
    ASSERT_TRUE(s.window("^Halcyte$").empty());
    renderUnsavedAndSaveAs(out / "kept.hdr");
    if (HasFatalFailure()) return;
    std::string box;
    for (int i = 0; i < 200 && box.empty(); ++i, std::this_thread::sleep_for(50ms)) box = s.window("^Halcyte$");
    ASSERT_FALSE(box.empty()) << s.logText().substr(s.mark);
    s.x.run("xdotool", {"windowfocus", "--sync", box});
    s.x.run("xdotool", {"key", "Return"});
    EXPECT_FALSE(fs::exists(out / "kept.hdr"));
    EXPECT_EQ(s.logText().find("LAST RENDER SAVED " + (out / "kept.hdr").string()), std::string::npos);
    host.closeInput();
    EXPECT_EQ(host.finish(), 0);
}
