#pragma once
// A private install of the studio for the converter's tests: the program and what it loads
// from beside it hard-linked into bin/, the Python runtime as a link to the machine's Python
// interpreter (itself, as an install ships it, not a version manager's shim), and the helper
// scripts the test gives in app/kel4096.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>

#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/process_state.h"
#include "support/scene_folder_copy.h"
#include "studio_session.h"

namespace open_test {

namespace fs = std::filesystem;

inline const fs::path kSampleFolder = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "fixtures" / "interior";

struct Install {
    fs::path root;
    fs::path program() const { return root / "bin" / "halcyte"; }
    fs::path scripts() const { return root / "app" / "kel4096"; }
    void addScript(const std::string& name, const std::string& text) const { std::ofstream(scripts() / name) << text; }
};

inline Install makeInstall(const std::string& name) {
    Install install{test_support::freshFolder(name)};
    const fs::path real = fs::canonical(test_support::halcyteBinary());
    fs::create_directories(install.root / "bin");
    fs::create_hard_link(real, install.program());
    for (const auto& e : fs::directory_iterator(real.parent_path())) {
        const std::string file = e.path().filename().string();
        if (e.is_regular_file() && file.starts_with("lib")) fs::create_hard_link(e.path(), install.root / "bin" / file);
    }
    fs::create_directories(install.root / "bin" / "kernels");
    for (const auto& e : fs::directory_iterator(real.parent_path() / "kernels"))
        fs::create_hard_link(e.path(), install.root / "bin" / "kernels" / e.path().filename());
    fs::create_directories(install.root / "runtime" / "python");
    fs::create_symlink(peers::pythonInterpreter(), install.root / "runtime" / "python" / "python3");
    fs::create_directories(install.scripts());
    return install;
}

// The sample scene as a prepared folder at `folder`: its prepared record names `source`, and
// its stamp says which stage versions made it (`stamp` empty: no stamp).
inline void writePreparedSample(const fs::path& folder, const fs::path& source, const std::string& stamp) {
    test_support::copySceneFiles(kSampleFolder, folder, [](const fs::path& file) { return file.extension() != ".pstudio"; });
    std::ofstream(folder / "prepared.json") << "{\"format\": \"HalcytePreparedScene\", \"source\": \"" << source.string() << "\"}";
    if (!stamp.empty()) std::ofstream(folder / "prepare-version.json") << stamp;
}

// The shipped converter, as the build tree holds it, in the install's app/kel4096.
inline void addShippedConverter(const Install& install) {
    const fs::path built = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "app" / "kel4096";
    for (const auto& e : fs::directory_iterator(built))
        if (e.path().extension() == ".py") fs::copy_file(e.path(), install.scripts() / e.path().filename());
}

// How many pixels inside the progress bar's frame (the rows between its long grey edges) have
// its fill colour: the dialog's Cancel button shares that colour, so the rest does not count.
inline int barFillPixels(const std::string& display, const std::string& window, const fs::path& png) {
    test_support::ProcessOptions options;
    options.setEnv["DISPLAY"] = display;
    if (test_support::runProcess(peers::resolve("import"), {"-window", window, png.string()}, options).exitCode != 0)
        return -1;
    const test_support::ProcessResult counted = test_support::runProcess(
        peers::resolve("python3"),
        {"-c",
         "import sys\nfrom PIL import Image\n"
         "im = Image.open(sys.argv[1]).convert('RGB')\nw, h = im.size\npx = im.load()\n"
         "frame = [y for y in range(h) if sum(px[x, y] == (82, 82, 82) for x in range(w)) > w // 2]\n"
         "print(sum(px[x, y] == (232, 125, 13) for y in range(frame[0], frame[-1]) for x in range(w)) if frame else 0)\n",
         png.string()});
    return counted.exitCode == 0 ? std::stoi(counted.out) : -1;
}

// A stamp whose materials, lights and environment stages are older than the program's.
inline const std::string kStaleStamp =
    R"({"format": "HalcytePrepareVersion", "texture_size": 2048, "stages": {"geometry": {"version": 1},
 "materials": {"version": 2, "products": {"material-compiler": 1, "texture-service": 1}}, "textures": {"version": 1},
 "lights": {"version": 1}, "environment": {"version": 1}, "bindings": {"version": 1}}})";
inline const std::string kCurrentStamp =
    R"({"format": "HalcytePrepareVersion", "texture_size": 2048, "stages": {"geometry": {"version": 1},
 "materials": {"version": 4, "products": {"material-compiler": 1, "texture-service": 1}}, "textures": {"version": 1},
 "lights": {"version": 4}, "environment": {"version": 2}, "bindings": {"version": 1}}})";

// The process has ended (gone, or a zombie waiting to be reaped), within ten seconds.
inline bool processGone(pid_t pid) { return test_support::processEndsWithin(pid, std::chrono::seconds(10)); }

// A window of the session's display whose name matches `name`, within thirty seconds.
inline std::string visibleWindow(studio_test::StudioSession& session, const std::string& name) {
    for (int i = 0; i < 300; ++i) {
        const std::string found = session.window(name);
        if (!found.empty() && found.find_first_not_of("0123456789") == std::string::npos) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// File > Open (Ctrl+O) on the studio's window, the fake dialog answering `file`.
inline bool openThroughDialog(studio_test::StudioSession& session, const fs::path& file) {
    std::ofstream(session.answerFile) << file.string() << "\n";
    const std::string main = visibleWindow(session, "^Halcyte");
    return !main.empty() && session.x.run("xdotool", {"key", "--window", main, "ctrl+o"}) == 0;
}

}  // namespace open_test
