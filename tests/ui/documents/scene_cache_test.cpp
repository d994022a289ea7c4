#include "ui/documents/scene_cache.h"

#include "storage/cache_root.h"
#include "support/forked_child.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

struct TempTree {
    fs::path root = fs::temp_directory_path() / ("scene-cache-" + std::to_string(::getpid()));
    TempTree() { fs::remove_all(root); fs::create_directories(root); }
    ~TempTree() {
        std::error_code ec;
        fs::permissions(root / "readonly", fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }
};

// The environment variable for one case, restored afterwards.
struct SceneCacheVariable {
    std::optional<std::string> old;
    explicit SceneCacheVariable(const char* value) {
        if (const char* v = std::getenv("HALCYTE_SCENE_CACHE")) old = v;
        if (value) ::setenv("HALCYTE_SCENE_CACHE", value, 1);
        else ::unsetenv("HALCYTE_SCENE_CACHE");
    }
    ~SceneCacheVariable() {
        if (old) ::setenv("HALCYTE_SCENE_CACHE", old->c_str(), 1);
        else ::unsetenv("HALCYTE_SCENE_CACHE");
    }
};

const char* const kReadme =
    "Halcyte prepared scene for \"house.vrscene\".\r\n\r\nHalcyte reuses it when you open the file again, so the next "
    "open is faster.\r\nYou can delete this folder at any time: Halcyte prepares the scene again.\r\n";

}  // namespace

TEST(SceneCache, ChoosesTheFolderBesideTheExportOnlyWhenItIsLocalWritableAndRoomy) {
    TempTree tree;
    const fs::path perUser = storage::cacheRootPath() / "scenes";
    struct Case {
        const char* name;
        const char* variable;     // HALCYTE_SCENE_CACHE
        std::uint64_t free;       // what the volume reports
        bool network;             // the export's folder is a network mount
        bool besideExists;        // house_Halcyte is there before (with a file in it)
        bool besideChosen;
        bool besideAfter;         // house_Halcyte exists afterwards
    };
    const Case cases[] = {
        {"variable set", "/elsewhere/cache", 10 * kGiB, false, false, false, false},
        {"local, writable, room", nullptr, 10 * kGiB, false, false, true, true},
        {"local, existing folder, room", nullptr, 3 * kGiB, false, true, true, true},
        {"2 GiB free, existing folder", nullptr, 2 * kGiB, false, true, false, true},
        {"2 GiB free, new folder", nullptr, 2 * kGiB, false, false, false, false},
        {"network mount", nullptr, 10 * kGiB, true, false, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = tree.root / ("case" + std::to_string(n++));
        const fs::path scene = folder / "house.vrscene";
        write(scene, "// export\n");
        const fs::path beside = folder / "house_Halcyte";
        if (c.besideExists) write(beside / "keep.me", "x");
        SceneCacheVariable variable(c.variable);
        documents::setSceneCacheProbes([&](const fs::path&) { return c.free; },
                                       [&](const fs::path&) { return c.network; });
        bool keep = true;
        const fs::path chosen = documents::sceneCacheRoot(scene, keep);
        documents::setSceneCacheProbes({}, {});
        EXPECT_EQ(keep, c.besideChosen);
        EXPECT_EQ(chosen, c.variable ? fs::path(c.variable) : c.besideChosen ? beside : perUser);
        EXPECT_EQ(fs::exists(beside), c.besideAfter);
        if (c.besideExists) {
            EXPECT_TRUE(fs::exists(beside / "keep.me"));
        }
        if (c.besideChosen) {
            EXPECT_EQ(readBytes(beside / "README.txt"), kReadme);
            // The write probe never stays.
            for (const auto& entry : fs::directory_iterator(beside))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".halcyte-write-"));
        }
    }
}

TEST(SceneCache, ReadmeIsWrittenOnce) {
    TempTree tree;
    SceneCacheVariable variable(nullptr);
    documents::setSceneCacheProbes([](const fs::path&) { return 10 * kGiB; }, [](const fs::path&) { return false; });
    const fs::path scene = tree.root / "house.vrscene";
    write(scene, "x");
    bool keep = false;
    const fs::path beside = documents::sceneCacheRoot(scene, keep);
    write(beside / "README.txt", "edited");
    EXPECT_EQ(documents::sceneCacheRoot(scene, keep), beside);
    EXPECT_TRUE(keep);
    EXPECT_EQ(readBytes(beside / "README.txt"), "edited");
    documents::setSceneCacheProbes({}, {});
}

// An export in a folder this user cannot write: the per-user cache, and no folder made.
// Run as an unprivileged user, since the owner of every file could write anyway.
TEST(SceneCache, ReadOnlyExportFolderLeavesNothingBehind) {
    TempTree tree;
    const fs::path folder = tree.root / "readonly";
    write(folder / "house.vrscene", "x");
    fs::permissions(tree.root, fs::perms::all);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    SceneCacheVariable variable(nullptr);
    const test_support::ForkedResult result = test_support::runForked([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
        documents::setSceneCacheProbes([](const fs::path&) { return 10 * kGiB; }, {});
        bool keep = true;
        const fs::path chosen = documents::sceneCacheRoot(folder / "house.vrscene", keep);
        if (keep || chosen.filename() != "scenes") return 11;
        return 0;
    });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(fs::exists(folder / "house_Halcyte"));
}

TEST(SceneCache, NetworkFolders) {
    EXPECT_TRUE(documents::isNetworkFolder("//server/share/jobs"));
    EXPECT_FALSE(documents::isNetworkFolder(fs::temp_directory_path() / "no-such-folder" / "deeper"));
}

