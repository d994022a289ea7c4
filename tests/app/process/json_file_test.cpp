#include "app/process/json_file.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace {

TEST(ReadJsonFile, GivesAnObjectOrNothing) {
    const std::string folder = test_support::freshFolder("json-read");
    struct Case {
        const char* name;
        const char* content;  // null: no file
        std::uintmax_t limit;
        bool object;
    };
    const Case cases[] = {
        {"object.json", "{\"recent\": [\"a.pstudio\"], \"n\": 2}", 1024, true},
        {"at-limit.json", "{\"n\": 2}", 8, true},
        {"over-limit.json", "{\"n\": 22}", 8, false},
        {"array.json", "[1, 2]", 1024, false},
        {"broken.json", "{\"n\": ", 1024, false},
        {"empty.json", "", 1024, false},
        {"missing.json", nullptr, 1024, false},
    };
    for (const auto& c : cases) {
        std::string path = folder + "/" + c.name;
        if (c.content) std::ofstream(path, std::ios::binary) << c.content;
        nlohmann::json value = readJsonFile(path, c.limit);
        EXPECT_EQ(value.is_object(), c.object) << c.name;
        if (!c.object) {
            EXPECT_TRUE(value.is_null()) << c.name;
        }
    }
    EXPECT_EQ(readJsonFile(folder + "/object.json", 1024)["n"], 2);
    EXPECT_TRUE(readJsonFile(folder, 1024).is_null()) << "a folder";
}

// The last eight files are kept: an unchanged file is answered from memory, a changed one
// (size or write time) is read again, a ninth file empties the cache before it is stored.
TEST(ReadJsonFile, KeepsTheLastEightFiles) {
    const std::string folder = test_support::freshFolder("json-cache");
    clearJsonFileCache();
    // Files that have rested (older than the timestamp step) are kept.
    const auto write = [&](int i, const std::string& text) {
        const std::string path = folder + "/f" + std::to_string(i) + ".json";
        std::ofstream(path, std::ios::binary) << text;
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10));
    };
    for (int i = 0; i < 8; ++i) {
        write(i, "{\"n\": " + std::to_string(i) + "}");
        EXPECT_EQ(readJsonFile(folder + "/f" + std::to_string(i) + ".json", 1024)["n"], i);
    }
    EXPECT_EQ(cachedJsonFileCount(), 8u);
    write(0, "{\"n\": 10}");
    EXPECT_EQ(readJsonFile(folder + "/f0.json", 1024)["n"], 10) << "a changed size is read again";
    EXPECT_EQ(cachedJsonFileCount(), 8u);
    write(8, "{\"n\": 8}");
    EXPECT_EQ(readJsonFile(folder + "/f8.json", 1024)["n"], 8);
    EXPECT_EQ(cachedJsonFileCount(), 1u);
    // A file just written is read, not kept: a rewrite within the same timestamp would hide.
    std::ofstream(folder + "/fresh.json", std::ios::binary) << "{\"n\": 1}";
    EXPECT_EQ(readJsonFile(folder + "/fresh.json", 1024)["n"], 1);
    std::ofstream(folder + "/fresh.json", std::ios::binary) << "{\"n\": 2}";
    EXPECT_EQ(readJsonFile(folder + "/fresh.json", 1024)["n"], 2);
    EXPECT_EQ(cachedJsonFileCount(), 1u);
}

}  // namespace
