// The error box of a failed open: two buttons while problem reports cannot be sent, and
// "Open log" hands the desktop's opener the failure's own log, or a text file of the
// message and the details written into the private temp folder.
#include "tools_fixture.h"

#include <unistd.h>

#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "storage/process_temp_folder.h"
#include "studio/tools/open_error_box.h"
#include "ui/documents/open_error_text.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace {

using namespace tools_test;

// Runs `action` once the box is on the screen (a timer fires inside its modal loop).
std::function<void(wl::WindowHandle)> g_inside;
void insideTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    const wl::WindowHandle box = currentMessageBoxWindow();
    if (!box || !wl::isWindowVisible(box)) return;
    wl::killTimer(0, id);
    auto action = std::move(g_inside);
    g_inside = nullptr;
    if (action) action(box);
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(ToolsTest, TheOpenErrorBoxOpensTheFailuresLogOrItsOwnTextFile) {
    const std::filesystem::path log = folder() / "prepare.log";
    std::ofstream(log) << "step bake_lights failed\n";
    const std::string missing = (folder() / "gone.log").string();
    const std::filesystem::path own =
        storage::createProcessTempFolder() / ("Halcyte-open-error-" + std::to_string(::getpid()) + ".txt");
    struct Case {
        std::string name, text;
        int button;  // 0 "OK", 1 "Open log"
        std::string opened;  // empty: nothing
    };
    const std::vector<Case> cases = {
        {"the log the failure names", "Scene preparation failed at bake_lights; see " + log.string(), 1, log.string()},
        {"a named log that is gone", "Scene preparation failed at bake_lights; see " + missing, 1, own.string()},
        {"no log at all", "Halcyte could not open the scene:\n\nbad header", 1, own.string()},
        {"OK opens nothing", "Halcyte could not open the scene:\n\nbad header", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder() / "opened.txt");
        std::vector<std::string> labels;
        g_inside = [&](wl::WindowHandle box) {
            for (wl::WindowHandle child : wl::descendantWindows(box)) labels.push_back(wl::getWindowText(child));
            // The box's buttons answer as controls 1000, 1001, ... from the left.
            wl::postMessage(box, wl::WM_COMMAND, static_cast<std::uintptr_t>(1000 + c.button), 0);
        };
        wl::setTimer(0, 78, 1, insideTimer);
        studio::reportOpenOrSaveError(0, c.text, "Open scene", "", false);
        EXPECT_NE(std::find(labels.begin(), labels.end(), "Open log"), labels.end());
        EXPECT_EQ(std::find(labels.begin(), labels.end(), "Send report..."), labels.end())
            << "no report can be sent without the product's service";
        const std::vector<std::string> opened = this->opened();
        if (c.opened.empty()) {
            EXPECT_TRUE(opened.empty());
            continue;
        }
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], c.opened);
        if (c.opened == own.string()) {
            EXPECT_EQ(readAll(own), studio::openErrorFileText("Halcyte could not open a scene",
                                                              documents::classifyOpenError(c.text).message, c.text));
            EXPECT_TRUE(readAll(own).starts_with("\xEF\xBB\xBFHalcyte could not open a scene.\r\n\r\n"));
        }
    }
}
