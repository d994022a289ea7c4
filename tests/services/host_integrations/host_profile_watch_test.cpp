// The host profile watcher: when it passes, what it runs for which profiles, the lines and
// the one message it leaves, with a clock of its own; and the installer run with a real
// stand-in script.

#include "services/host_integrations/host_profile_watch.h"
#include "host_integrations_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace host_integrations;
using namespace host_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pending message outlives the watcher that left it, and taking it clears it. Without this a
// test could read a message from an earlier test or table row.
void drainMessage() {
    while (takeHostProfileMessage()) {
    }
}

// A watcher over a fake install with host roots of its own, a clock that only moves when the
// watcher sleeps or an installer run takes time, and recorded runs.
struct WatchBench {
    // Must stay ahead of the two host roots, whose initialisers read install.root; members are
    // initialised in the order they are declared. The same holds for t0 and now.
    FakeInstall install;
    fs::path blender = install.root / "hosts" / "blender";
    fs::path max = install.root / "hosts" / "3dsMax";
    Clock::time_point t0 = Clock::time_point() + 1000h;
    Clock::time_point now = t0;
    std::vector<std::string> running;  // executable names the process list shows
    // Makes the list come back as nullopt, which is different from throwing: a pass goes on after
    // nullopt but is given up after an exception.
    bool listFails = false;
    std::vector<std::string> runs;      // host keys, in order
    std::vector<double> nameChecksAt;   // seconds since t0 of each look at the process list
    int exitCode = 0;
    // How far one installer run moves the clock.
    std::chrono::seconds runTakes{0};

    explicit WatchBench(const std::string& name) : install(name) {
        fs::create_directories(blender);
        fs::create_directories(max);
        drainMessage();
    }
    // For Blender the version folder by itself makes a profile, while a Max profile also needs a
    // scripts folder inside its language folder.
    void addBlender(const std::string& version) { fs::create_directories(blender / version); }
    void addMax(const std::string& version, const std::string& language) {
        fs::create_directories(max / version / language / "scripts");
    }
    HostProfileWatchConfig config() const { return {install.root, blender, max, true}; }
    // The seams hold a pointer to this bench, so it must outlive the watcher and stay where it is.
    // They read the members at each call, so a test can change running after the watcher has been
    // built.
    HostProfileWatcher watcher() {
        HostProfileWatchSeams seams;
        seams.clock.now = [this] { return now; };
        // Waiting just moves the clock forward, so minutes of watching take no real time.
        seams.clock.sleep = [this](std::chrono::milliseconds d) { now += d; };
        seams.runningNames = [this]() -> std::optional<std::vector<std::string>> {
            // Noted before the result is chosen, so a look that fails is counted as well.
            nameChecksAt.push_back(secondsSinceStart());
            if (listFails) return std::nullopt;
            return running;
        };
        seams.runInstaller = [this](const HostProfileWatchConfig&, std::string_view key) {
            runs.emplace_back(key);
            // Moved before returning, so that the watcher sees the run as having taken this long.
            now += runTakes;
            return exitCode;
        };
        return HostProfileWatcher(config(), seams);
    }
    double secondsSinceStart() const { return std::chrono::duration<double>(now - t0).count(); }
};

TEST(HostProfileWatch, FirstPassTenSecondsAfterStartThenTwoMinutesAfterEachPassEnds) {
    WatchBench bench("watch_timing");
    bench.addBlender("4.2");
    bench.addMax("2025 - 64bit", "ENU");
    bench.running = {"3dsmax"};
    bench.runTakes = 5min;
    HostProfileWatcher watcher = bench.watcher();
    watcher.waitForFirstPass();
    EXPECT_EQ(bench.secondsSinceStart(), 10.0);
    watcher.passAndWait();  // Blender runs for five minutes; 3ds Max is waited for
    watcher.passAndWait();
    // Passes at 10 s and at 10 + 300 + 120 s: a five-minute run puts seven minutes between them.
    EXPECT_EQ(bench.nameChecksAt, (std::vector<double>{10.0, 310.0, 430.0}));
    EXPECT_EQ(bench.runs, std::vector<std::string>{"Blender"});
}

