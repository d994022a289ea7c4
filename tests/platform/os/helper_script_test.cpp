#include "platform/os/helper_script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& file, bool executable) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    ::chmod(file.c_str(), executable ? 0755 : 0644);
}

// PATH and the current folder for one case; both restored afterwards.
class Surroundings {
public:
    Surroundings(const std::string& path, const fs::path& cwd) : cwd_(fs::current_path()) {
        const char* old = std::getenv("PATH");
        hadPath_ = old != nullptr;
        if (old) oldPath_ = old;
        ::setenv("PATH", path.c_str(), 1);
        fs::current_path(cwd);
    }
    ~Surroundings() {
        fs::current_path(cwd_);
        if (hadPath_) ::setenv("PATH", oldPath_.c_str(), 1);
        else ::unsetenv("PATH");
    }

private:
    fs::path cwd_;
    std::string oldPath_;
    bool hadPath_ = false;
};

}  // namespace

// The bundled interpreter first; else the script in the install root with a python3 from an
// absolute PATH entry. A python3 planted in the current folder, or in a folder that a
// relative or empty PATH entry names, is never run.
TEST(HelperScript, FindsTheBundledRuntimeOrAnAbsolutePython) {
    const fs::path top = fs::temp_directory_path() / ("helper-script-" + std::to_string(::getpid()));
    fs::remove_all(top);
    const fs::path bundled = top / "bundled", beside = top / "beside", bare = top / "bare", planted = top / "planted";
    touch(bundled / "runtime/python/python3", true);
    touch(bundled / "app/kel4096/prepare_open.py", false);
    touch(beside / "prepare_open.py", false);
    fs::create_directories(bare);
    touch(top / "system/python3", true);
    touch(top / "nopython/other", true);
    // The planted interpreters: in the current folder and in "bin" below it.
    touch(planted / "python3", true);
    touch(planted / "bin/python3", true);
    fs::create_directories(planted / "bin");

    const std::string system = (top / "system").string(), nopython = (top / "nopython").string();
    struct Case {
        const char* name;
        fs::path root;
        std::string path;
        bool found;
        fs::path interpreter, script;
    };
    const Case cases[] = {
        {"bundled", bundled, nopython, true, bundled / "runtime/python/python3", bundled / "app/kel4096/prepare_open.py"},
        {"beside, absolute PATH", beside, nopython + ":" + system, true, top / "system/python3",
         beside / "prepare_open.py"},
        {"beside, relative entry first", beside, "bin:" + system, true, top / "system/python3",
         beside / "prepare_open.py"},
        {"beside, only relative and empty entries", beside, "bin::.:" + nopython, false, {}, {}},
        {"beside, no python3", beside, nopython, false, {}, {}},
        {"no script anywhere", bare, system, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surroundings around(c.path, planted);
        const os_process::HelperScript found = os_process::locateHelperScript(c.root, "prepare_open.py");
        EXPECT_EQ(found.found, c.found);
        if (!c.found) continue;
        EXPECT_EQ(found.interpreter, c.interpreter);
        EXPECT_EQ(found.script, c.script);
    }
    fs::remove_all(top);
}

TEST(HelperScript, SearchAbsolutePathSkipsFoldersAndPlainFiles) {
    const fs::path top = fs::temp_directory_path() / ("helper-path-" + std::to_string(::getpid()));
    fs::remove_all(top);
    fs::create_directories(top / "a/tool");         // a folder of that name
    touch(top / "b/tool", false);                  // not executable
    touch(top / "c/tool", true);
    Surroundings around((top / "a").string() + ":" + (top / "b").string() + ":" + (top / "c").string(), top);
    EXPECT_EQ(os_process::searchAbsolutePath("tool"), top / "c/tool");
    EXPECT_EQ(os_process::searchAbsolutePath("missing"), fs::path());
    fs::remove_all(top);
}
