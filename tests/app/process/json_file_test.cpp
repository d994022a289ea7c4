#include "app/process/json_file.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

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

}  // namespace