TEST(HostProfileWatch, ARunningHostIsWaitedForWithOneLineThenRunOnceAfterItCloses) {
    WatchBench bench("watch_waiting");
    bench.addBlender("4.2");
    // Host names are matched without regard to case: "Blender" holds the install back here, as
    // "blender" does in the table further down.
    bench.running = {"bash", "Blender"};
    HostProfileWatcher watcher = bench.watcher();
    test_support::LogCapture capture;
    // Three passes find the same host running, yet the waiting line is expected once, not once a
    // pass.
    for (int i = 0; i < 3; ++i) watcher.runPass();
    EXPECT_TRUE(bench.runs.empty());
    EXPECT_EQ(capture.all("HOST PROFILES "),
              std::vector<std::string>{"HOST PROFILES new Blender profile(s) 4.2: waiting until Blender is closed"});
    bench.running.clear();
    watcher.runPass();
    // The recorded run does not update the install record, so the scan still reports 4.2 as new.
    // It is the watcher's own memory of handled profiles that prevents a second run.
    watcher.runPass();
    EXPECT_EQ(bench.runs, std::vector<std::string>{"Blender"});
    EXPECT_EQ(capture.count("HOST PROFILES installing Blender into 1 new profile(s) 4.2"), 1u);
    EXPECT_EQ(capture.count("HOST PROFILES Blender exit=0 s=0"), 1u);
    EXPECT_EQ(takeHostProfileMessage(), "Halcyte added its add-on to Blender 4.2 (new Blender profile).");
    // Taking the message removed it, so a second call has nothing to give.
    EXPECT_EQ(takeHostProfileMessage(), std::nullopt);
}

TEST(HostProfileWatch, WhatAPassRunsAndTheMessageItLeaves) {
    const struct {
        const char* name;
        std::vector<std::string> blender;
        std::vector<std::pair<std::string, std::string>> max;
        std::vector<std::string> running;
        // A list that cannot be obtained counts as nothing running, so the install goes ahead.
        bool listFails;
        // Just "1" switches the running check off; with "true" the host is still waited for.
        const char* ignoreRunning;  // nullptr: unset
        int exitCode;
        std::vector<std::string> runs;
        // A pass that runs both hosts handles Blender first and then Max, and the message taken
        // afterwards is the one for 3ds Max. Languages of the same year share one label.
        std::string message;
    } rows[] = {
        {"both", {"4.2"}, {{"2025 - 64bit", "ENU"}}, {}, false, nullptr, 0, {"Blender", "Max"},
         "Halcyte added its toolbar to 3ds Max 2025 (new 3ds Max profile)."},
        {"labels", {"4.2", "4.1"}, {}, {}, false, nullptr, 0, {"Blender"},
         "Halcyte added its add-on to Blender 4.1, 4.2 (new Blender profile)."},
        {"one year", {}, {{"2025 - 64bit", "ENU"}, {"2025 - 64bit", "DEU"}, {"2025 - 64bit", "FRA"}}, {}, false, nullptr, 0,
         {"Max"}, "Halcyte added its toolbar to 3ds Max 2025 (new 3ds Max profile)."},
        {"ignore", {"4.2"}, {}, {"blender"}, false, "1", 0, {"Blender"},
         "Halcyte added its add-on to Blender 4.2 (new Blender profile)."},
        {"ignore only 1", {"4.2"}, {}, {"blender"}, false, "true", 0, {}, ""},
        {"list fails", {"4.2"}, {}, {}, true, nullptr, 0, {"Blender"},
         "Halcyte added its add-on to Blender 4.2 (new Blender profile)."},
        {"only the running host waits", {"4.2"}, {{"2026 - 64bit", "ENU"}}, {"3dsmax.exe"}, false, nullptr, 0, {"Blender"},
         "Halcyte added its add-on to Blender 4.2 (new Blender profile)."},
        {"failure", {"4.2"}, {}, {}, false, nullptr, 1, {"Blender"}, "FAIL"},
    };
    for (const auto& row : rows) {
        std::map<std::string, std::string> env;
        if (row.ignoreRunning) env["HALCYTE_INSTALL_IGNORE_RUNNING_HOSTS"] = row.ignoreRunning;
        storage_test::ScopedEnvironment scoped(env);
        // Building the bench also drops a message left by the previous row, whose second pass may
        // have run a host that had been waiting.
        WatchBench bench(std::string("watch_row_") + row.name);
        for (const std::string& version : row.blender) bench.addBlender(version);
        for (const auto& [version, language] : row.max) bench.addMax(version, language);
        bench.running = row.running;
        bench.listFails = row.listFails;
        bench.exitCode = row.exitCode;
        HostProfileWatcher watcher = bench.watcher();
        watcher.runPass();
        EXPECT_EQ(bench.runs, row.runs) << row.name;
        // The failure text contains the log path under this row's install root, which is not known
        // when the table is written, so it is built here and the row's "FAIL" is not compared.
        const std::string message =
            row.exitCode == 0 ? row.message
                              : "Halcyte could not add its add-on to Blender 4.2: run Halcyte Setup again (log: " +
                                    (bench.install.root / "logs" / "host-profiles.log").string() + ").";
        EXPECT_EQ(takeHostProfileMessage().value_or(""), message) << row.name;
        // Handled profiles are never run again in this process, whatever the run gave.
        const std::size_t before = bench.runs.size();
        // Closing the hosts lets one that was waiting run now, as Max does in the row where
        // 3dsmax.exe was running. The loop below therefore rejects only hosts that already ran in
        // the first pass.
        bench.running.clear();
        watcher.runPass();
        for (std::size_t i = before; i < bench.runs.size(); ++i)
            EXPECT_EQ(std::count(row.runs.begin(), row.runs.end(), bench.runs[i]), 0) << row.name;
    }
}