TEST(SceneCache, FreeSpaceWalksUpToAnExistingFolder) {
    const fs::path existing = fs::temp_directory_path();
    EXPECT_GT(documents::freeDiskBytes(existing / "no-such-folder" / "deeper"), 0U);
    // Other processes write to the same disk meanwhile: the missing folder's reading counts
    // when the existing folder read the same just before and just after it.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const std::uint64_t before = documents::freeDiskBytes(existing);
        const std::uint64_t missing = documents::freeDiskBytes(existing / "no-such-folder");
        if (documents::freeDiskBytes(existing) != before) continue;
        EXPECT_EQ(missing, before);
        return;
    }
    FAIL() << "the free space of " << existing << " never held still";
}

// cache/scenes/abc/prepared/scene.pgr: a record in prepared, abc, scenes or cache names the
// export; one above cache is never read; a broken record names nothing.
TEST(PreparedSceneSource, SearchesFourLevelsUpAndReadsOnlyGoodRecords) {
    TempTree tree;
    const fs::path top = tree.root / "top";
    const fs::path cache = top / "cache", prepared = cache / "scenes/abc/prepared";
    const fs::path scene = prepared / "scene.pgr";
    write(scene, "x");
    const std::string good = R"({"format": "HalcytePreparedScene", "source": "/jobs/house.vrscene"})";
    struct Case {
        const char* name;
        fs::path folder;
        std::string record;
        fs::path expected;
    };
    const Case cases[] = {
        {"prepared", prepared, good, "/jobs/house.vrscene"},
        {"abc", cache / "scenes/abc", good, "/jobs/house.vrscene"},
        {"scenes", cache / "scenes", good, "/jobs/house.vrscene"},
        {"cache", cache, good, "/jobs/house.vrscene"},
        {"above cache", top, good, {}},
        {"other format", prepared, R"({"format": "Other", "source": "/jobs/house.vrscene"})", {}},
        {"no source", prepared, R"({"format": "HalcytePreparedScene"})", {}},
        {"not json", prepared, "{format", {}},
        {"too large", prepared, good + std::string(1048576, ' '), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.folder / "prepared.json", c.record);
        EXPECT_EQ(documents::preparedSceneSource(scene), c.expected);
        fs::remove(c.folder / "prepared.json");
    }
    // A link is not a record.
    write(tree.root / "elsewhere.json", good);
    fs::create_symlink(tree.root / "elsewhere.json", prepared / "prepared.json");
    EXPECT_EQ(documents::readPreparedSource(prepared), fs::path());
    EXPECT_EQ(documents::preparedSceneSource(""), fs::path());
}

TEST(PreparedSceneSource, ScenesPreparedInThisProcessAreFoundWithoutARecord) {
    TempTree tree;
    const fs::path folder = tree.root / "Map" / "Prepared";
    write(folder / "scene.pgr", "x");
    // Another record further up loses against the map, which is asked first at each level.
    write(tree.root / "prepared.json", R"({"format": "HalcytePreparedScene", "source": "/other.vrscene"})");
    documents::rememberPreparedSource(folder / "project.pstudio", tree.root / "exports" / ".." / "house.vrscene");
    EXPECT_EQ(documents::preparedSceneSource(folder / "scene.pgr"), tree.root / "exports" / ".." / "house.vrscene");
    EXPECT_EQ(documents::preparedSceneSource(tree.root / "map" / "prepared" / "deeper" / "x.pgr"),
              tree.root / "exports" / ".." / "house.vrscene");
    documents::rememberPreparedSource({}, "/ignored.vrscene");
    EXPECT_EQ(documents::preparedSceneSource(tree.root / "unrelated" / "x.pgr"), "/other.vrscene");
}

TEST(PreparedFolderName, IsTheFolderTheShippedConverterPreparesAnExportInto) {
    TempTree tree;
    // Names the converter's stem rule treats differently: kept characters, runs of others,
    // dots inside the stem, a leading dot, nothing kept, and more than 64 characters.
    const std::string names[] = {"house.vrscene", "My House (v2).vrscene", "a.b-c_d.vrscene", ".hidden.vrscene",
                                 "%%%.vrscene", std::string(80, 'x') + " y.vrscene", "no extension"};
    std::vector<fs::path> files;
    for (const std::string& name : names) {
        files.push_back(tree.root / "exports" / name);
        write(files.back(), "// export " + name + "\n");
    }
    // The same file again with another time gives another folder.
    const fs::path retimed = tree.root / "exports" / "retimed.vrscene";
    write(retimed, "x");
    const std::string before = documents::preparedFolderName(retimed);
    fs::last_write_time(retimed, fs::last_write_time(retimed) - std::chrono::hours(1));
    files.push_back(retimed);
    std::string script = "import sys\nsys.path.insert(0, sys.argv[1])\nfrom prepare_open import cache_key\n"
                         "for p in sys.argv[2:]: print(cache_key(p))\n";
    std::vector<std::string> args{"-B", "-c", script, (fs::path(HALCYTE_SOURCE_DIR) / "app" / "kel4096").string()};
    for (const fs::path& f : files) args.push_back(f.string());
    const test_support::ProcessResult r = test_support::runProcess(peers::resolve("python3"), args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    for (const fs::path& f : files) {
        std::string expected;
        std::getline(lines, expected);
        EXPECT_EQ(documents::preparedFolderName(f), expected) << f;
    }
    EXPECT_NE(documents::preparedFolderName(retimed), before);
    // No name for what cannot be read, nor where the converter's letters would be Unicode's.
    const fs::path unicode = tree.root / "exports" / "Ma\xC3\xAFson.vrscene";
    write(unicode, "x");
    EXPECT_EQ(documents::preparedFolderName(unicode), "");
    EXPECT_EQ(documents::preparedFolderName(tree.root / "missing.vrscene"), "");
}
