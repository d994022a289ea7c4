// The updater's gate over fake install trees, and the user's update settings.

#include "services/update/install_info.h"
#include "services/update/update_settings.h"
#include "storage/storage_test_support.h"
#include "support/peer_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;
using namespace halcyte_update;

// Builds throwaway install trees and settings folders, runs loadInstallInfo, loadUpdateSettings
// and saveUpdateSettings over them, and compares the results with fixed values. FakeInstall
// supplies the tree: a test writes a manifest into it, then load() runs the code under a temporary
// environment. The settings tests write update.ini by hand, or have the updater write it and read
// it back through Python, so that the file format is checked by a second reader. The reason
// sentences are compared word for word, so changing one in the updater means changing it here.
const std::string kDevelopment =
    "This is a development build (no install-manifest.json next to bin/): automatic updates are off.";
const std::string kSwitchedOff = "Updates are turned off (HALCYTE_NO_UPDATE=1).";

// A home with its XDG folders, and an install tree <base>/inst/bin/halcyte.
struct FakeInstall {
    // Must stay declared before inst, whose initializer reads user.base; members are initialized
    // in declaration order.
    storage_test::UserFolders user;
    fs::path inst = user.base / "inst";
    explicit FakeInstall(const std::string& name) : user(name) { fs::create_directories(inst / "bin"); }
    void manifest(const std::string& bytes) const {
        std::ofstream(inst / "install-manifest.json", std::ios::binary) << bytes;
    }
    // Entries in extra replace those of the same name in the user's environment. The scoped
    // environment lives until the result has been built, so loadInstallInfo runs entirely under
    // it. The halcyte path is only a name: nothing creates that file, and the tree is found from
    // its location.
    InstallInfo load(std::map<std::string, std::string> extra = {}) const {
        std::map<std::string, std::string> env = user.env;
        for (const auto& [k, v] : extra) env[k] = v;
        storage_test::ScopedEnvironment scoped(env);
        return loadInstallInfo(inst / "bin" / "halcyte");
    }
};

// The value must be exactly 1: "true", "yes" and even "1 " with a trailing space leave updates on.
TEST(UpdateInstallInfo, OnlyAOneSwitchesUpdatesOffAndItsSentenceComesFirst) {
    FakeInstall install("update_switch");
    install.manifest(R"({"version":"1.4.2"})");
    const struct {
        const char* value;  // nullptr: unset
        bool enabled;
    } rows[] = {{"1", false}, {"true", true}, {"yes", true}, {"1 ", true}, {nullptr, true}};
    for (const auto& row : rows) {
        std::map<std::string, std::string> extra;
        if (row.value) extra["HALCYTE_NO_UPDATE"] = row.value;
        const InstallInfo info = install.load(extra);
        EXPECT_EQ(info.enabled, row.enabled) << (row.value ? row.value : "unset");
        EXPECT_EQ(info.disabledReason, row.enabled ? "" : kSwitchedOff);
        // Both folders are expected in the switched-off row too, so being disabled does not blank
        // them. Settings go under the config folder and downloads under the data folder.
        EXPECT_EQ(info.dataFolder, (install.user.base / "config" / "halcyte").string());
        EXPECT_EQ(info.downloadFolder, (install.user.base / "data" / "halcyte" / "updates" / "studio").string());
    }

    // No manifest is written here, which by itself gives the development sentence. The install
    // root is still filled in, as the parent of bin. With the switch set as well, both reasons
    // apply and the switch wins.
    FakeInstall bare("update_switch_dev");
    EXPECT_EQ(bare.load().disabledReason, kDevelopment);
    EXPECT_EQ(bare.load().installRoot, bare.inst.string());
    EXPECT_EQ(bare.load({{"HALCYTE_NO_UPDATE", "1"}}).disabledReason, kSwitchedOff);
    // Relative paths do not count as user folders. This tree has no manifest either, so the
    // expected sentence also shows that the missing folder is reported ahead of the development
    // build. Only the home and config variables are overridden, yet the download folder has to
    // come back empty too.
    const InstallInfo homeless = bare.load({{"HOME", "relative"}, {"XDG_CONFIG_HOME", "x"}});
    EXPECT_EQ(homeless.disabledReason,
              "No user application-data folder (APPDATA / LOCALAPPDATA): automatic updates are off.");
    EXPECT_TRUE(homeless.dataFolder.empty() && homeless.downloadFolder.empty());
}

