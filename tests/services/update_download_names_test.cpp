/*
 * Pins the download names built from a digest, then the check that recognises such names, and last
 * a sweep of a real temporary folder that relies on that form to spare other files.
 */
#include "services/update/download_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace halcyte_update;

TEST(UpdateDownloadNames, OnlyTheDownloadersOwnNamesAreSwept) {
    const std::string sha(64, 'a');
    // An upper-case digest must give the lower-case name, since the check below rejects upper-case
    // hex.
    EXPECT_EQ(partialDownloadName(std::string(64, 'A')), sha + ".partial");
    EXPECT_EQ(finalDownloadName(sha, "setup.run"), "aaaaaaaaaaaaaaaa-setup.run");

    struct Case {
        std::string name;
        bool own;
    };
    // Near misses matter most: 15 hex digits instead of 16, nothing after the dash, or 64
    // characters ending in a non-hex "g".
    const Case cases[] = {
        {"0123456789abcdef-setup.run", true},  {"0123456789ABCDEF-setup.run", false},
        {"0123456789abcdef-", false},          {"0123456789abcde-setup.run", false},
        {sha + ".partial", true},              {sha.substr(1) + "g.partial", false},
        {sha + ".partial.old", false},         {"notes.txt", false},
        {"setup.exe", false},                  {"x.partial", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isDownloaderName(c.name), c.own) << c.name;

    const fs::path folder = fs::temp_directory_path() / ("download-names-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    // A directory with a matching name must survive the sweep.
    fs::create_directories(folder / "0123456789abcdef-folder");
    for (const char* name : {"0123456789abcdef-setup.run", "fedcba9876543210-kept.run", "notes.txt"})
        std::ofstream(folder / name) << "x";
    std::ofstream(folder / (sha + ".partial")) << "x";
    // Two go: the unlisted setup.run and the .partial; the keep list spares kept.run.
    EXPECT_EQ(sweepDownloadFolder(folder, {"fedcba9876543210-kept.run"}), 2);
    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
    // Directory iteration order is unspecified.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"0123456789abcdef-folder", "fedcba9876543210-kept.run", "notes.txt"}));
    EXPECT_EQ(sweepDownloadFolder(folder / "missing"), 0);
    fs::remove_all(folder);
}
