// The Updates page as a user meets it in the real studio, started from a private 0.8.0 install
// on its own X server: Help > "Check for updates..." opens it, what is chosen there lands in
// update.ini, and "Check now" finds the newer beta on the update hosts' stand-in.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "services/update/update_settings.h"
#include "studio_session.h"
#include "update_hosts.h"
#include "support/visible_windows.h"

namespace fs = std::filesystem;
using namespace test_support;
using namespace update_hosts;
using namespace std::chrono_literals;

namespace {

// Points of the page at scale 1, in its client area: "OK" and "Check now".
constexpr int kButtonY = 376, kOkX = 344, kCheckNowX = 50;

// Waits until a window of that title is shown (`shown`) or none is; the window, or empty.
std::string waitForWindow(studio_test::StudioSession& s, const std::string& title, bool shown = true) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string window = s.window("^" + title + "$");
    while (window.empty() == shown && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        window = s.window("^" + title + "$");
    }
    return window;
}

// Waits until update.ini's key holds `value`.
bool waitForIniValue(const fs::path& folder, const std::string& key, const std::string& value) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (halcyte_update::readUpdateIniText(folder / "update.ini", key) == value) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Help > "Check for updates..." from the keyboard, on the focused main window.
void openUpdatesPage(studio_test::StudioSession& s, const std::string& main) {
    s.x.run("xdotool", {"windowfocus", "--sync", main});
    EXPECT_TRUE(test_support::keysIntoMenu(s.x, "alt+h", {"End", "Up", "Return"})) << "the Help menu";
}

void clickIn(studio_test::StudioSession& s, const std::string& window, int x, int y) {
    s.x.run("xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

}  // namespace

TEST(UpdatesPageProcess, TheHelpMenuOpensThePageThatStoresTheSettingsAndChecksNow) {
    studio_test::StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path served = freshFolder("updates-page-served");
    std::string why;
    if (!publish(served, {"beta", "0.9.1-beta.1", false}, fs::path(s.home) / "installer-argv.json", why)) GTEST_SKIP() << why;
    UpdateFiles hosts(served, fs::path(s.home) / "requests.txt");
    ASSERT_NE(hosts.port, 0);
    hosts.route(s.env);
    // No automatic check: the only one is the user's.
    const fs::path data = fs::path(s.home) / "config" / "halcyte";
    halcyte_update::UpdateSettings settings;
    settings.autoCheck = false;
    halcyte_update::saveUpdateSettings(data, settings);

    const FakeInstallTree install = install080("updates-page-install");
    ProcessOptions options;
    options.setEnv = s.env;
    LiveProcess studio(install.program().string(), {"--offline"}, options);
    s.pid = studio.pid();
    ASSERT_TRUE(studio.waitForLine("UPDATE start studio version=0.8.0 channel=stable enabled=yes", 60s));
    ASSERT_TRUE(studio.waitForLine("EMPTY READY offline ms=", 60s));
    const std::string main = waitForWindow(s, "Halcyte");
    ASSERT_FALSE(main.empty());
    openUpdatesPage(s, main);
    std::string page = waitForWindow(s, "Halcyte updates");
    ASSERT_FALSE(page.empty()) << "Help > Check for updates... opens the page";

    // Typed as a user does, into the page that has the focus: the channel list is focused
    // first, Down picks "Beta", three Tabs reach the proxy; then a click on OK.
    std::vector<std::string> keys{"key", "--delay", "80", "Down", "Tab", "Tab", "Tab", "End"};
    for (int i = 0; i < 8; ++i) keys.push_back("BackSpace");
    ASSERT_EQ(s.x.run("xdotool", keys), 0);
    ASSERT_EQ(s.x.run("xdotool", {"type", "--delay", "60", "none"}), 0);
    clickIn(s, page, kOkX, kButtonY);
    ASSERT_TRUE(waitForIniValue(data, "proxy", "none"));
    const std::string read = peers::python(
        "import configparser, sys\n"
        "c = configparser.ConfigParser()\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1], encoding='utf-16')\n"
        "print(c['update']['channel'], c['update']['proxy'])\n",
        {(data / "update.ini").string()});
    EXPECT_EQ(read, "beta none\n");
    EXPECT_TRUE(waitForWindow(s, "Halcyte updates", false).empty()) << "OK closed the page";

    // Reopened, "Check now" finds the beta; the popup offers it while the page stays open.
    openUpdatesPage(s, main);
    page = waitForWindow(s, "Halcyte updates");
    ASSERT_FALSE(page.empty());
    clickIn(s, page, kCheckNowX, kButtonY);
    ASSERT_TRUE(studio.waitForLine("UPDATE ui popup: Halcyte 0.9.1-beta.1 is available | Update now", 60s));
    EXPECT_FALSE(waitForWindow(s, "Halcyte update").empty()) << "the popup";
    EXPECT_FALSE(s.window("^Halcyte updates$").empty()) << "the page is still open";
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "updates-page-check-now.png").string()});
    EXPECT_NE(readAll(fs::path(s.home) / "requests.txt").find("/halcyte/beta/studio/latest.json"), std::string::npos);

    clickIn(s, page, kOkX, kButtonY);
    EXPECT_TRUE(waitForWindow(s, "Halcyte updates", false).empty());
    // Once the page has closed, the popup takes the pointer again: "What's new" turns white under it.
    const std::optional<Geometry> popup = windowGeometry(s.x, s.window("^Halcyte update$"));
    ASSERT_TRUE(popup);
    const int linkY = popup->y + popup->height - 42 - 13;
    s.x.run("xdotool", {"mousemove", std::to_string(popup->x + 40), std::to_string(linkY)});
    s.x.run("xdotool", {"mousemove", std::to_string(popup->x + 41), std::to_string(linkY)});
    const auto whitestOfLink = [&] {
        std::uint32_t best = 0;  // the blue level: white text has it, the orange link has not
        for (int y = linkY - 6; y <= linkY + 6; y += 2)
            for (int x = popup->x + 16; x <= popup->x + 90; x += 2) best = std::max(best, s.x.rootPixel(x, y) & 0xFFu);
        return best;
    };
    std::uint32_t link = 0;
    for (int i = 0; i < 100 && link < 0xE0; ++i, std::this_thread::sleep_for(100ms)) link = whitestOfLink();
    EXPECT_GE(link, 0xE0u) << "the link under the pointer is white";
    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT END normal", 60s));
    EXPECT_EQ(studio.finish(), 0);
}
