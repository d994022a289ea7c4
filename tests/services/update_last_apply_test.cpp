// The previous install's outcome at the next start: read once, and the leftovers cleaned up.

#include "services/update/apply_update.h"
#include "storage/storage_test_support.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace halcyte_update;

// Plants an outcome file, downloads and logs in a fresh folder pair, calls readLastApplyResult,
// then checks both the returned fields and what is left on disk. Folders passes its two paths on
// through InstallInfo, which is the call's sole argument. Reading has side effects that depend on
// the file's state: a valid outcome is consumed and the downloads swept, an invalid one is
// consumed without the sweep, and an oversized one stays. Old installer logs are pruned in both
// cases where the file is consumed.
struct Folders {
    fs::path data;
    fs::path downloads;
    InstallInfo info;
    explicit Folders(const std::string& name) {
        const fs::path base = test_support::freshFolder(name);
        data = base / "config";
        downloads = base / "downloads";
        fs::create_directories(data);
        fs::create_directories(downloads);
        info.dataFolder = data.string();
        info.downloadFolder = downloads.string();
    }
    void lastApply(const std::string& bytes) const { std::ofstream(data / kLastApplyName, std::ios::binary) << bytes; }
    // Sorted because directory iteration has no defined order; the expected lists in the tests
    // must be in the same byte order, with digits before letters and upper case before lower.
    std::vector<std::string> names(const fs::path& folder) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(UpdateLastApply, TheOutcomeIsReadOnceWhateverItHolds) {
    const std::string sha(64, 'b');
    struct Case {
        const char* what;
        std::string bytes;  // "" with `big`: a sparse file over the limit
        bool big;
        bool present;
        bool ok;
        std::int32_t exitCode;
        std::string message;
        bool fileLeft;
        bool downloadsSwept;
    };
    // Wrong types do not invalidate the file: "yes" reads as not ok and the text "3" as exit code
    // -1, yet the outcome is present and the sweep runs. Broken JSON removes the file but leaves
    // the downloads alone.
    const Case cases[] = {
        {"ok",
         "\xEF\xBB\xBF{\"version\":\"0.9.0\",\"from\":\"0.8.0\",\"ok\":true,\"exitCode\":0,\"message\":\"\","
         "\"time\":\"2024-05-01T08:00:00Z\"}",
         false, true, true, 0, "", false, true},
        {"failed", "{\"version\":\"0.9.0\",\"ok\":false,\"exitCode\":1,\"message\":\"installer exit code 1\"}", false,
         true, false, 1, "installer exit code 1", false, true},
        {"odd types", "{\"ok\":\"yes\",\"exitCode\":\"3\"}", false, true, false, -1, "", false, true},
        {"invalid JSON", "{\"ok\":tru", false, false, false, -1, "", false, false},
        {"over 1 MiB", "", true, false, false, -1, "", true, false},
        {"no file", "", false, false, false, -1, "", false, false},
    };
    for (const Case& c : cases) {
        // Several cases share a folder name, so each depends on freshFolder handing back an empty
        // folder; leftovers from the case before would upset the name lists.
        Folders folders(std::string("update_last_apply_") + (c.big ? "big" : c.present ? "read" : "bad"));
        // Two of the four names are temporary downloads, the 16-digit prefix with -setup.run and
        // the 64-character name with .partial. The plain setup.exe and notes.txt must survive the
        // sweep.
        for (const std::string& name : {std::string("0123456789abcdef-setup.run"), sha + ".partial",
                                        std::string("setup.exe"), std::string("notes.txt")}) {
            std::ofstream(folders.downloads / name) << "x";
        }
        // One byte over the limit is enough to be refused. The "no file" case also has empty
        // bytes, so the big flag is what tells the two apart.
        if (c.big) storage_test::sparseFile(folders.data / kLastApplyName, storage_test::kMiB + 1);
        else if (!c.bytes.empty()) folders.lastApply(c.bytes);

        const LastApplyResult result = readLastApplyResult(folders.info);
        EXPECT_EQ(result.present, c.present) << c.what;
        EXPECT_EQ(result.ok, c.ok) << c.what;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
        EXPECT_EQ(result.message, c.message) << c.what;
        // An outcome that was read, or tried and found invalid, must be gone, so the next start
        // cannot report it again.
        EXPECT_EQ(fs::exists(folders.data / kLastApplyName), c.fileLeft) << c.what;
        const std::vector<std::string> swept{"notes.txt", "setup.exe"};
        const std::vector<std::string> all{"0123456789abcdef-setup.run", sha + ".partial", "notes.txt", "setup.exe"};
        EXPECT_EQ(folders.names(folders.downloads), c.downloadsSwept ? swept : all) << c.what;
        if (std::string(c.what) == "ok") {
            EXPECT_EQ(result.version, "0.9.0");
            EXPECT_EQ(result.from, "0.8.0");
            EXPECT_EQ(result.time, "2024-05-01T08:00:00Z");
        }
    }
}

// Five installer logs go in and 0.1 and 0.2, the oldest, must go. Unlike the download sweep, this
// pruning also happens when the outcome is not valid JSON.
TEST(UpdateLastApply, TheThreeNewestInstallerLogsAreKeptWheneverTheFileHadContent) {
    for (const bool valid : {true, false}) {
        Folders folders("update_last_apply_logs");
        // Oldest first: setup-1 is five hours old, setup-5 one hour.
        for (int i = 1; i <= 5; ++i) {
            const fs::path log = folders.data / ("setup-studio-0." + std::to_string(i) + ".log");
            std::ofstream(log) << "log";
            storage_test::setAge(log, std::chrono::hours(6 - i));
        }
        // At 100 hours this is the oldest file, so it would be the first to go if its upper-case
        // ending counted as a log. It and update.log are neither removed nor counted among the
        // three.
        std::ofstream(folders.data / "setup-old.LOG") << "x";
        std::ofstream(folders.data / "update.log") << "x";
        storage_test::setAge(folders.data / "setup-old.LOG", std::chrono::hours(100));
        folders.lastApply(valid ? "{\"ok\":true}" : "not json");
        EXPECT_EQ(readLastApplyResult(folders.info).present, valid);
        EXPECT_EQ(folders.names(folders.data),
                  (std::vector<std::string>{"setup-old.LOG", "setup-studio-0.3.log", "setup-studio-0.4.log",
                                            "setup-studio-0.5.log", "update.log"}))
            << valid;
    }

    // Without an outcome nothing is cleaned.
    Folders quiet("update_last_apply_quiet");
    // These names would qualify for pruning, so five survivors show that the missing outcome file
    // is what prevents it.
    for (int i = 1; i <= 5; ++i) std::ofstream(quiet.data / ("setup-" + std::to_string(i) + ".log")) << "log";
    EXPECT_FALSE(readLastApplyResult(quiet.info).present);
    EXPECT_EQ(quiet.names(quiet.data).size(), 5u);
}

}  // namespace