// An oversized or empty manifest counts as no manifest, while a JSON array counts as an unreadable
// one. The first row has a comma before its closing brace, which is invalid JSON; getting the
// development sentence instead of the JSON one shows that its size of over 9 MiB is judged first.
// A manifest without a version is reported with an empty version, and a leading byte-order mark is
// accepted.
TEST(UpdateInstallInfo, TheInstallManifestDecidesTheReasonAndTheFields) {
    const struct {
        std::string bytes;
        std::string reason;
    } rows[] = {
        {"{\"version\":\"1.4.2\"," + std::string(9 * 1048576, ' ') + "}", kDevelopment},
        {"", kDevelopment},
        {"[1,2]", "install-manifest.json could not be read: install-manifest.json is not valid JSON"},
        {R"({"version":"banana"})", "The installed version 'banana' is not a valid version."},
        {R"({"installRoot":"/"})", "The installed version '' is not a valid version."},
        {"\xEF\xBB\xBF{\"version\":\"1.4.2\"}", ""},
    };
    for (const auto& row : rows) {
        FakeInstall install("update_manifest_reason");
        install.manifest(row.bytes);
        const InstallInfo info = install.load();
        // Cut to 40 characters so that a failure in the 9 MiB row does not flood the output.
        EXPECT_EQ(info.disabledReason, row.reason) << row.bytes.substr(0, 40);
        EXPECT_EQ(info.enabled, row.reason.empty());
    }
}

// A refused optional key falls back to its default and leaves updates enabled. An installRoot is
// taken when it leads to the tree the program runs from, and then kept as written: the link row
// returns the link, not its target. Another folder or a missing one gives the real root.
TEST(UpdateInstallInfo, ManifestKeysFollowTheirRules) {
    FakeInstall install("update_manifest_keys");
    fs::create_directories(install.user.base / "other");
    fs::create_directory_symlink(install.inst, install.user.base / "link");
    const std::string inst = install.inst.string();
    const std::string link = (install.user.base / "link").string();
    const std::string other = (install.user.base / "other").string();
    const struct {
        std::string members;
        std::string installRoot;
        std::string registryRoot;
    } rows[] = {
        {R"("registryRoot":"hkcu:\\SOFTWARE")", inst, ""},
        {R"("registryRoot":"HKCU:\\Software\\Halcyte")", inst, "HKCU:\\Software\\Halcyte"},
        {"\"installRoot\":\"" + other + "\"", inst, ""},
        {"\"installRoot\":\"" + link + "\"", link, ""},
        {"\"installRoot\":\"" + other + "/missing\"", inst, ""},
    };
    for (const auto& row : rows) {
        install.manifest(R"({"version":"1.4.2",)" + row.members + "}");
        const InstallInfo info = install.load();
        EXPECT_TRUE(info.enabled) << info.disabledReason;
        EXPECT_EQ(info.installRoot, row.installRoot) << row.members;
        EXPECT_EQ(info.registryRoot, row.registryRoot) << row.members;
    }

    // The number in shortcutDir gives a present but empty string, which differs from the absent
    // value expected below when the key is left out.
    install.manifest(R"({"version":"1.4.2","options":{"enableBlender":false,"blenderRoot":"/b"},"shortcutDir":3,"desktopDir":"d"})");
    InstallInfo info = install.load();
    EXPECT_TRUE(info.hostIntegrations);
    EXPECT_FALSE(info.enableBlender);
    EXPECT_EQ(info.blenderRoot, "/b");
    EXPECT_EQ(info.shortcutDir, std::optional<std::string>(""));
    EXPECT_TRUE(info.desktopIcon);

    install.manifest(R"({"version":"1.4.2"})");
    EXPECT_FALSE(install.load().hostIntegrations);
    EXPECT_FALSE(install.load().shortcutDir.has_value());
    // The temporary stream closes at the end of this statement, so the file is complete before
    // load() looks for it. Its presence alone turns hostIntegrations from false to true.
    std::ofstream(install.inst / "host-integrations.json") << "{}";
    EXPECT_TRUE(install.load().hostIntegrations);
}

