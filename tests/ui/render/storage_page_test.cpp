// The Storage rows' figures and cleaning: sizes as the page words them, the session registry's
// folder values, Live Link data counted once per file and only outside the cache, and Clear
// cache keeping the open scene's folder.

#include "ui/render/storage_page.h"

#include "storage/storage_test_support.h"
#include "storage/unsaved_render.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace storage_page;

void writeBytes(const fs::path& file, std::size_t bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
}

TEST(StoragePage, SizesAreMegabytesBelowAGibibyteElseGigabytes) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 MB"}, {1048576, "1 MB"}, {1073741823, "1024 MB"}, {1073741824, "1.0 GB"}, {5ull << 30, "5.0 GB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(formatStorageSize(bytes), text) << bytes;
}

TEST(StoragePage, TheSessionRegistrysFolderValue) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"folder": "/work/Hall_Halcyte"})", "/work/Hall_Halcyte"},
        {R"({"id":1,"folder" : "/a\"b\\c\n\td"})", "/a\"b\\c\n\td"},
        {R"({"folder":"/caf\u00e9"})", "/caf\xC3\xA9"},
        {R"({"folder":"/cut)", ""},        // no closing quote
        {R"({"path":"/elsewhere"})", ""},  // no folder
        {R"("f")", ""},                    // too short
    };
    for (const auto& [text, folder] : cases) EXPECT_EQ(readSessionFolderValue(text), folder) << text;
}

class StorageFolders : public ::testing::Test {
protected:
    void SetUp() override {
        user_ = std::make_unique<storage_test::UserFolders>(::testing::UnitTest::GetInstance()->current_test_info()->name());
        cache_ = user_->base / "HalcyteCache";
        fs::create_directories(cache_);
        std::map<std::string, std::string> env = user_->env;
        env["HALCYTE_CACHE_DIR"] = cache_.string();
        env_ = std::make_unique<storage_test::ScopedEnvironment>(env);
    }
    std::unique_ptr<storage_test::UserFolders> user_;
    std::unique_ptr<storage_test::ScopedEnvironment> env_;
    fs::path cache_;
};

TEST_F(StorageFolders, LiveLinkDataCountsOnceAndOnlyOutsideTheCache) {
    writeBytes(cache_ / "scenes" / "a" / "scene.k4sc", 3000);
    // Three registered sessions: one beside the user's file (a hard link counts once), one
    // inside the cache (counted with it), one without its session file.
    const fs::path beside = user_->base / "work" / "Hall_Halcyte";
    writeBytes(beside / "k4-session.json", 100);
    writeBytes(beside / "mesh.bin", 5000);
    ASSERT_EQ(::link((beside / "mesh.bin").c_str(), (beside / "again.bin").c_str()), 0);
    const fs::path inside = cache_ / "sessions" / "Inner_Halcyte";
    writeBytes(inside / "k4-session.json", 10);
    const fs::path bare = user_->base / "work" / "Bare_Halcyte";
    writeBytes(bare / "mesh.bin", 700);
    fs::create_directories(cache_ / "content" / "sessions");
    int n = 0;
    for (const fs::path& folder : {beside, inside, bare})
        std::ofstream(cache_ / "content" / "sessions" / ("s" + std::to_string(n++) + ".json")) << "{\"folder\":\"" << folder.string() << "\"}";
    std::ofstream(cache_ / "content" / "sessions" / "notes.txt") << "{\"folder\":\"" << bare.string() << "\"}";

    EXPECT_EQ(listSessionFolders(cache_).size(), 3u);
    const StorageUsage usage = measureStorageUsage(cache_);
    EXPECT_EQ(usage.sessionCount, 1u);
    EXPECT_EQ(usage.liveLinkBytes, 5100u);
    EXPECT_GE(usage.cacheBytes, 3010u);
}

TEST_F(StorageFolders, ClearCacheKeepsTheOpenScenesFolderAndUnknownFolders) {
    writeBytes(cache_ / "scenes" / "open" / "scene.k4sc", 100);
    writeBytes(cache_ / "scenes" / "other" / "scene.k4sc", 200);
    writeBytes(cache_ / "ShaderCache" / "pipelines.bin", 300);
    writeBytes(cache_ / "mine" / "notes.txt", 50);
    const ClearResult cleared = clearCache(cache_ / "scenes" / "open");
    EXPECT_TRUE(fs::exists(cache_ / "scenes" / "open" / "scene.k4sc"));
    EXPECT_TRUE(fs::exists(cache_ / "mine" / "notes.txt")) << "a folder the program does not know stays";
    if (cleared.busy) {
        // Another of the program's processes runs (the suite starts many): nothing is touched.
        EXPECT_EQ(cleared.freed, 0u);
        EXPECT_TRUE(fs::exists(cache_ / "scenes" / "other"));
        EXPECT_TRUE(fs::exists(cache_ / "ShaderCache"));
        return;
    }
    EXPECT_FALSE(fs::exists(cache_ / "scenes" / "other"));
    EXPECT_FALSE(fs::exists(cache_ / "ShaderCache"));
    EXPECT_EQ(cleared.freed, 500u);
}

}  // namespace

namespace {

TEST_F(StorageFolders, ClearingKeepsTheHostRenderStillOfferedForSaving) {
    const fs::path waiting = cache_ / "unsaved-renders" / "render_20261216-101500.png";
    writeBytes(waiting, 400);
    writeBytes(cache_ / "unsaved-renders" / "render_20261215-090000.png", 70);
    storage::setUnsavedHostRenderPath(waiting);
    const ClearResult cleared = clearCacheFolders({});
    storage::setUnsavedHostRenderPath({});
    EXPECT_TRUE(fs::exists(waiting));
    EXPECT_FALSE(fs::exists(cache_ / "unsaved-renders" / "render_20261215-090000.png"));
    EXPECT_EQ(cleared.freed, 70u);
    // With nothing waiting the folder goes as a whole.
    clearCacheFolders({});
    EXPECT_FALSE(fs::exists(cache_ / "unsaved-renders"));
}

}  // namespace
