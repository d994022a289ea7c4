// The Updates page as a user meets it in the real studio on a private X server: Help >
// "Check for updates..." opens it, and what is chosen there lands in update.ini.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "services/update/update_settings.h"
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "studio_display.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// The centre of the page's OK button at scale 1, in the page's client area.
constexpr const char* kOkX = "344";
constexpr const char* kOkY = "376";

// The first visible window whose whole title is `title`; empty when there is none.
std::string visibleWindow(XvfbServer& x, const std::string& title) {
    std::string found;
    x.run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}, &found);
    std::istringstream windows(found);
    std::string window;
    windows >> window;
    return window;
}

// Waits until a window of that title is shown (`shown`) or none is; the window, or empty.
std::string waitForWindow(XvfbServer& x, const std::string& title, bool shown = true) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string window = visibleWindow(x, title);
    while (window.empty() == shown && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        window = visibleWindow(x, title);
    }
    return window;
}

// Waits until update.ini's key holds `value`.
bool waitForIniValue(const fs::path& folder, const std::string& key, const std::string& value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (halcyte_update::readUpdateIniText(folder / "update.ini", key) == value) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

TEST(UpdatesPageProcess, TheHelpMenuOpensThePageAndOkStoresChannelAndProxy) {
    XvfbServer x;
    if (!x.running()) GTEST_SKIP() << "Xvfb is not installed";
    const fs::path home = freshFolder("updates-page-process");
    const ProcessOptions options = studioOnDisplay(x, home.string());
    LiveProcess studio(halcyteBinary(), {"--offline"}, options);
    ASSERT_TRUE(studio.waitForLine("EMPTY READY offline ms=", std::chrono::seconds(60)));
    const std::string main = waitForWindow(x, "Halcyte");
    ASSERT_FALSE(main.empty());
    ASSERT_EQ(x.run("xdotool", {"key", "--window", main, "--delay", "80", "alt+h", "End", "Up", "Return"}), 0);
    const std::string page = waitForWindow(x, "Halcyte updates");
    ASSERT_FALSE(page.empty()) << "Help > Check for updates... opens the page";

    // Typed as a user does, into the page that has the focus: the channel list is focused
    // first, Down picks "Beta", three Tabs reach the proxy; then a click on OK.
    std::vector<std::string> keys{"key", "--delay", "80", "Down", "Tab", "Tab", "Tab", "End"};
    for (int i = 0; i < 8; ++i) keys.push_back("BackSpace");
    ASSERT_EQ(x.run("xdotool", keys), 0);
    ASSERT_EQ(x.run("xdotool", {"type", "--delay", "60", "none"}), 0);
    ASSERT_EQ(x.run("xdotool", {"mousemove", "--window", page, kOkX, kOkY, "click", "1"}), 0);

    const fs::path data = home / "config" / "halcyte";
    ASSERT_TRUE(waitForIniValue(data, "proxy", "none"));
    const std::string read = peers::python(
        "import configparser, sys\n"
        "c = configparser.ConfigParser()\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1], encoding='utf-16')\n"
        "print(c['update']['channel'], c['update']['proxy'])\n",
        {(data / "update.ini").string()});
    EXPECT_EQ(read, "beta none\n");
    EXPECT_TRUE(waitForWindow(x, "Halcyte updates", false).empty()) << "OK closed the page";
    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
    EXPECT_EQ(studio.finish(), 0);
}