// Writes the identity ahead of the tested line, so the load finds one and need not create it.
// Binary mode keeps the CR LF endings as given.
fs::path iniWith(const std::string& name, const std::string& body) {
    const fs::path folder = test_support::freshFolder(name);
    std::ofstream(folder / "update.ini", std::ios::binary) << "[update]\r\ninstallId={X}\r\n" << body;
    return folder;
}

// Without a line of their own the values are stable, 6 hours and autoCheck on. Hours are held to 1
// to 168: 0 gives 1 and 500 gives 168, but -3 also lands on 168, and "many" on 1. "12a" keeps its
// leading digits. An autoCheck that is present but empty, or "yes", means off.
TEST(UpdateSettingsFile, ValuesReadByTheirRules) {
    const struct {
        std::string line;
        std::string channel;
        int hours;
        bool autoCheck;
    } rows[] = {
        {"channel=BETA \r\n", "beta", 6, true},    {"channel=nightly\r\n", "stable", 6, true},
        {"intervalHours=0\r\n", "stable", 1, true}, {"intervalHours=500\r\n", "stable", 168, true},
        {"intervalHours=-3\r\n", "stable", 168, true}, {"intervalHours=many\r\n", "stable", 1, true},
        {"intervalHours=12a\r\n", "stable", 12, true}, {"autoCheck=TRUE\r\n", "stable", 6, true},
        {"autoCheck=On\r\n", "stable", 6, true},   {"autoCheck=yes\r\n", "stable", 6, false},
        {"autoCheck=\r\n", "stable", 6, false},    {"autoCheck=0\r\n", "stable", 6, false},
    };
    for (const auto& row : rows) {
        const UpdateSettings settings = loadUpdateSettings(iniWith("update_settings", row.line));
        EXPECT_EQ(settings.channel, row.channel) << row.line;
        EXPECT_EQ(settings.intervalHours, row.hours) << row.line;
        EXPECT_EQ(settings.autoCheck, row.autoCheck) << row.line;
        EXPECT_EQ(settings.installId, "{X}");
    }
    // A relative folder gets no identity at all, unlike the empty file in the next test.
    EXPECT_EQ(loadUpdateSettings("relative").installId, "");
}

TEST(UpdateSettingsFile, AFirstRunWritesOnlyTheIdentityAndASaveWritesElevenKeysInOrder) {
    const fs::path first = test_support::freshFolder("update_settings_first");
    std::ofstream(first / "update.ini").close();
    const UpdateSettings settings = loadUpdateSettings(first);
    EXPECT_TRUE(std::regex_match(settings.installId,
                                 std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})")))
        << settings.installId;
    // Setting optionxform to str stops configparser from lower-casing the key names. Items print
    // in file order, so the comparison covers order and spelling as well as values. The file must
    // decode as UTF-16.
    const std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser(); c.optionxform=str\n"
        "c.read(sys.argv[1], encoding='utf-16')\n"
        "print(';'.join(k+'='+v for k,v in c['update'].items()))\n";
    EXPECT_EQ(peers::python(script, {(first / "update.ini").string()}), "installId=" + settings.installId + "\n");
    // The second load must return the stored identity; a new one on each start would fail here.
    EXPECT_EQ(loadUpdateSettings(first).installId, settings.installId);

    // The sub folder does not exist yet, so saving has to create it.
    const fs::path fresh = test_support::freshFolder("update_settings_save") + "/sub";
    UpdateSettings saved;
    saved.channel = "beta";
    saved.autoDownload = false;
    saved.intervalHours = 12;
    saved.installId = "{ID}";
    saveUpdateSettings(fresh, saved);
    EXPECT_EQ(peers::python(script, {(fresh / "update.ini").string()}),
              "channel=beta;autoCheck=1;autoDownload=0;installOnExit=1;intervalHours=12;proxy=system;"
              "skippedVersion=;remindAfter=;installId={ID};lastCheck=;newestSigned=\n");
}

}  // namespace
