// An update as a user meets it: the real studio, started from a private install of 0.8.0 on its
// own X server, finds 0.9.0 on the update hosts (a local HTTPS stand-in, signed with the build's
// test key), shows the popup at the main window's corner, downloads, offers the restart, hands
// the release notes to the desktop, installs at exit and comes back as 0.9.0.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

#include "../../services/service_peer.h"
#include "support/fake_install.h"
#include "support/fake_installer.h"
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "studio_session.h"

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A file that does not exist yet reads as an empty string, because the stream fails to open and
// yields no characters. The polling helpers below depend on that: absent and still empty look the
// same to them.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The time now shifted by a signed number of seconds, in UTC with a literal Z. The manifest uses
// -86400 for a moment one day ago and 30 * 86400 for one thirty days ahead, so the present lies
// between its two dates.
std::string utcStamp(std::int64_t secondsFromNow) {
    const std::time_t t = std::time(nullptr) + secondsFromNow;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The signed envelope of `manifest`, signed with the build folder's first test key.
std::string signedEnvelope(const std::string& manifest, std::string& why) {
    // On failure the result is empty and `why` holds the reason, which the tests turn into a skip.
    // `why` must be empty on entry, since any text in it ends the function before signing.
    const fs::path trust = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "trust";
    const std::string python = peers::signingPython();
    if (!fs::exists(trust / "T1.pem")) why = "the build trusts keys without private halves here";
    else if (python.empty()) why = "python3 has no cryptography module";
    if (!why.empty()) return {};
    const fs::path list = fs::path(freshFolder("update-process-sign")) / "messages.json";
    // The temporary stream closes at the end of this statement, so the list is complete on disk
    // before the signing script opens it. The script takes a JSON array of messages; here it holds
    // just one, so its signature is element 0 of the answer.
    std::ofstream(list, std::ios::binary) << json::array({manifest}).dump();
    const ProcessResult run = runProcess(python, {HALCYTE_SOURCE_DIR "/tests/peers/sign_manifest.py", (trust / "T1.pem").string(),
                                                  list.string()});
    // With exceptions turned off, output that is not JSON becomes a discarded value. That value is
    // no array, so it falls into the failure branch below together with a bad exit code.
    const json signatures = json::parse(run.out, nullptr, false);
    if (run.exitCode != 0 || !signatures.is_array() || signatures.empty()) {
        why = "signing failed: " + run.err;
        return {};
    }
    // The manifest travels as a JSON string, not as a nested object. The signature covers these
    // exact bytes, and writing the object out again could change spacing or key order and break
    // the match.
    return json{{"format", "halcyte-signed-manifest/1"}, {"keyId", "T1"}, {"signature", signatures[0]}, {"manifest", manifest}}.dump();
}

// sha256sum prints 64 hex digits, then blanks and the file name; the first 64 characters are the
// digest alone. If the tool prints nothing, the result is empty.
std::string sha256Of(const fs::path& file) {
    const ProcessResult run = runProcess(peers::resolve("sha256sum"), {file.string()});
    return run.out.substr(0, 64);
}

// The update hosts' stand-in serving `folder`.
struct UpdateFiles {
    std::unique_ptr<LiveProcess> process;
    // Stays 0 when the server never announces its port; both tests assert on that before they
    // start a studio.
    int port = 0;
    UpdateFiles(const fs::path& folder, const fs::path& log) {
        const service_test::Authority& ca = service_test::trustedAuthority();
        process = std::make_unique<LiveProcess>(peers::resolve("python3"),
                                                std::vector<std::string>{HALCYTE_SOURCE_DIR "/tests/peers/update_files_server.py",
                                                                         ca.serverPem.string(), ca.serverKey.string(), folder.string(),
                                                                         log.string()});
        // The prefix is 18 characters long, so "UPDATE FILES port=40123" leaves "40123" for the
        // conversion.
        if (const auto line = process->waitForLine("UPDATE FILES port=")) port = std::stoi(line->substr(18));
    }
};

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The place and size of the visible window of that name, as xdotool reads them.
std::optional<Geometry> windowGeometry(studio_test::StudioSession& s, const std::string& name) {
    const std::string window = s.window(name);
    // No window yet and unreadable output both give nullopt, so callers can simply ask again until
    // the window is up.
    if (window.empty()) return std::nullopt;
    std::string out;
    s.x.run("xdotool", {"getwindowgeometry", "--shell", window}, &out);
    std::smatch at;
    // xdotool prints one value to a line in this order. The position may be negative, for a window
    // that reaches past the left or top edge of the screen; the size may not.
    if (!std::regex_search(out, at, std::regex("X=(-?\\d+)\\nY=(-?\\d+)\\nWIDTH=(\\d+)\\nHEIGHT=(\\d+)"))) return std::nullopt;
    return Geometry{std::stoi(at[1].str()), std::stoi(at[2].str()), std::stoi(at[3].str()), std::stoi(at[4].str())};
}

// Waits until `text` is in the file.
bool waitForFileText(const fs::path& file, const std::string& text, std::chrono::seconds limit) {
    // The pause sits in the loop's step, so text that is already there returns at once and a miss
    // costs 100 ms before the file is read again from its start.
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms))
        if (readAll(file).find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// The update hosts offering 0.9.0 and a private install of 0.8.0, with the session's
// environment pointed at them.
struct UpdateWorld {
    // Three files under the session's home through which the test sees other processes: the
    // arguments the fake installer got, the arguments xdg-open got, and the studio's own update
    // log.
    fs::path record, opened, updateLog;
    // Null when the manifest could not be signed, so a test must look at `skipped` before it
    // touches this or `install`.
    std::unique_ptr<UpdateFiles> hosts;
    FakeInstallTree install;
    std::string skipped;

    // Build this before copying `s.env` into the process options: the constructor adds the
    // variables that lead the studio to the local server, and a copy taken earlier would lack
    // them.
    explicit UpdateWorld(studio_test::StudioSession& s, const std::string& name) {
        const fs::path served = freshFolder(name + "-served");
        record = fs::path(s.home) / "installer-argv.json";
        opened = fs::path(s.home) / "xdg-open-argv.txt";
        updateLog = fs::path(s.home) / "config" / "halcyte" / "update.log";
        fs::create_directories(served / "halcyte" / "stable" / "studio" / "files");
        const fs::path installer = served / "halcyte" / "stable" / "studio" / "files" / "halcyte-setup-0.9.0.run";
        // The installer has to be written first, because the manifest below takes its size and
        // digest from the finished file.
        writeFakeInstaller(installer, {record, 0, "0.9.0"});
        const json payload = {{"schema", 1},
                              {"product", "studio"},
                              {"channel", "stable"},
                              {"version", "0.9.0"},
                              {"signedAt", utcStamp(-86400)},
                              {"expires", utcStamp(30 * 86400)},
                              {"releaseNotes", {{"url", "https://updates.halcyte.example/notes/0.9.0"}, {"en", "Faster."}}},
                              {"files", json::array({{{"kind", "installer"},
                                                      {"name", "halcyte-setup-0.9.0.run"},
                                                      {"path", "files/halcyte-setup-0.9.0.run"},
                                                      {"size", fs::file_size(installer)},
                                                      {"sha256", sha256Of(installer)}}})}};
        const std::string envelope = signedEnvelope(payload.dump(), skipped);
        if (envelope.empty()) return;
        // The manifest lies one level above the "files" folder, so its relative path
        // "files/halcyte-setup-0.9.0.run" leads from here to the installer.
        std::ofstream(served / "halcyte" / "stable" / "studio" / "latest.json", std::ios::binary) << envelope;
        hosts = std::make_unique<UpdateFiles>(served, fs::path(s.home) / "requests.txt");
        // A private install of 0.8.0, with the helper that installs at exit beside the program.
        install = makeFakeInstall(name + "-install", R"({"version":"0.8.0"})");
        // The helper is taken from beside the real program; canonical resolves links first, so the
        // folder is the one the binary really lives in.
        linkOrCopy(fs::canonical(halcyteBinary()).parent_path() / "halcyte-update-helper",
                   install.root / "bin" / "halcyte-update-helper");
        // The script prints one line for each argument, so an address split in two would show as
        // two lines. It writes to a .part file and renames it, so a test that polls the final name
        // finds the whole text or no file.
        writeFakeProgram(fs::path(s.home) / "bin", "xdg-open",
                         "printf '%s\\n' \"$@\" > '" + opened.string() + ".part'\nmv '" + opened.string() + ".part' '" +
                             opened.string() + "'\n");
        const std::string route = ":443:127.0.0.1:" + std::to_string(hosts->port);
        s.env["HALCYTE_NET_CONNECT_TO"] = "updates.halcyte.example" + route + ",updates-fallback.halcyte.example" + route;
        s.env["HALCYTE_NET_EXTRA_CA"] = service_test::trustedAuthority().caPem.string();
        s.env["HALCYTE_INSTALL_IGNORE_RUNNING_HOSTS"] = "1";
        // The offer comes a second after the start instead of four: the tests wait for nothing else then.
        s.env["HALCYTE_UPDATE_FIRST_CHECK_MS"] = "1000";
    }
};

TEST(StudioUpdateProcess, TheOfferDownloadsInstallsAtRestartAndTheNewVersionSaysSo) {
    studio_test::StudioSession s;
    ASSERT_TRUE(s.x.running());

    UpdateWorld world(s, "update-process");
    if (!world.skipped.empty()) GTEST_SKIP() << world.skipped;
    ASSERT_TRUE(world.hosts && world.hosts->port != 0);
    const FakeInstallTree& install = world.install;
    const fs::path &record = world.record, &opened = world.opened, &updateLog = world.updateLog;
    ProcessOptions options;
    options.setEnv = s.env;

    // The update check runs despite --offline: the waits below expect the offer and the finished
    // download from a studio started this way.
    auto studio = std::make_unique<LiveProcess>(install.program().string(), std::vector<std::string>{"--offline"}, options);
    s.pid = studio->pid();
    ASSERT_TRUE(studio->waitForLine("UPDATE start studio version=0.8.0 channel=stable enabled=yes", 60s));
    ASSERT_TRUE(studio->waitForLine("EMPTY READY offline", 60s));
    ASSERT_TRUE(studio->waitForLine("UPDATE ui popup: Halcyte 0.9.0 is available | Update now", 60s));
    ASSERT_TRUE(studio->waitForLine("UPDATE ui popup: Halcyte 0.9.0 is ready to install | Restart and update", 120s));

    // The popup sits at the main window's bottom-right corner with its orange bar on screen.
    std::optional<Geometry> popup;
    // The log line can come before the window can be found, so the test asks for up to about ten
    // seconds.
    for (int i = 0; i < 100 && !popup; ++i, std::this_thread::sleep_for(100ms)) popup = windowGeometry(s, "^Halcyte update$");
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->width, 384);
    // The anchors matter: without them the name would also match the popup, whose title starts
    // with the same word.
    const std::optional<Geometry> main = windowGeometry(s, "^Halcyte$");
    ASSERT_TRUE(main);
    // With a main window at x=0 and 1280 wide, the popup's right edge belongs at 1262, which puts
    // its left edge at 878.
    EXPECT_EQ(popup->x + popup->width, main->x + main->width - 18) << "18 left of the main window's corner";
    EXPECT_EQ(popup->y + popup->height, main->y + main->height - 40) << "40 above it";
    std::uint32_t bar = 0;
    // One pixel below the popup's top edge lies inside the bar. The window can exist before it is
    // painted, hence the repeated reading; starting from 0 makes sure the screen is read at least
    // once.
    for (int i = 0; i < 100 && bar != 0xE87D0Du; ++i, std::this_thread::sleep_for(100ms)) bar = s.x.rootPixel(popup->x + 100, popup->y + 1);
    EXPECT_EQ(bar, 0xE87D0Du);
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-update-popup.png").string()});

    // Help > "Check for updates..." opens the Updates page; its "Check now" checks at once and
    // shows the same offer again. OK closes the page.
    const std::uint32_t beforeMenu = s.x.rootPixel(448, 210);
    // The ready-to-install line was already logged at the start. Searching from this count, and
    // then from the check's own line, accepts only what the button caused.
    const std::size_t beforeCheck = studio->lines().size();
    s.x.run("xdotool", {"mousemove", "386", "64", "click", "1"});
    for (int i = 0; i < 100 && s.x.rootPixel(448, 210) == beforeMenu; ++i) std::this_thread::sleep_for(100ms);
    s.x.run("xdotool", {"mousemove", "448", "210", "click", "1"});
    std::string page;
    for (int i = 0; i < 300 && page.empty(); ++i, std::this_thread::sleep_for(100ms)) page = s.window("^Halcyte updates$");
    ASSERT_FALSE(page.empty());
    // With --window the coordinates count from the page's own corner, so the click does not depend
    // on where the page opened.
    s.x.run("xdotool", {"mousemove", "--window", page, "50", "376", "click", "1"});  // "Check now"
    const auto checked =
        studio->waitForLineFrom(beforeCheck, "UPDATE check studio channel=stable current=0.8.0 latest=0.9.0 status=available", 60s);
    ASSERT_TRUE(checked);
    ASSERT_TRUE(studio->waitForLineFrom(*checked, "UPDATE ui popup: Halcyte 0.9.0 is ready to install | Restart and update", 60s));
    s.x.run("xdotool", {"mousemove", "--window", page, "344", "376", "click", "1"});  // "OK"
    // The page must be gone before the next click, which goes to a screen position and could land
    // on the page if it lay over the popup.
    for (int i = 0; i < 300 && !s.window("^Halcyte updates$").empty(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(s.window("^Halcyte updates$").empty());

    // "What's new" (left, above the buttons) hands the notes address to the desktop as one argument.
    s.x.run("xdotool", {"mousemove", std::to_string(popup->x + 60), std::to_string(popup->y + popup->height - 42 - 13), "click", "1"});
    ASSERT_TRUE(waitForFileText(opened, "\n", 30s));
    EXPECT_EQ(readAll(opened), "https://updates.halcyte.example/notes/0.9.0\n");

    // "Restart and update" (the right-hand button) closes the studio; the installer runs at exit.
    s.x.run("xdotool", {"mousemove", std::to_string(popup->x + popup->width - 16 - 40), std::to_string(popup->y + popup->height - 28),
                        "click", "1"});
    ASSERT_TRUE(studio->waitForLine("UPDATE restart requested to install 0.9.0", 30s));
    EXPECT_EQ(studio->finish(), 0);
    // The closing bracket ends the JSON list, so the record is complete when it is parsed.
    ASSERT_TRUE(waitForFileText(record, "]", 120s));
    const std::vector<std::string> argv = fakeInstallerArguments(record);
    EXPECT_NE(std::find(argv.begin(), argv.end(), "/SILENT"), argv.end()) << readAll(record);
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "/VERYSILENT"), argv.end());

    // The relaunched studio reads the outcome and says so.
    ASSERT_TRUE(waitForFileText(updateLog, "ui popup: Halcyte was updated to 0.9.0 | ", 120s)) << readAll(updateLog);
    // The relaunched studio is not a child of this test, so its output cannot be read through
    // `studio`. The log file outlives the restart and holds the lines of both runs.
    const std::string logText = readAll(updateLog);
    EXPECT_NE(logText.find("restart requested to install 0.9.0"), std::string::npos);
    EXPECT_NE(logText.find("last apply: ok=1 0.8.0 -> 0.9.0 "), std::string::npos);
    EXPECT_NE(readAll(install.root / "install-manifest.json").find("0.9.0"), std::string::npos);

    // End the relaunched studio through its control channel.
    const fs::path control = fs::path(s.runtime) / "halcyte" / "control";
    pid_t relaunched = 0;
    for (int i = 0; i < 300 && !relaunched; ++i, std::this_thread::sleep_for(100ms)) {
        std::error_code error;
        // While the control folder does not exist, the error code overload gives an empty range
        // instead of throwing, and the outer loop tries again.
        for (const auto& e : fs::directory_iterator(control, error)) {
            const std::string name = e.path().filename().string();
            if (!name.starts_with("studio-") || e.path().extension() != ".json") continue;
            // "studio-" is 7 characters, and the conversion stops at the dot: "studio-4321.json"
            // gives 4321.
            const pid_t pid = std::stoi(name.substr(7));
            // Signal 0 sends nothing and only asks whether the process exists. `s.pid` still names
            // the first studio here, so its entry is passed over, as are entries left by processes
            // that have ended.
            if (pid != s.pid && ::kill(pid, 0) == 0) relaunched = pid;
        }
    }
    ASSERT_NE(relaunched, 0);
    // Change this only after the search above, which needs the old number to tell the two studios
    // apart.
    s.pid = relaunched;
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-update-relaunched.png").string()});
    EXPECT_NE(s.raw("quit", "{}").find("\"ok\""), std::string::npos);
    // Only a parent can wait for a process, so the test polls for up to a minute until the number
    // no longer answers.
    for (int i = 0; i < 600 && ::kill(relaunched, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_NE(::kill(relaunched, 0), 0) << "the relaunched studio ended";
}

// The button's colour is read twice at the same pixel, first idle and then during a render. The
// idle reading proves the pixel lies on the enabled button; without it, a wrong position would
// pass as a greyed one.
TEST(StudioUpdateProcess, AHighQualityRenderKeepsTheRestartButtonDisabled) {
    studio_test::StudioSession s;
    ASSERT_TRUE(s.x.running());
    UpdateWorld world(s, "update-process-busy");
    if (!world.skipped.empty()) GTEST_SKIP() << world.skipped;
    ASSERT_TRUE(world.hosts && world.hosts->port != 0);
    const fs::path room = fs::canonical(fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "fixtures" / "interior" /
                                        "interior.pstudio");
    ProcessOptions options;
    options.setEnv = s.env;
    options.timeout = 60s;
    // Runs the installed program as a command-line client: {"studio", "launch"} becomes "cli
    // studio launch --json". Output that is not JSON comes back as a discarded value, which the
    // callers' contains("result") checks turn into a failure.
    const auto cli = [&](std::vector<std::string> words) {
        words.insert(words.begin(), "cli");
        words.push_back("--json");
        const ProcessResult run = runProcess(world.install.program().string(), words, options);
        return json::parse(run.out, nullptr, false);
    };
    // The studio is started by the command line and not by this test, so its lines are read from
    // the log file named here.
    const json launched = cli({"studio", "launch", room.string(), "--log", s.log.string()});
    ASSERT_TRUE(launched.contains("result")) << launched.dump() << s.logText();
    // A reply without a pid gives 0, which the next check rejects.
    s.pid = launched["result"].value("pid", 0);
    ASSERT_GT(s.pid, 0);
    ASSERT_TRUE(s.waitForLog("UPDATE ui popup: Halcyte 0.9.0 is ready to install | Restart and update\n", 180s)) << s.logText();
    std::optional<Geometry> popup;
    for (int i = 0; i < 100 && !popup; ++i, std::this_thread::sleep_for(100ms)) popup = windowGeometry(s, "^Halcyte update$");
    ASSERT_TRUE(popup);
    // The accent fill of "Restart and update", left of its text, while the studio is idle.
    const int buttonX = popup->x + popup->width - 16 - 6, buttonY = popup->y + popup->height - 14 - 4;
    std::uint32_t fill = 0;
    for (int i = 0; i < 100 && fill != 0xE87D0Du; ++i, std::this_thread::sleep_for(100ms)) fill = s.x.rootPixel(buttonX, buttonY);
    EXPECT_EQ(fill, 0xE87D0Du);

    const fs::path output = fs::path(freshFolder("update-process-busy-out")) / "still.png";
    // The large sample count keeps the render busy while the button is watched; a render that
    // ended early would let the button light up again.
    const json started = cli({"studio", "render", "start", "--output", output.string(), "--samples", "100000"});
    ASSERT_TRUE(started.contains("result")) << started.dump();
    // The popup tick repaints it within a second: the button greys.
    for (int i = 0; i < 300 && fill == 0xE87D0Du; ++i, std::this_thread::sleep_for(100ms)) fill = s.x.rootPixel(buttonX, buttonY);
    EXPECT_NE(fill, 0xE87D0Du) << "the restart button is disabled while the render runs\n"
                               << [&] {
                                      // This runs only when the check fails, and adds the studio's
                                      // update and render lines to the message to show which of
                                      // the two went wrong.
                                      std::string lines;
                                      for (const std::string& l : linesStarting(s.logText(), "UPDATE")) lines += l + "\n";
                                      for (const std::string& l : linesStarting(s.logText(), "RENDER")) lines += l + "\n";
                                      return lines;
                                  }();
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-update-busy.png").string()});
}
