#pragma once
// A fake install root for the host integration tests (the record, the `integrations` folder
// and a stand-in installer script that records its arguments and working folder), and
// stand-in host programs: copies of `sleep` under a host's executable name.

#include "platform/os/child_process.h"
#include "services/update/install_info.h"
#include "storage/storage_test_support.h"
#include "support/process_driver.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace host_test {

namespace fs = std::filesystem;

// Writes its arguments, one a line, then "cwd=<folder>", into args.txt beside itself (whole,
// by a rename), says something on both output streams, and exits with the number in
// exit-code beside itself (0 when missing).
inline const char* kRecordingScript =
    "dir=$(dirname \"$0\")\n"
    ": > \"$dir/args.part\"\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$dir/args.part\"; done\n"
    "printf 'cwd=%s\\n' \"$(pwd -P)\" >> \"$dir/args.part\"\n"
    "echo \"installer output: $*\"\n"
    "echo \"installer warning\" >&2\n"
    "mv \"$dir/args.part\" \"$dir/args.txt\"\n"
    "code=0\n"
    "[ -f \"$dir/exit-code\" ] && code=$(cat \"$dir/exit-code\")\n"
    "exit \"$code\"\n";

struct FakeInstall {
    fs::path root;
    explicit FakeInstall(const std::string& name) : root(fs::canonical(test_support::freshFolder(name))) {
        fs::create_directories(root / "bin");
        fs::create_directories(root / "integrations");
        writeRecord("{}");
        withScript(true);
    }
    void writeRecord(const std::string& bytes) const {
        std::ofstream(root / "host-integrations.json", std::ios::binary) << bytes;
    }
    void withScript(bool present) const {
        if (present) std::ofstream(root / "Install-HostIntegrations.sh") << kRecordingScript;
        else fs::remove(root / "Install-HostIntegrations.sh");
    }
    void exitCode(int code) const { std::ofstream(root / "exit-code") << code; }
    halcyte_update::InstallInfo info() const {
        halcyte_update::InstallInfo info;
        info.installRoot = root.string();
        return info;
    }
    // The arguments of the script's last run, once it has recorded them (empty after 60 s).
    std::vector<std::string> waitForArguments() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(root / "args.txt") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return recordedArguments();
    }
    std::vector<std::string> recordedArguments() const {
        std::vector<std::string> lines;
        std::ifstream in(root / "args.txt");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// A copy of `sleep` named as a host's executable, running until the test ends.
class StandInHost {
public:
    explicit StandInHost(const std::string& executableName) {
        const fs::path folder = test_support::freshFolder("standin_" + executableName);
        const fs::path program = folder / executableName;
        fs::copy_file("/bin/sleep", program);
        fs::permissions(program, fs::perms::owner_all);
        child_ = os_process::spawnWithPipe({program.string(), "600"});
    }
    ~StandInHost() {
        if (child_.pid > 0) {
            os_process::killGroup(child_.pid);
            os_process::waitExit(child_.pid, -1);
        }
        if (child_.outputFd >= 0) ::close(child_.outputFd);
    }
    StandInHost(const StandInHost&) = delete;
    StandInHost& operator=(const StandInHost&) = delete;
    bool running() const { return child_.pid > 0; }
    // Ends it and waits until it has gone.
    void stop() {
        if (child_.pid <= 0) return;
        os_process::killGroup(child_.pid);
        os_process::waitExit(child_.pid, -1);
        child_.pid = -1;
    }

private:
    os_process::ChildProcess child_;
};

}  // namespace host_test
