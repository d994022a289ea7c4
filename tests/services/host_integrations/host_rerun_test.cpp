// The deferred host-integration rerun: what it reads, when it waits, and the script's
// arguments, with real stand-in host processes and a fake script that records its arguments.

#include "services/host_integrations/host_processes.h"
#include "services/host_integrations/host_profile_watch.h"
#include "services/host_integrations/host_rerun.h"
#include "services/update/update_log.h"
#include "host_integrations_fixture.h"
#include "platform/os/process_identity.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace halcyte_update;
using namespace host_test;

// Seams that see the given executables and record the start instead of starting.
struct RecordingSeams {
    std::optional<std::vector<std::string>> names = std::vector<std::string>{};
    std::vector<std::vector<std::string>> started;
    HostRerunSeams seams() {
        HostRerunSeams s = systemHostRerunSeams();
        s.runningNames = [this] { return names; };
        s.start = [this](const std::vector<std::string>& argv, const fs::path&) {
            started.push_back(argv);
            return 0;
        };
        return s;
    }
};

std::string lastUpdateLine(const test_support::LogCapture& capture) { return capture.last("UPDATE "); }

// The executable names of this test's own child processes, read from /proc as the watcher
// reads every process: what the watcher sees of the stand-ins, and nothing of a Blender that
// someone else runs on the same machine meanwhile (another run of this suite, say).
std::optional<std::vector<std::string>> ownChildrenNames() {
    const std::optional<std::vector<os_process::ProcessEntry>> processes = os_process::listProcesses();
    if (!processes) return std::nullopt;
    std::vector<std::string> names;
    for (const os_process::ProcessEntry& process : *processes) {
        if (process.parentPid != static_cast<std::uint32_t>(::getpid())) continue;
        std::error_code error;
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(process.pid) + "/exe", error);
        names.push_back(error ? process.name : exe.filename().string());
    }
    return names;
}

TEST(HostRerun, OnlyMaxAndBlenderAreDeferredHostsInFileOrder) {
    FakeInstall install("rerun_read");
    const struct {
        const char* json;
        std::vector<std::string> hosts;
    } rows[] = {
        {R"({"deferredHosts":["max","Maya","Blender","Blender"]})", {"Blender", "Blender"}},
        {R"({"deferredHosts":"Max"})", {"Max"}},
        {R"({"deferredHosts":[7,"Max",null,"Blender"]})", {"Max", "Blender"}},
        {R"({"deferredHosts":[]})", {}},
        {R"({"deferredHosts":{"Max":1}})", {}},
        {"\xEF\xBB\xBF{\"deferredHosts\":\"Blender\"}", {"Blender"}},
        {"[\"Max\"]", {}},
        {"", {}},
    };
    for (const auto& row : rows) {
        install.writeRecord(row.json);
        EXPECT_EQ(readDeferredHosts(install.root), row.hosts) << row.json;
    }
    fs::remove(install.root / "host-integrations.json");
    EXPECT_TRUE(readDeferredHosts(install.root).empty());
}

