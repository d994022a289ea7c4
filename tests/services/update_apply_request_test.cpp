// The install request: the installer's arguments, the JSON writer, the request file and the
// refusal of an expired manifest.

#include "platform/os/file_time.h"
#include "services/update/apply_request.h"
#include "services/update/apply_update.h"
#include "services/update/update_log.h"
#include "storage/storage_test_support.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace halcyte_update;

const std::string kLog = "/home/u/.config/halcyte/setup-studio-0.9.0.log";

// All options on, no registry root, no shortcut folder, a Blender root.
InstallInfo exampleInstall() {
    InstallInfo info;
    info.installedVersion = "0.8.0";
    info.installRoot = "/opt/halcyte";
    info.blenderRoot = "/home/u/.config/blender";
    info.hostIntegrations = true;
    info.enableBlender = true;
    info.desktopIcon = true;
    info.fileAssociations = true;
    return info;
}

TEST(UpdateApplyRequest, InstallerArgumentsAsDisplayTextAndAsArgv) {
    EXPECT_EQ(installerArguments(exampleInstall(), false, kLog),
              "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /NOCANCEL /DIR=\"/opt/halcyte\" /LOG=\"" + kLog +
                  "\" /BlenderRoot=\"/home/u/.config/blender\" "
                  "/MERGETASKS=\"hostintegrations,hostintegrations\\enableblender,desktopicon\"");
    EXPECT_EQ(installerArgv(exampleInstall(), false, kLog),
              (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/NOCANCEL",
                                        "/DIR=/opt/halcyte", "/LOG=" + kLog, "/BlenderRoot=/home/u/.config/blender",
                                        "/MERGETASKS=hostintegrations,hostintegrations\\enableblender,desktopicon"}));

    // Each row changes the example and names the switches that must (or must not) appear.
    struct Case {
        const char* what;
        void (*change)(InstallInfo&);
        bool showProgress;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"empty shortcut folder", [](InstallInfo& i) { i.shortcutDir = ""; }, false, {"/ShortcutDir=none"}, {}},
        {"shortcut folder", [](InstallInfo& i) { i.shortcutDir = "/s"; }, false, {"/ShortcutDir=/s"}, {"/ShortcutDir=none"}},
        {"no shortcut member", [](InstallInfo&) {}, false, {"/VERYSILENT"}, {"/ShortcutDir=none", "/SILENT", "/NOASSOC"}},
        {"progress", [](InstallInfo&) {}, true, {"/SILENT"}, {"/VERYSILENT"}},
        {"associations off", [](InstallInfo& i) { i.fileAssociations = false; }, false, {"/NOASSOC"}, {}},
        {"integrations off", [](InstallInfo& i) { i.hostIntegrations = false; }, false,
         {"/MERGETASKS=!hostintegrations,desktopicon"}, {}},
        {"blender off", [](InstallInfo& i) { i.enableBlender = false; }, false,
         {"/MERGETASKS=hostintegrations,!hostintegrations\\enableblender,desktopicon"}, {}},
        {"no desktop icon", [](InstallInfo& i) { i.desktopIcon = false; }, false,
         {"/MERGETASKS=hostintegrations,hostintegrations\\enableblender,!desktopicon"}, {}},
        {"every root", [](InstallInfo& i) { i.registryRoot = "r"; i.maxRoot = "m"; i.appPluginsRoot = "a"; }, false,
         {"/RegistryRoot=r", "/MaxRoot=m", "/AppPluginsRoot=a"}, {}},
    };
    for (const Case& c : cases) {
        InstallInfo info = exampleInstall();
        c.change(info);
        const std::vector<std::string> argv = installerArgv(info, c.showProgress, kLog);
        for (const std::string& s : c.present) EXPECT_NE(std::find(argv.begin(), argv.end(), s), argv.end()) << c.what << ": " << s;
        for (const std::string& s : c.absent) EXPECT_EQ(std::find(argv.begin(), argv.end(), s), argv.end()) << c.what << ": " << s;
    }
    InstallInfo shortcut = exampleInstall();
    shortcut.shortcutDir = "";
    EXPECT_NE(installerArguments(shortcut, false, kLog).find(" /ShortcutDir=\"none\" "), std::string::npos);

    // A root with a quote stays one switch; the display text does not escape it.
    InstallInfo quoted = exampleInstall();
    quoted.installRoot = "/opt/a\" /LOG=\"x";
    EXPECT_EQ(installerArgv(quoted, false, "")[4], "/DIR=/opt/a\" /LOG=\"x");
    EXPECT_EQ(installerArgv(quoted, false, "").size(), 7u);
}

