// Installing at exit with real processes: a stand-in studio, the real helper program, a fake
// installer that records its arguments and a fake studio that records its relaunch.

#include "platform/os/crypto.h"
#include "services/update/apply_helper.h"
#include "services/update/apply_update.h"
#include "services/update/update_log.h"
#include "storage/storage_test_support.h"
#include "support/fake_installer.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

// Handed to `posix_spawn` so that the children inherit this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace halcyte_update;
using storage_test::readText;

fs::path helperProgram() {
    return fs::path(HALCYTE_BIN).parent_path() / kHelperProgramName;
}

// The stream closes before the mode is set, which matters as Linux refuses to execute a file still
// open for writing. The mode becomes exactly 0700, whatever the umask left.
void writeScript(const fs::path& path, const std::string& body) {
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

// A program that records its arguments, one a line, into `record` (complete once it exists).
std::string recordingBody(const fs::path& record, const std::string& extra) {
    // `extra` is shell text run inside the braces, so its output comes before the arguments: "pwd;
    // " makes the working folder the first line. The rename from the .tmp name is what lets a
    // waiting test read the record as soon as it appears. The path stands in single quotes and so
    // must not hold one.
    return "{ " + extra + "printf '%s\\n' \"$@\"; } > '" + record.string() + ".tmp'\nmv '" + record.string() +
           ".tmp' '" + record.string() + "'\n";
}

// Empty lines are kept but a final newline adds none: "a\n\n" gives "a" and "". The outcome below
// depends on this, as its message line may be empty.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // On a last line without a newline `end` is npos, and `substr` cuts the huge length down
        // to the rest of the text.
        out.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// The condition is tested before the clock, so it gets at least one try, and false means it still
// failed after the limit.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A stand-in for the studio that installs: a child that sleeps until killed.
struct StandIn {
    // -1 means there is no process to end.
    pid_t pid = -1;
    StandIn() {
        std::vector<std::string> args{"/bin/sleep", "600"};
        std::vector<char*> argv = test_support::nullTerminated(args);
        EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    }
    // Kills and also reaps, so the process doesn't linger as a zombie. May be called again, by a
    // test and then by the destructor.
    void end() {
        if (pid < 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // Once reaped, the number may be given to another process; forgetting it keeps a second
        // call from signalling that one.
        pid = -1;
    }
    ~StandIn() { end(); }
};

// One install: a fake install tree, its data and download folders, the installer and exe.
struct Install {
    fs::path base;
    fs::path root;
    fs::path data;
    fs::path installer;
    // Exists only if the installer ran, which is how a test tells that it did not.
    fs::path installerRecord;
    fs::path relaunchRecord;
    InstallInfo info;
    UpdateManifest manifest;
    StandIn studio;

    // `rootName` is apart from `name` so that an install root can hold awkward characters while
    // the test folder stays plain. `exitCode` is what the fake installer ends with.
    Install(const std::string& name, const std::string& rootName, int exitCode) {
        base = test_support::freshFolder("update_apply_" + name);
        root = base / rootName;
        data = base / "config";
        fs::create_directories(root / "bin");
        fs::create_directories(base / "downloads");
        installer = base / "downloads" / "0123456789abcdef-setup.run";
        installerRecord = base / "installer-argv.txt";
        relaunchRecord = base / "relaunch.txt";
        test_support::writeFakeInstaller(installer, {installerRecord, exitCode, "0.9.0"});
        std::ofstream(root / "install-manifest.json") << R"({"version":"0.8.0","hostIntegrations":true})";
        writeScript(root / "bin" / "halcyte", recordingBody(relaunchRecord, "pwd; "));
        info.installedVersion = "0.8.0";
        info.installRoot = root.string();
        info.executablePath = (root / "bin" / "halcyte").string();
        info.dataFolder = data.string();
        info.downloadFolder = (base / "downloads").string();
        info.blenderRoot = (base / "blender").string();
        info.desktopIcon = true;
        manifest.version = "0.9.0";
        ManifestFile entry;
        entry.kind = "installer";
        entry.name = "setup.run";
        // Taken from the installer as just written; any later change to the file makes it differ
        // from this hash.
        entry.sha256 = os_crypto::sha256Hex(readText(installer));
        manifest.files.push_back(entry);
    }

    std::string setupLog() const { return (data / "setup-studio-0.9.0.log").string(); }

    void apply() {
        ApplyEnvironment environment;
        environment.helperProgram = helperProgram();
        environment.pid = static_cast<std::uint32_t>(studio.pid);
        // The relaunch gets the arguments given here instead of the test binary's own.
        environment.ownArguments = false;
        environment.exeArgv = {"--offline", "two words"};
        std::string failure;
        // The log path is shared by the whole process, so it is set for each install in turn and
        // cleared after it.
        setUpdateLogPath(data / "update.log");
        ASSERT_TRUE(applyUpdate(info, manifest, installer.string(), true, false, failure, environment)) << failure;
        setUpdateLogPath({});
    }

    // The outcome as Python reads it: version|from|ok|exitCode|message|time.
    std::vector<std::string> outcome() const {
        // A second JSON reader checks the file, including the order of its keys, which Python's
        // dict keeps. Each value goes on a line of its own, so a message with a line break would
        // change the count of six that the tests assert first.
        const std::string out = peers::python(
            "import json, sys\n"
            "r = json.load(open(sys.argv[1], encoding='utf-8'))\n"
            "assert list(r) == ['version', 'from', 'ok', 'exitCode', 'message', 'time'], list(r)\n"
            "print('\\n'.join([r['version'], r['from'], json.dumps(r['ok']), str(r['exitCode']), r['message'], "
            "r['time']]))\n",
            {(data / kLastApplyName).string()});
        return lines(out);
    }
};

// The order of the stages carries the test: all helpers must be seen waiting before one installer
// is changed, and the change must be made before the studios end.
TEST(UpdateApplyProcess, TheHelperWaitsForTheStudioThenInstallsChecksAndRelaunches) {
    // Three installs at once: one that succeeds from a root holding a quote and a blank, one
    // whose installer fails, one whose installer changed after the request.
    Install good("good", "in\"st all", 0);
    Install failing("failing", "inst", 1);
    // This installer would exit with 0, so only the check of its hash can make the install fail.
    Install changed("changed", "inst", 0);
    for (Install* install : {&good, &failing, &changed}) install->apply();
    // An ASSERT inside `apply()` leaves only that method, so the test has to stop itself here.
    ASSERT_FALSE(testing::Test::HasFatalFailure());

    // Read without waiting: the line must be in the log by the time `applyUpdate` returns.
    EXPECT_NE(readText(good.data / "update.log").find("apply studio 0.8.0 -> 0.9.0 helper started (relaunch=yes)"),
              std::string::npos);
    // The helper has a file of its own in the data folder, open to its owner alone.
    const fs::file_status helperStatus = fs::status(good.data / kApplyHelperName);
    EXPECT_EQ(helperStatus.permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string request = readText(good.data / kApplyRequestName);
    EXPECT_NE(request.find("\"argv\": [\"/VERYSILENT\""), std::string::npos) << request;

    // The helpers wait for their studios.
    for (Install* install : {&good, &failing, &changed}) {
        // The process number in the log proves that this helper has reached its wait; no outcome
        // may exist yet.
        const std::string waiting = "waiting for process " + std::to_string(install->studio.pid);
        ASSERT_TRUE(waitFor([&] { return readText(install->data / "update.log").find(waiting) != std::string::npos; }));
        EXPECT_FALSE(fs::exists(install->data / kLastApplyName));
    }
    // One more byte changes the SHA-256 while the request still holds the old one. As the helper
    // is already waiting, the change is caught only if the file is hashed after the wait.
    std::ofstream(changed.installer, std::ios::app) << "#";
    for (Install* install : {&good, &failing, &changed}) install->studio.end();
    for (Install* install : {&good, &failing, &changed}) {
        // The relaunch comes last, in failed installs too, so once its record exists the outcome
        // must be there without further waiting.
        ASSERT_TRUE(waitFor([&] { return fs::exists(install->relaunchRecord); })) << install->base;
        ASSERT_TRUE(fs::exists(install->data / kLastApplyName));
    }

    // Installed: exactly the argv of the table, the installer removed, the studio relaunched.
    const std::vector<std::string> installerGot = test_support::fakeInstallerArguments(good.installerRecord);
    // The expected list comes from the product's own function, so this shows only that the helper
    // passes it on unaltered; the count and the /DIR entry below pin its content.
    EXPECT_EQ(installerGot, installerArgv(good.info, false, good.setupLog()));
    ASSERT_EQ(installerGot.size(), 8u);
    // The root's quote and blank arrive inside a single argument, with no quoting added.
    EXPECT_EQ(installerGot[4], "/DIR=" + good.root.string());
    std::vector<std::string> outcome = good.outcome();
    ASSERT_EQ(outcome.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(outcome.begin(), outcome.begin() + 5),
              (std::vector<std::string>{"0.9.0", "0.8.0", "true", "0", ""}));
    // YYYY-MM-DDTHH:MM:SSZ is 10 + 1 + 8 + 1 = 20 characters.
    EXPECT_EQ(outcome[5].size(), 20u);
    EXPECT_EQ(outcome[5].back(), 'Z');
    EXPECT_FALSE(fs::exists(good.installer));
    // The manifest began as 0.8.0 with no blank after the colon, so this text can only have been
    // written during the install.
    EXPECT_NE(readText(good.root / "install-manifest.json").find("\"version\": \"0.9.0\""), std::string::npos);
    // First the working folder, the one holding the program, then one line for each argument: "two
    // words" was not split.
    EXPECT_EQ(lines(readText(good.relaunchRecord)),
              (std::vector<std::string>{(good.root / "bin").string(), "--offline", "two words"}));
    const std::string goodLog = readText(good.data / "update.log");
    // The log spells the flag True or False, unlike the JSON file's true and false.
    EXPECT_NE(goodLog.find(" result ok=True exit=0\n"), std::string::npos) << goodLog;
    EXPECT_NE(goodLog.find(" relaunched " + good.info.executablePath + " \"--offline\" \"two words\"\n"),
              std::string::npos)
        << goodLog;

    // Exit code 1: not ok, the installer kept, the relaunch still made.
    outcome = failing.outcome();
    ASSERT_EQ(outcome.size(), 6u);
    EXPECT_EQ(outcome[2], "false");
    EXPECT_EQ(outcome[3], "1");
    EXPECT_EQ(outcome[4], "installer exit code 1 (log: " + failing.setupLog() + ")");
    EXPECT_TRUE(fs::exists(failing.installer));
    EXPECT_NE(readText(failing.data / "update.log").find(" result ok=False exit=1\n"), std::string::npos);

    // Changed on disk: it never runs.
    outcome = changed.outcome();
    ASSERT_EQ(outcome.size(), 6u);
    EXPECT_EQ(outcome[2], "false");
    // -1 stands for an installer that was never started, apart from any exit code of its own.
    EXPECT_EQ(outcome[3], "-1");
    // The message gives the hash found on disk, hence of the file with the added byte, not the one
    // expected.
    EXPECT_EQ(outcome[4], "the downloaded installer changed on disk (SHA-256 " +
                              os_crypto::sha256Hex(readText(changed.installer)) + ")");
    EXPECT_FALSE(fs::exists(changed.installerRecord));
    EXPECT_TRUE(fs::exists(changed.installer));
    EXPECT_NE(readText(changed.data / "update.log").find(" error: the downloaded installer changed on disk"),
              std::string::npos);
}

TEST(UpdateApplyProcess, TheWaitForTheStudioEndsWhenItEndsNotWhenItIsReaped) {
    StandIn running;
    // A live process uses up the 50 ms and gives false.
    EXPECT_FALSE(waitForProcessEnd(static_cast<std::uint32_t>(running.pid), 50));
    // Ended but not yet reaped counts as ended.
    ::kill(running.pid, SIGKILL);
    // The killed child is a zombie here, its number still taken. A wait that only asked whether
    // the number exists would run the full minute and return false.
    EXPECT_TRUE(waitForProcessEnd(static_cast<std::uint32_t>(running.pid), 60000));
    // Saved because `end()` sets the field to -1.
    const pid_t gone = running.pid;
    running.end();
    // A number that no longer belongs to a process counts as ended as well.
    EXPECT_TRUE(waitForProcessEnd(static_cast<std::uint32_t>(gone), 50));
}

TEST(UpdateApplyProcess, TheFileThatWasCheckedIsTheOneThatRuns) {
    const fs::path base = test_support::freshFolder("update_apply_swap");
    const fs::path path = base / "setup.run";
    writeScript(path, "echo checked > '" + (base / "ran.txt").string() + "'\n");
    // From here on the opened installer, not the path, decides what runs.
    const OpenedInstaller opened = openInstaller(path.string());
    EXPECT_EQ(opened.sha256, os_crypto::sha256Hex(readText(path)));

    // Another file takes the name between the check and the start.
    writeScript(base / "other.run", "echo swapped > '" + (base / "ran.txt").string() + "'\n");
    // The rename puts a different file under the name and leaves the opened one untouched.
    fs::rename(base / "other.run", path);
    EXPECT_EQ(runOpenedInstaller(opened, {path.string(), "/VERYSILENT"}), 0);
    EXPECT_EQ(readText(base / "ran.txt"), "checked\n");

    writeScript(base / "fails.run", "exit 7\n");
    // The temporary lives until the full expression ends, so it outlasts the run. The only
    // argument is a bare name, which shows that the program isn't looked up through the arguments,
    // and the script's own exit code 7 comes back.
    EXPECT_EQ(runOpenedInstaller(openInstaller((base / "fails.run").string()), {"fails.run"}), 7);
    // A missing file is reported on opening, before there is anything to run.
    EXPECT_THROW(openInstaller((base / "missing.run").string()), std::runtime_error);
}

// The download may still be changed in place by the user's programs after it was checked: what
// runs is a copy of the checked bytes, in a folder of the helper's own that others cannot
// enter, and the copy is gone once the run is over.
TEST(UpdateApplyProcess, AChangeToTheDownloadAfterTheCheckNeverReachesTheRun) {
    const fs::path base = test_support::freshFolder("update_apply_copy");
    const fs::path path = base / "setup.run";
    const fs::path ran = base / "ran.txt";
    const fs::path where = base / "where.txt";
    // The script reports on itself: the real path it runs from, then the mode of the folder around
    // it.
    writeScript(path, "readlink -f \"$0\" > '" + where.string() + "'\nstat -c %a \"$(dirname \"$(readlink -f \"$0\")\")\" >> '" +
                          where.string() + "'\necho checked > '" + ran.string() + "'\n");
    // Held in an optional so that the test can destroy it midway and look at what remains.
    std::optional<OpenedInstaller> opened(openInstaller(path.string()));
    EXPECT_EQ(opened->sha256, os_crypto::sha256Hex(readText(path)));

    // The same file rewritten in place, as a program of the user's could do.
    {
        // Truncating and rewriting keeps the same file, so unlike with a rename, a descriptor
        // opened earlier would see the new bytes.
        std::ofstream rewrite(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        rewrite << "#!/bin/sh\necho tampered > '" << ran.string() << "'\n";
    }
    EXPECT_EQ(runOpenedInstaller(*opened, {path.string(), "/VERYSILENT"}), 0);
    EXPECT_EQ(readText(ran), "checked\n");
    const std::vector<std::string> ranFrom = lines(readText(where));
    ASSERT_EQ(ranFrom.size(), 2u) << readText(where);
    EXPECT_NE(ranFrom[0], path.string());
    EXPECT_EQ(ranFrom[1], "700");
    const fs::path copyFolder = fs::path(ranFrom[0]).parent_path();
    // The run alone doesn't remove the copy; it lasts as long as the object that owns it.
    EXPECT_TRUE(fs::exists(copyFolder));
    opened.reset();
    EXPECT_FALSE(fs::exists(copyFolder)) << "the copy is left behind";
    EXPECT_TRUE(fs::exists(path)) << "the download itself stays";
}

// A studio that does not end within ten minutes of the helper's clock: the installer never
// runs and the outcome says so.
TEST(UpdateApplyProcess, AStudioThatDoesNotExitWithinTenMinutesEndsTheInstall) {
    const fs::path base = test_support::freshFolder("update_apply_no_exit");
    const fs::path installer = base / "setup.run";
    writeScript(installer, "echo ran > '" + (base / "ran.txt").string() + "'\n");
    StandIn studio;
    ApplyRequest request;
    request.pid = static_cast<std::uint32_t>(studio.pid);
    request.product = "studio";
    request.from = "0.8.0";
    request.version = "0.9.0";
    request.setup = installer.string();
    request.sha256 = os_crypto::sha256Hex(readText(installer));
    request.result = (base / kLastApplyName).string();
    request.log = (base / "update.log").string();

    // Time that moves only when the helper sleeps, so ten minutes pass at once. It starts above
    // zero, so the limit has to be measured from the start: 5000 to 605000.
    std::uint64_t now = 5000;
    std::uint64_t slept = 0;
    // Only the two time functions are replaced; whatever else the clock holds stays the system's.
    // They refer to locals, which must outlive the helper's run.
    HelperClock clock = systemHelperClock();
    clock.steadyMs = [&] { return now; };
    clock.sleepMs = [&](std::uint64_t ms) {
        now += ms;
        slept += ms;
    };
    const LastApplyResult result = runApplyHelper(request, clock);
    // 10 × 60 × 1000 ms: the helper sleeps up to the limit and not beyond it.
    EXPECT_EQ(slept, 600000u);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.message, "the app did not exit within 10 minutes");
    EXPECT_FALSE(fs::exists(base / "ran.txt"));
    EXPECT_TRUE(fs::exists(installer));
    const std::string log = readText(base / "update.log");
    EXPECT_NE(log.find(" error: the app did not exit within 10 minutes\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" result ok=False exit=-1\n"), std::string::npos) << log;
    EXPECT_NE(readText(base / kLastApplyName).find("\"message\": \"the app did not exit within 10 minutes\""),
              std::string::npos);
}

TEST(UpdateApplyProcess, AProgramThatStaysInTheInstallFolderIsLoggedAfterTwoMinutes) {
    const fs::path base = test_support::freshFolder("update_apply_watch");
    const fs::path root = base / "inst";
    fs::create_directories(root / "bin");
    // A program counts as running from the install by the path of its executable, so a copy has to
    // lie below the root.
    fs::copy_file("/bin/sleep", root / "bin" / "sleeper");
    std::vector<std::string> args{(root / "bin" / "sleeper").string(), "600"};
    std::vector<char*> argv = test_support::nullTerminated(args);
    pid_t stays = -1;
    ASSERT_EQ(::posix_spawn(&stays, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // The new process may not show its own path right after the spawn, so the test waits until it
    // is listed. The closing slash keeps a sibling folder such as "inst2" from matching.
    ASSERT_TRUE(waitFor([&] { return !processesRunningFrom(root.string() + "/").empty(); }));

    const fs::path installer = base / "setup.run";
    writeScript(installer, "exit 0\n");
    ApplyRequest request;
    // No process number is given, so the time slept below is all spent watching the install
    // folder.
    request.product = "studio";
    request.from = "0.8.0";
    request.version = "0.9.0";
    request.setup = installer.string();
    request.sha256 = os_crypto::sha256Hex(readText(installer));
    // The doubled slash at the end must not keep the root from matching the sleeper's path.
    request.installRoot = root.string() + "//";
    request.result = (base / kLastApplyName).string();
    request.log = (base / "update.log").string();

    std::uint64_t now = 1000;
    std::uint64_t slept = 0;
    HelperClock clock = systemHelperClock();
    clock.steadyMs = [&] { return now; };
    clock.sleepMs = [&](std::uint64_t ms) { now += ms; slept += ms; };
    const LastApplyResult result = runApplyHelper(request, clock);
    ::kill(stays, SIGKILL);
    ::waitpid(stays, nullptr, 0);

    // 2 × 60 × 1000 ms, the full watch, as the sleeper never leaves.
    EXPECT_EQ(slept, 120000u);
    // A program that stays is logged but doesn't stop the install.
    EXPECT_TRUE(result.ok) << result.message;
    const std::string log = readText(base / "update.log");
    EXPECT_NE(log.find(" still running from the install: " + (root / "bin" / "sleeper").string() + "\n"),
              std::string::npos)
        << log;
    // The watch is over, and its finding logged, before the installer starts.
    EXPECT_LT(log.find("still running"), log.find("running " + installer.string()));
    // The log's time is the sortable local one.
    EXPECT_EQ(log.substr(10, 1), "T");
    // YYYY-MM-DDTHH:MM:SS fills positions 0 to 18, so a blank at 19 means no zone mark follows.
    EXPECT_EQ(log.substr(19, 1), " ");
}

}  // namespace