TEST(HostRerun, WaitsWhileAHostRunsAndOtherwiseStartsTheScript) {
    FakeInstall install("rerun_decide");
    const std::string root = install.root.string();
    const struct {
        const char* deferred;
        std::optional<std::vector<std::string>> running;  // none: the process list cannot be read
        bool withScript;
        const char* switchValue;  // nullptr: unset
        std::string line;         // "" : no line
        std::vector<std::string> stillRunning;
        bool started;
    } rows[] = {
        {R"("Max")", std::vector<std::string>{"3dsmax"}, true, nullptr,
         "host integrations deferred (Max): still running, not updated yet", {"Max"}, false},
        {R"(["Blender"])", std::vector<std::string>{"3dsmax.exe"}, true, nullptr,
         "host integrations deferred (Blender): waiting, Max runs", {}, false},
        {R"(["Blender"])", std::vector<std::string>{"bash", "BLENDER"}, true, nullptr,
         "host integrations deferred (Blender): still running, not updated yet", {"Blender"}, false},
        {R"(["max","Maya","Blender","Blender"])", std::vector<std::string>{}, true, nullptr,
         "host integrations deferred (Blender,Blender): host closed, Install-HostIntegrations.sh started", {}, true},
        {R"(["Max","Blender"])", std::nullopt, true, nullptr,
         "host integrations deferred (Max,Blender): still running, not updated yet", {"Max", "Blender"}, false},
        {R"(["Blender"])", std::vector<std::string>{}, false, nullptr,
         "host integrations deferred (Blender): Install-HostIntegrations.sh missing", {}, false},
        {R"(["Blender"])", std::vector<std::string>{}, true, "1",
         "host integrations deferred (Blender): rerun disabled (HALCYTE_NO_HOST_REINSTALL)", {}, false},
        {R"(["Blender"])", std::vector<std::string>{}, true, "0",
         "host integrations deferred (Blender): host closed, Install-HostIntegrations.sh started", {}, true},
        {R"(["Blender"])", std::vector<std::string>{}, true, "yes",
         "host integrations deferred (Blender): host closed, Install-HostIntegrations.sh started", {}, true},
        {R"(["Blender"])", std::vector<std::string>{}, true, "",
         "host integrations deferred (Blender): host closed, Install-HostIntegrations.sh started", {}, true},
        {R"([])", std::vector<std::string>{"3dsmax"}, true, nullptr, "", {}, false},
    };
    for (const auto& row : rows) {
        install.writeRecord(std::string("{\"deferredHosts\":") + row.deferred + "}");
        install.withScript(row.withScript);
        std::map<std::string, std::string> env;
        if (row.switchValue) env["HALCYTE_NO_HOST_REINSTALL"] = row.switchValue;
        storage_test::ScopedEnvironment scoped(env);
        RecordingSeams recording;
        recording.names = row.running;
        test_support::LogCapture capture;
        const HostRerunResult result = rerunDeferredHostIntegrations(install.info(), recording.seams());
        const std::string label = std::string(row.deferred) + " " + (row.switchValue ? row.switchValue : "-");
        EXPECT_EQ(lastUpdateLine(capture), row.line.empty() ? "" : "UPDATE " + row.line) << label;
        EXPECT_EQ(result.stillRunning, row.stillRunning) << label;
        EXPECT_EQ(result.started, row.started) << label;
        EXPECT_EQ(recording.started.size(), row.started ? 1u : 0u) << label;
    }
}

TEST(HostRerun, NothingHappensWithoutAnInstallRootOrWithHostIntegrationsOff) {
    FakeInstall install("rerun_off");
    install.writeRecord(R"({"deferredHosts":"Blender"})");
    RecordingSeams recording;
    InstallInfo off = install.info();
    off.hostIntegrations = false;
    InstallInfo rootless = install.info();
    rootless.installRoot.clear();
    test_support::LogCapture capture;
    for (const InstallInfo& info : {off, rootless}) {
        const HostRerunResult result = rerunDeferredHostIntegrations(info, recording.seams());
        EXPECT_TRUE(result.deferredHosts.empty() && !result.started);
    }
    EXPECT_TRUE(recording.started.empty());
    EXPECT_EQ(capture.count("UPDATE "), 0u);
}

TEST(HostRerun, AStartThatFailsIsLoggedWithItsErrorAndStartsNothing) {
    FakeInstall install("rerun_start_fails");
    install.writeRecord(R"({"deferredHosts":["Max","Blender"]})");
    HostRerunSeams seams = systemHostRerunSeams();
    seams.runningNames = [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{}); };
    seams.start = [](const std::vector<std::string>&, const fs::path&) { return 13; };
    test_support::LogCapture capture;
    const HostRerunResult result = rerunDeferredHostIntegrations(install.info(), seams);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.deferredHosts, (std::vector<std::string>{"Max", "Blender"}));
    EXPECT_EQ(lastUpdateLine(capture), "UPDATE host integrations deferred (Max,Blender): rerun could not start (error 13)");
}

