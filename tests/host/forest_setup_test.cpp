// Finding Forest Pack through the test host: its module's version and path from the file that
// holds its function table, its integer report and its information record.

#include "forest_api.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace forest_test {
namespace {

std::string realPath(const char* path) {
    char real[PATH_MAX];
    return realpath(path, real) ? real : "";
}

std::u16string asUtf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class ForestSetup : public ForestScene {
protected:
    void SetUp() override {
        ForestScene::SetUp();
        standin.reset(forest_standin_new_static());
        standin->reportValue = 3407;
        standin->informationAnswer = 4242;
        max_test_host::setStaticInterface(forest_bridge::kForestClass, forest_bridge::kForestStaticInterface,
                                          standin.get());
    }

    struct Answer {
        int32_t result;
        int32_t version[4];
        int32_t api;
        int32_t info;
        std::u16string path;
    };

    Answer setup(int32_t wantInfo, int32_t pathCap) {
        Answer answer{-100, {-5, -5, -5, -5}, -5, -5, {}};
        std::u16string buffer(512, u'#');
        answer.result = api().setup(wantInfo, answer.version, &answer.api, &answer.info, buffer.data(), pathCap);
        answer.path = buffer.substr(0, std::max(pathCap, 0) + 1);
        return answer;
    }

    // Made by the stand-in module's own code, so its function table lies in that module.
    std::unique_ptr<forest_standin::ForestStatic> standin;
};

TEST_F(ForestSetup, ReportsTheModuleVersionPathReportAndInformation) {
    Answer answer = setup(1, 400);
    ASSERT_EQ(answer.result, 0);
    EXPECT_EQ(std::vector<int32_t>(answer.version, answer.version + 4), (std::vector<int32_t>{7, 2, 1, 0}));
    std::u16string want = asUtf16(realPath(FOREST_STANDIN_PATH));
    EXPECT_EQ(answer.path.substr(0, want.size() + 1), want + u'\0');
    EXPECT_EQ(answer.api, 3407);
    EXPECT_EQ(standin->informationSent, (std::vector<int32_t>{807, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(answer.info, 4242);

    standin->informationSent.clear();
    answer = setup(0, 400);
    EXPECT_EQ(answer.result, 0);
    EXPECT_TRUE(standin->informationSent.empty());
    EXPECT_EQ(answer.info, 0);
    EXPECT_EQ(answer.api, 3407);
}

TEST_F(ForestSetup, APathCutShortStillEndsInATerminator) {
    std::u16string full = asUtf16(realPath(FOREST_STANDIN_PATH));
    for (int32_t cap : {1, 5}) {
        Answer answer = setup(0, cap);
        ASSERT_EQ(answer.result, 0);
        EXPECT_EQ(answer.path.substr(0, cap), full.substr(0, cap - 1) + u'\0') << cap;
        EXPECT_EQ(answer.path[cap], u'#') << "written past the capacity";
    }
}

TEST_F(ForestSetup, TheModuleFileNameGivesTheVersion) {
    // Copies of the stand-in module under other names, each making an interface of its own: an
    // older Forest Pack is refused after its version and path are reported; a name without a
    // version cannot be read.
    struct Case {
        const char* name;
        int32_t result;
        std::vector<int32_t> version;
    };
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("halcyte-forest-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    for (const Case& c : {Case{"libforest.so.6.4.0", -3, {6, 4, 0, 0}}, Case{"libforest.so", -2, {0, 0, 0, 0}},
                          Case{"libforest.so.12", 0, {12, 0, 0, 0}}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::path copy = folder / c.name;
        std::filesystem::copy_file(FOREST_STANDIN_PATH, copy, std::filesystem::copy_options::overwrite_existing);
        void* module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto make = reinterpret_cast<forest_standin::ForestStatic* (*)()>(dlsym(module, "forest_standin_new_static"));
        ASSERT_NE(make, nullptr);
        std::unique_ptr<forest_standin::ForestStatic> other(make());
        other->reportValue = 11;
        max_test_host::setStaticInterface(forest_bridge::kForestClass, forest_bridge::kForestStaticInterface,
                                          other.get());

        Answer answer = setup(1, 400);
        EXPECT_EQ(answer.result, c.result);
        EXPECT_EQ(std::vector<int32_t>(answer.version, answer.version + 4), c.version);
        std::u16string want = c.result == -2 ? u"#" : asUtf16(realPath(copy.c_str())) + u'\0';
        EXPECT_EQ(answer.path.substr(0, want.size()), want);
        EXPECT_EQ(answer.api, c.result == 0 ? 11 : 0);
        EXPECT_EQ(other->informationSent.empty(), c.result != 0);

        max_test_host::reset();
        other.reset();
        dlclose(module);
    }
    std::filesystem::remove_all(folder);
}

TEST_F(ForestSetup, ACutPathNeverEndsInHalfACharacter) {
    // The module in a folder whose name holds a character outside the basic plane (two UTF-16
    // units): a capacity that would keep only its first unit keeps neither.
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("halcyte-forest-" + std::to_string(getpid()) + "-\xF0\x9F\x8C\xB2");
    std::filesystem::create_directories(folder);
    std::filesystem::path copy = folder / "libforest.so.7.0.0";
    std::filesystem::copy_file(FOREST_STANDIN_PATH, copy, std::filesystem::copy_options::overwrite_existing);
    void* module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto make = reinterpret_cast<forest_standin::ForestStatic* (*)()>(dlsym(module, "forest_standin_new_static"));
    std::unique_ptr<forest_standin::ForestStatic> other(make());
    max_test_host::setStaticInterface(forest_bridge::kForestClass, forest_bridge::kForestStaticInterface, other.get());

    std::string real = realPath(copy.c_str());
    std::size_t high = asUtf16(real.substr(0, real.find("\xF0"))).size();  // the pair's first unit
    Answer answer = setup(0, static_cast<int32_t>(high) + 2);
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.path.substr(0, high + 1), asUtf16(real.substr(0, real.find("\xF0"))) + u'\0');

    max_test_host::reset();
    other.reset();
    dlclose(module);
    std::filesystem::remove_all(folder);
}

TEST_F(ForestSetup, NoForestPackIsNotFound) {
    max_test_host::reset();
    Answer answer = setup(1, 400);
    EXPECT_EQ(answer.result, -1);
    EXPECT_EQ(answer.api, 0);
    EXPECT_EQ(answer.version[0], 0);
    EXPECT_EQ(answer.path[0], u'#');
}

}  // namespace
}  // namespace forest_test