TEST(UpdateApplyRequest, JsonQuoteAndTheRequestFile) {
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"a\\b", "\"a\\\\b\""},       {"say \"hi\"", "\"say \\\"hi\\\"\""}, {std::string("\x01", 1), "\"\\u0001\""},
        {"\t\n\r", "\"\\t\\n\\r\""}, {"\x1f", "\"\\u001f\""},             {"h\xC3\xA9/", "\"h\xC3\xA9/\""},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonQuote(c.text), c.quoted) << c.text;

    ApplyRequest request;
    request.pid = 4242;
    request.product = "studio";
    request.from = "0.8.0";
    request.version = "0.9.0";
    request.setup = "/d/0123456789abcdef-setup";
    request.sha256 = std::string(64, 'a');
    request.argv = {"/VERYSILENT", "/DIR=/opt/a\" b\\"};
    request.arguments = "/VERYSILENT /DIR=\"/opt/a\" b\\\"";
    request.setupLog = "/c/setup-studio-0.9.0.log";
    request.installRoot = "/opt/a\" b\\";
    request.exe = "/opt/a\" b\\/bin/halcyte";
    request.exeArgv = {"--offline", "two words", std::string("\x01", 1)};
    request.exeArguments = displayArgumentLine(request.exeArgv);
    request.relaunch = true;
    request.result = "/c/last-apply.json";
    request.log = "/c/update.log";

    const std::string text = formatApplyRequest(request);
    EXPECT_EQ(text.substr(0, 34), "{\n  \"pid\": 4242,\n  \"product\": \"stu");
    const std::string end = "\",\n  \"log\": \"/c/update.log\"\n}\n";
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    EXPECT_NE(text.find("\n  \"relaunch\": true,\n"), std::string::npos);
    EXPECT_EQ(request.exeArguments, "\"--offline\" \"two words\" \"\x01\"");

    const ApplyRequest back = parseApplyRequest(text);
    EXPECT_EQ(back.pid, 4242u);
    EXPECT_EQ(back.argv, request.argv);
    EXPECT_EQ(back.exeArgv, request.exeArgv);
    EXPECT_EQ(back.installRoot, request.installRoot);
    EXPECT_EQ(back.exe, request.exe);
    EXPECT_TRUE(back.relaunch);
    EXPECT_EQ(back.log, request.log);

    EXPECT_THROW(parseApplyRequest("{\"pid\": 1}"), std::runtime_error);
    EXPECT_THROW(parseApplyRequest("not json"), std::runtime_error);
}

// FILETIME ticks per hour.
constexpr std::int64_t kHour = 36000000000LL;