TEST(HostProfileWatch, APassDoesNothingWhileHostsAreDeferredOrTheRecordIsUnreadable) {
    // The first record is readable but has a deferred host; the other three are not JSON objects.
    // In all four cases the pass ends without a run and without a log line, although 4.2 is there
    // to be found.
    for (const char* record : {R"({"deferredHosts":["Max"]})", "[1]", "", "{"}) {
        WatchBench bench("watch_quiet");
        bench.addBlender("4.2");
        bench.install.writeRecord(record);
        test_support::LogCapture capture;
        HostProfileWatcher watcher = bench.watcher();
        watcher.runPass();
        EXPECT_TRUE(bench.runs.empty()) << record;
        EXPECT_EQ(capture.count("HOST PROFILES "), 0u) << record;
    }
    WatchBench bench("watch_known");
    bench.addBlender("4.2");
    // This record is valid and defers nothing, so the pass stays idle for another reason: the one
    // profile present is already listed.
    bench.install.writeRecord("{\"blenderAddon\":{\"profile\":\"" + (bench.blender / "4.2").string() + "\"}}");
    HostProfileWatcher watcher = bench.watcher();
    watcher.runPass();
    EXPECT_TRUE(bench.runs.empty());
}

TEST(HostProfileWatch, LabelsAreEachVersionOnce) {
    const struct {
        std::vector<std::string> profiles;
        // Chooses where the label comes from: for Max the year of the version folder above the
        // language folder, for Blender the last path element, with a trailing slash ignored. Equal
        // versions under different roots give one label, so /b/4.2 and /c/4.2 yield "4.2".
        bool isMax;
        const char* labels;
    } rows[] = {
        {{"/m/2025 - 64bit/ENU", "/m/2025 - 64bit/DEU", "/m/2025 - 64bit/FRA"}, true, "2025"},
        {{"/m/2025 - 64bit/ENU", "/m/2026 - 64bit/ENU"}, true, "2025, 2026"},
        {{"/b/4.1", "/b/4.2/"}, false, "4.1, 4.2"},
        {{"/b/4.2", "/c/4.2", "/b/4.20"}, false, "4.2, 4.20"},
        {{"/b/13.6", "/b/3.6"}, false, "13.6, 3.6"},  // a label inside another is still its own
        {{}, false, ""},
    };
    for (const auto& row : rows) EXPECT_EQ(profileLabels(row.profiles, row.isMax), row.labels) << row.labels;
}