TEST(HostRerun, TheScriptGetsOneArgumentPerValueWhateverTheValuesHold) {
    FakeInstall install("rerun \"args\" -Hosts Max");
    InstallInfo info = install.info();
    info.enableBlender = false;
    info.maxRoot = "/max \" -AppPluginsRoot \"/evil";
    EXPECT_EQ(rerunArguments(info),
              (std::vector<std::string>{"/bin/sh", (install.root / "Install-HostIntegrations.sh").string(), "-InstallRoot",
                                        install.root.string(), "-NoBlenderAddonEnable", "-MaxRoot", info.maxRoot}));
    info.enableBlender = true;
    info.blenderRoot = "/b";
    info.appPluginsRoot = "/p";
    EXPECT_EQ(rerunArguments(info),
              (std::vector<std::string>{"/bin/sh", (install.root / "Install-HostIntegrations.sh").string(), "-InstallRoot",
                                        install.root.string(), "-BlenderRoot", "/b", "-MaxRoot", info.maxRoot,
                                        "-AppPluginsRoot", "/p"}));

    // The real start: the script runs detached in the install root and records its arguments.
    install.writeRecord(R"({"deferredHosts":["Blender"]})");
    HostRerunSeams seams = systemHostRerunSeams();
    seams.runningNames = [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{}); };
    info.blenderRoot.clear();
    info.appPluginsRoot.clear();
    const HostRerunResult result = rerunDeferredHostIntegrations(info, seams);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(install.waitForArguments(), (std::vector<std::string>{"-InstallRoot", install.root.string(), "-MaxRoot",
                                                                     info.maxRoot, "cwd=" + install.root.string()}));
}

TEST(HostRerun, RealHostProcessesAreSeenByTheirExecutableName) {
    StandInHost max("3dsmax");
    StandInHost wineMax("3dsmax.exe");
    StandInHost blender("blender");
    ASSERT_TRUE(max.running() && wineMax.running() && blender.running());
    const std::optional<std::vector<std::string>> names = host_integrations::runningExecutableNames();
    ASSERT_TRUE(names);
    EXPECT_NE(std::find(names->begin(), names->end(), "blender"), names->end());
    EXPECT_NE(std::find(names->begin(), names->end(), "3dsmax.exe"), names->end());
    EXPECT_TRUE(isHostRunning("Max"));
    EXPECT_TRUE(isHostRunning("Blender"));
    EXPECT_FALSE(isHostRunning("Maya"));

    // "Max" deferred while 3ds Max runs: nothing started, whatever else runs.
    FakeInstall install("rerun_real");
    install.writeRecord(R"({"deferredHosts":"Max"})");
    test_support::LogCapture capture;
    const HostRerunResult result = rerunDeferredHostIntegrations(install.info());
    EXPECT_EQ(result.stillRunning, std::vector<std::string>{"Max"});
    EXPECT_FALSE(result.started);
    EXPECT_EQ(lastUpdateLine(capture), "UPDATE host integrations deferred (Max): still running, not updated yet");

    // The watcher over the same processes: a new Blender profile waits while Blender runs and
    // gets its run once Blender has closed. It sees this test's own processes only: that no
    // Blender runs is true of them, not of the machine.
    install.writeRecord("{}");
    fs::create_directories(install.root / "blender" / "4.2");
    host_integrations::HostProfileWatchSeams watchSeams = host_integrations::systemHostProfileWatchSeams();
    watchSeams.runningNames = ownChildrenNames;
    ASSERT_TRUE(host_integrations::hostRunningIn("Blender", ownChildrenNames(), false));
    host_integrations::HostProfileWatcher watcher({install.root, install.root / "blender", {}, true}, watchSeams);
    watcher.runPass();
    EXPECT_EQ(capture.last("HOST PROFILES "), "HOST PROFILES new Blender profile(s) 4.2: waiting until Blender is closed");
    EXPECT_FALSE(fs::exists(install.root / "args.txt"));
    blender.stop();
    watcher.runPass();
    EXPECT_EQ(install.recordedArguments(),
              (std::vector<std::string>{"-InstallRoot", install.root.string(), "-Hosts", "Blender", "-OnlyNewProfiles",
                                        "-BlenderRoot", (install.root / "blender").string(), "-MaxRoot", "",
                                        "cwd=" + install.root.string()}));
    EXPECT_EQ(capture.count("HOST PROFILES new Blender"), 1u);
    while (host_integrations::takeHostProfileMessage()) {
    }
}

TEST(HostRerun, ProcessNamesMatchIgnoringCaseAndATrailingExe) {
    const struct {
        const char* executable;
        const char* process;
        bool match;
    } rows[] = {
        {"blender", "blender.exe", true},   {"Blender.EXE", "blender.exe", true}, {"3dsmax", "3dsmax.exe", true},
        {"3dsmax.exe", "3dsmax.exe", true}, {"blender-4.2", "blender.exe", false}, {"blender.exe.bak", "blender.exe", false},
        {"", "blender.exe", false},         {".exe", "blender.exe", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(host_integrations::processNameMatches(row.executable, row.process), row.match) << row.executable;
}

}  // namespace