TEST(UpdateApplyRequest, AnExpiredManifestIsRefusedAndNothingIsWritten) {
    const fs::path base = test_support::freshFolder("update_apply_expiry");
    const std::uint64_t now = os_time::fileTimeNow();

    struct Case {
        const char* what;
        std::int64_t expiresAgo;      // hours before now
        std::int64_t clockBack;       // hours the clock is set back
        std::int64_t newestSignedAgo; // hours before now; -1: none stored
        bool installs;
    };
    const Case cases[] = {
        {"23 hours past", 23, 0, -1, true},
        {"25 hours past", 25, 0, -1, false},
        {"clock set back, newest signed newer", 25, 48, 0, false},
        {"clock set back, nothing newer", 25, 48, -1, true},
    };
    for (const Case& c : cases) {
        const fs::path data = base / c.what;
        fs::create_directories(data);
        if (c.newestSignedAgo >= 0) {
            std::ofstream(data / "update.ini") << "[update]\nnewestSigned=" << (now - c.newestSignedAgo * kHour) << "\n";
        }
        setUpdateLogPath(data / "update.log");
        InstallInfo info = exampleInstall();
        info.dataFolder = data.string();
        UpdateManifest manifest;
        manifest.version = "0.9.0";
        manifest.expires = static_cast<std::int64_t>(now) - c.expiresAgo * kHour;
        ApplyEnvironment environment;
        environment.helperProgram = "/bin/true";  // started, it ends at once
        environment.nowTicks = now - static_cast<std::uint64_t>(c.clockBack * kHour);
        environment.ownArguments = false;
        std::string failure;
        EXPECT_EQ(applyUpdate(info, manifest, "/nowhere/setup", false, false, failure, environment), c.installs) << c.what;
        EXPECT_EQ(fs::exists(data / kApplyRequestName), c.installs) << c.what;
        EXPECT_EQ(fs::exists(data / kApplyHelperName), c.installs) << c.what;
        const std::string log = storage_test::readText(data / "update.log");
        if (c.installs) {
            EXPECT_EQ(failure, "") << c.what;
            EXPECT_NE(log.find("apply studio 0.8.0 -> 0.9.0 helper started (relaunch=no)"), std::string::npos) << log;
        } else {
            EXPECT_EQ(failure, "the update manifest has expired; the update is not installed") << c.what;
            EXPECT_NE(log.find("apply refused: 0.9.0 the update manifest has expired; the update is not installed"),
                      std::string::npos)
                << log;
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(data)) names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (c.newestSignedAgo >= 0 ? std::vector<std::string>{"update.ini", "update.log"}
                                                     : std::vector<std::string>{"update.log"}))
                << c.what;
        }
    }
    setUpdateLogPath({});
}

TEST(UpdateApplyRequest, AFailedStartIsOneSentenceInTheLog) {
    const fs::path base = test_support::freshFolder("update_apply_failures");
    std::ofstream(base / "not-a-program") << "plain text\n";
    std::ofstream(base / "a-file") << "x";
    const struct {
        const char* what;
        fs::path data;
        fs::path helper;
        std::string failure;
    } cases[] = {
        {"no helper program", base / "d1", base / "missing", "cannot write the update helper"},
        {"data folder is a file", base / "a-file" / "d2", "/bin/true", "cannot write the update helper"},
        {"helper cannot start", base / "d3", base / "not-a-program", "cannot start the update helper (error 8)"},
    };
    const fs::path log = base / "update.log";
    setUpdateLogPath(log);
    for (const auto& c : cases) {
        InstallInfo info = exampleInstall();
        info.dataFolder = c.data.string();
        UpdateManifest manifest;
        manifest.version = "0.9.0";
        ApplyEnvironment environment;
        environment.helperProgram = c.helper;
        environment.ownArguments = false;
        std::string failure;
        EXPECT_FALSE(applyUpdate(info, manifest, "/nowhere/setup", true, false, failure, environment)) << c.what;
        EXPECT_EQ(failure, c.failure) << c.what;
        EXPECT_NE(storage_test::readText(log).find(" apply failed: " + c.failure + "\n"), std::string::npos) << c.what;
    }
    setUpdateLogPath({});

    // The relaunch gets this process's own arguments after the program.
    std::vector<std::string> own = testing::internal::GetArgvs();
    own.erase(own.begin());
    EXPECT_EQ(ownArguments(), own);
}

}  // namespace