TEST(HostProfileWatch, TheInstallerGetsOneArgumentPerValueAndAppendsItsOutputToTheLog) {
    // The quotes, spaces and option-like words in this name and in the Blender root would break
    // into extra arguments if the command were put together as one string and split again.
    FakeInstall install("watch \"run\" -Hosts Max");
    HostProfileWatchConfig config{install.root, "/b \" -MaxRoot \"/x", "", false};
    fs::create_directories(install.root / "logs");
    std::ofstream(install.root / "logs" / "host-profiles.log") << "earlier run\n";
    EXPECT_EQ(runHostInstaller(config, "Blender"), 0);
    // The empty Max root must arrive as an empty argument of its own; if it were dropped,
    // -NoBlenderAddonEnable would be taken as the value of -MaxRoot.
    EXPECT_EQ(install.recordedArguments(),
              (std::vector<std::string>{"-InstallRoot", install.root.string(), "-Hosts", "Blender", "-OnlyNewProfiles",
                                        "-BlenderRoot", config.blenderRoot.string(), "-MaxRoot", "",
                                        "-NoBlenderAddonEnable", "cwd=" + install.root.string()}));
    install.exitCode(1);
    config.enableBlenderAddon = true;
    EXPECT_EQ(runHostInstaller(config, "Max"), 1);
    EXPECT_EQ(install.recordedArguments().at(3), "Max");
    // Nine arguments and the cwd line. The first run had eleven lines because it also passed
    // -NoBlenderAddonEnable.
    EXPECT_EQ(install.recordedArguments().size(), 10u);
    // Text from before is kept, and both output streams of each run follow it in the order
    // written. The two spaces after the first -MaxRoot are where the empty argument was joined in.
    EXPECT_EQ(storage_test::readText(install.root / "logs" / "host-profiles.log"),
              "earlier run\ninstaller output: -InstallRoot " + install.root.string() + " -Hosts Blender -OnlyNewProfiles "
              "-BlenderRoot " + config.blenderRoot.string() + " -MaxRoot  -NoBlenderAddonEnable\ninstaller warning\n"
              "installer output: -InstallRoot " + install.root.string() + " -Hosts Max -OnlyNewProfiles -BlenderRoot " +
              config.blenderRoot.string() + " -MaxRoot \ninstaller warning\n");

    // Without a logs folder to write in, the script still runs.
    FakeInstall bare("watch_nolog");
    // A regular file with this name keeps the logs folder from being created, so the run has to go
    // on without a log.
    std::ofstream(bare.root / "logs") << "a file where the folder should be";
    EXPECT_EQ(runHostInstaller({bare.root, "", "", true}, "Blender"), 0);
    EXPECT_EQ(bare.recordedArguments().at(3), "Blender");
    // A missing script is the shell's failure; an install root that cannot be entered starts nothing.
    EXPECT_EQ(runHostInstaller({bare.root / "gone", "", "", true}, "Blender"), 2);
    // Since logs is a file here, no folder can exist or be made beneath it; -1 tells this apart
    // from an exit status of the shell.
    EXPECT_EQ(runHostInstaller({bare.root / "logs" / "root", "", "", true}, "Blender"), -1);
}

TEST(HostProfileWatch, TheSwitchTheInstallAndTheManifestDecideWhetherToWatch) {
    storage_test::UserFolders user("watch_prepare_user");
    const struct {
        const char* name;
        // Just "0" turns watching off; "00" and "false" leave it on.
        const char* watchSwitch;  // nullptr: unset
        const char* manifest;     // nullptr: none
        bool integrationsFolder;
        bool watches;
        const char* blenderRoot;  // "" : the per-user default
        const char* maxRoot;
        const char* line;  // "" : no line; "ROOTS": the watch line
    } rows[] = {
        {"off", "0", nullptr, true, false, "", "", ""},
        {"00", "00", nullptr, true, true, "", "", "ROOTS"},
        {"false", "false", nullptr, true, true, "", "", "ROOTS"},
        {"unset", nullptr, nullptr, true, true, "", "", "ROOTS"},
        {"no integrations folder", nullptr, nullptr, false, false, "", "", ""},
        {"setup without", nullptr, R"({"version":"1.0.0","options":{"hostIntegrations":false}})", true, false, "", "",
         "HOST PROFILES watch off (Setup ran without host integrations)"},
        {"manifest roots", nullptr,
         R"({"version":"1.0.0","options":{"blenderRoot":"/opt/b","maxRoot":"/opt/m","enableBlender":false}})", true, true,
         "/opt/b", "/opt/m", "ROOTS"},
    };
    for (const auto& row : rows) {
        // Starts from the user's own test folders, so that the default host roots resolve under
        // user.base and not in the real home.
        std::map<std::string, std::string> env = user.env;
        if (row.watchSwitch) env["HALCYTE_HOST_PROFILE_WATCH"] = row.watchSwitch;
        storage_test::ScopedEnvironment scoped(env);
        FakeInstall install(std::string("watch_prepare_") + row.name);
        if (row.manifest) std::ofstream(install.root / "install-manifest.json") << row.manifest;
        // FakeInstall creates this folder in its constructor, so a row that is to lack it must
        // remove it afterwards.
        if (!row.integrationsFolder) fs::remove_all(install.root / "integrations");
        test_support::LogCapture capture;
        // FakeInstall makes the bin folder but no program in it; the path serves just to find the
        // install root two levels up.
        const std::optional<HostProfileWatchConfig> config = prepareHostProfileWatch(install.root / "bin" / "halcyte");
        ASSERT_EQ(config.has_value(), row.watches) << row.name;
        const fs::path blender = *row.blenderRoot ? fs::path(row.blenderRoot) : user.base / "config" / "blender";
        const fs::path max = *row.maxRoot ? fs::path(row.maxRoot) : user.base / "data" / "Autodesk" / "3dsMax";
        std::string line = row.line;
        if (line == "ROOTS")
            line = "HOST PROFILES watch root=" + install.root.string() + " blender=" + blender.string() + " max=" + max.string();
        // The complete list is compared, so rows with an empty line also prove that nothing is
        // logged when the switch is off or the integrations folder is missing.
        EXPECT_EQ(capture.all("HOST PROFILES "), line.empty() ? std::vector<std::string>{} : std::vector<std::string>{line})
            << row.name;
        if (!config) continue;
        EXPECT_EQ(config->installRoot, install.root);
        EXPECT_EQ(config->blenderRoot, blender) << row.name;
        EXPECT_EQ(config->maxRoot, max) << row.name;
        // Of the two rows with a manifest, one has already left at the check above, and the other
        // sets enableBlender to false. Without a manifest the add-on is enabled.
        EXPECT_EQ(config->enableBlenderAddon, !row.manifest) << row.name;
    }
}

}  // namespace

namespace {

// An error in a pass (here the process list cannot be read) gives one failure line per pass and
// runs nothing; the profiles are not counted as handled, so a later pass installs them.
TEST(HostProfileWatch, AFailedPassSaysSoAndTheNextPassTriesAgain) {
    WatchBench bench("watch_failed_pass");
    bench.addBlender("4.2");
    // Built by hand because the bench can only report a missing list as nullopt, which would let
    // the install go ahead; here the look has to throw.
    HostProfileWatchSeams seams;
    seams.clock.now = [&] { return bench.now; };
    seams.clock.sleep = [&](std::chrono::milliseconds d) { bench.now += d; };
    bool listWorks = false;
    seams.runningNames = [&]() -> std::optional<std::vector<std::string>> {
        if (!listWorks) throw std::runtime_error("cannot read the process list");
        return std::vector<std::string>{};
    };
    seams.runInstaller = [&](const HostProfileWatchConfig&, std::string_view key) {
        bench.runs.emplace_back(key);
        return 0;
    };
    HostProfileWatcher watcher(bench.config(), seams);
    test_support::LogCapture capture;
    // The exception must not escape runPass; its text becomes the log line. Unlike the waiting
    // line, this one is repeated on every failed pass.
    watcher.runPass();
    watcher.runPass();
    EXPECT_EQ(capture.all("HOST PROFILES "),
              (std::vector<std::string>{"HOST PROFILES check failed: cannot read the process list",
                                        "HOST PROFILES check failed: cannot read the process list"}));
    EXPECT_TRUE(bench.runs.empty());
    EXPECT_EQ(takeHostProfileMessage(), std::nullopt);
    // The lambda holds this flag by reference, so the same watcher sees the list working from the
    // next pass on.
    listWorks = true;
    watcher.runPass();
    EXPECT_EQ(bench.runs, std::vector<std::string>{"Blender"});
    EXPECT_EQ(capture.count("HOST PROFILES installing Blender into 1 new profile(s) 4.2"), 1u);
}

// A script still running after 15 minutes of the clock counts as failed (-1) and is left
// running.
TEST(HostProfileWatch, AnInstallerStillRunningAfterFifteenMinutesIsLeftAndCountsAsFailed) {
    FakeInstall install("watch_installer_timeout");
    // Replaces the recording script. The id is written to another name and renamed, so the file
    // appears complete, and exec keeps the process id, so the number recorded is that of the
    // running sleep.
    std::ofstream(install.root / "Install-HostIntegrations.sh")
        << "echo $$ > \"$(dirname \"$0\")/pid.part\"\nmv \"$(dirname \"$0\")/pid.part\" \"$(dirname \"$0\")/pid\"\n"
           "exec sleep 600\n";
    const Clock::time_point t0 = Clock::time_point() + 1000h;
    Clock::time_point now = t0;
    // A set of replaceable functions, not the Clock alias above, which stands for the real steady
    // clock. Here each sleep just moves now.
    process_clock::Clock clock;
    clock.now = [&] { return now; };
    clock.sleep = [&](std::chrono::milliseconds d) { now += d; };
    EXPECT_EQ(runHostInstaller({install.root, "", "", true}, "Blender", clock), -1);
    // An exact comparison: the waits have to add up to 15 minutes without overshooting.
    EXPECT_EQ(now - t0, std::chrono::minutes(15));

    const fs::path pidFile = install.root / "pid";
    // Real time is used here, because the 15 simulated minutes can be over before the script has
    // written its id.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!fs::exists(pidFile) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(pidFile));
    const pid_t pid = static_cast<pid_t>(std::stol(storage_test::readText(pidFile)));
    // Signal 0 delivers nothing and merely tests that the process exists. The SIGKILL after it
    // ends the sleep, which would otherwise outlast the test.
    EXPECT_EQ(::kill(pid, 0), 0) << "the script was stopped";
    ::kill(pid, SIGKILL);
}

}  // namespace
