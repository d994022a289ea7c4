// The package cache: reuse and its marker, pruning, free space, folders opened in place,
// and links planted in a folder or a cached copy.

#include "package/open_package.h"
#include "package/package_writer.h"
#include "package/zip_reader.h"
#include "package_test_support.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace package_test;

namespace {

using namespace std::chrono_literals;

// Builds the smallest package that opens: one data entry and a manifest listing it. The data goes
// in first because addBytes returns the hash that the manifest entry needs, so the manifest can
// only be written last.
fs::path writeSimplePackage(const fs::path& file, const std::string& bytes) {
    k4pkg::PackageManifest manifest;
    k4pkg::PackageWriter writer = k4pkg::createPackageFile(file);
    writer.writeFileHeader("scene", "1");
    manifest.files.push_back({"scene/a.bin", bytes.size(), writer.addBytes("scene/a.bin", bytes, 0), 0, "asset"});
    // The project has to be one of the listed files, so it points at the only one.
    manifest.project = "scene/a.bin";
    writer.addBytes("manifest.json", k4pkg::writeManifest(manifest), 0);
    writer.finish();
    return file;
}

// Directory iteration has no fixed order, so the names are sorted to compare with a literal list.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Moves a write time into the past, so that tests can tell old from new without waiting. For a
// cached copy, the time of its .complete marker counts as its last use.
void age(const fs::path& path, std::chrono::hours hours) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - hours);
}

}  // namespace

// Opens one package three times: the first unpacks, the second reuses the copy, and the third has
// to unpack again.
TEST(PackageCache, ReusesItsCopyMarksItAndUnpacksAgainWhenAFileIsGone) {
    const fs::path folder = test_support::freshFolder("package-cache-reuse");
    // A double quote in the path must still give a valid marker.
    const fs::path package = writeSimplePackage(folder / "Lobby \"big\".halcyte", "abcd");
    k4pkg::OpenOptions options;
    options.cacheRoot = folder / "cache";

    const k4pkg::OpenedPackage first = k4pkg::openPackage(package, options);
    EXPECT_TRUE(first.fromPackage);
    EXPECT_FALSE(first.reusedCache);
    EXPECT_EQ(first.unpackedBytes, 4u);
    // The key is made from the manifest text and the size of the package file, so the copy's
    // folder name can be worked out without the package's path.
    EXPECT_EQ(first.cacheKey, k4pkg::cacheKeyOf(readFile(first.folder / "manifest.json"), fs::file_size(package)));
    EXPECT_EQ(first.folder, options.cacheRoot / first.cacheKey);
    const nlohmann::json marker = nlohmann::json::parse(readFile(first.folder / ".complete"));
    EXPECT_EQ(marker, (nlohmann::json{{"source", package.string()}}));

    // Reuse must refresh the marker's time, which pruning sorts by. Putting it two hours back
    // makes the refresh plain even where file times are coarse.
    age(first.folder / ".complete", 2h);
    const auto before = fs::last_write_time(first.folder / ".complete");
    const k4pkg::OpenedPackage second = k4pkg::openPackage(package, options);
    EXPECT_TRUE(second.reusedCache);
    EXPECT_EQ(second.unpackedBytes, 0u);
    EXPECT_EQ(second.folder, first.folder);
    EXPECT_GT(fs::last_write_time(first.folder / ".complete"), before);

    // The marker stays in place here, so it alone must not be enough for reuse: the listed files
    // have to be there as well.
    fs::remove(first.folder / "scene/a.bin");
    const k4pkg::OpenedPackage third = k4pkg::openPackage(package, options);
    EXPECT_FALSE(third.reusedCache);
    EXPECT_EQ(readFile(third.folder / "scene/a.bin"), "abcd");
    // The new copy takes the old one's name, and no temporary folder may be left beside it.
    EXPECT_EQ(namesIn(options.cacheRoot), std::vector<std::string>{first.cacheKey});
}

// A link planted outside the package's files is never followed: in a cached copy it makes
// the copy be unpacked again, in a folder opened in place it is refused.
TEST(PackageCache, LinksInACopyOrAFolderAreNeverFollowed) {
    const fs::path folder = test_support::freshFolder("package-cache-links");
    // Four bytes, just like "abcd", so a comparison of sizes could not tell the linked file from
    // the real one.
    writeFile(folder / "outside/secret.bin", "SECR");
    const fs::path package = writeSimplePackage(folder / "Hall.halcyte", "abcd");
    k4pkg::OpenOptions options;
    options.cacheRoot = folder / "cache";
    const k4pkg::OpenedPackage first = k4pkg::openPackage(package, options);
    fs::remove(first.folder / "scene/a.bin");
    fs::create_symlink(folder / "outside/secret.bin", first.folder / "scene/a.bin");
    const k4pkg::OpenedPackage again = k4pkg::openPackage(package, options);
    EXPECT_FALSE(again.reusedCache);
    EXPECT_FALSE(fs::is_symlink(again.folder / "scene/a.bin"));
    EXPECT_EQ(readFile(again.folder / "scene/a.bin"), "abcd");
    // Unpacking again has to replace the link itself. Writing through it would have put "abcd"
    // into the outside file.
    EXPECT_EQ(readFile(folder / "outside/secret.bin"), "SECR");

    // An exported folder: its manifest and files, opened through the folder and its manifest.
    const fs::path exported = folder / "exported";
    fs::create_directories(exported / "scene");
    fs::copy_file(again.folder / "manifest.json", exported / "manifest.json");
    writeFile(exported / "scene/a.bin", "abcd");
    k4pkg::OpenOptions inPlace;
    // A folder opened in place needs no cache. This root is never created beforehand, so its
    // absence after the opens proves that nothing was unpacked.
    inPlace.cacheRoot = folder / "untouched";
    for (const fs::path& path : {exported, exported / "manifest.json"}) {
        const k4pkg::OpenedPackage opened = k4pkg::openPackage(path, inPlace);
        EXPECT_EQ(opened.folder, exported);
        EXPECT_FALSE(opened.fromPackage);
        EXPECT_TRUE(opened.cacheKey.empty());
    }
    EXPECT_FALSE(fs::exists(inPlace.cacheRoot));

    // The plants run in order on the same exported folder, and each starts from what the one
    // before it left, so the rows cannot be reordered freely.
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* word;
        std::string message;
    };
    const Case cases[] = {
        {"file linked outside",
         [&] {
             fs::remove(exported / "scene/a.bin");
             fs::create_symlink(folder / "outside/secret.bin", exported / "scene/a.bin");
         },
         "corrupt-file", "The package is damaged: scene/a.bin is reached through a link."},
        {"folder linked outside",
         [&] {
             // Here the link is a parent folder and a.bin behind it is a regular file of the
             // listed size. A check of the last path component alone would miss it, so the folders
             // on the way must be checked too.
             fs::remove_all(exported / "scene");
             fs::create_directory_symlink(folder / "outside", exported / "scene");
             fs::copy_file(folder / "outside/secret.bin", folder / "outside/a.bin");
         },
         "corrupt-file", "The package is damaged: scene/a.bin is reached through a link."},
        {"folder in the file's place",
         [&] {
             // At this point exported/scene is a link, and fs::remove takes away the link, not its
             // target. Left in place, it would make the next call work inside the outside folder.
             fs::remove(exported / "scene");
             fs::create_directories(exported / "scene/a.bin");
         },
         "corrupt-file", "The package is damaged: scene/a.bin is not a regular file."},
        {"no manifest", [&] { fs::remove(exported / "manifest.json"); }, "not-a-package",
         "The folder has no manifest.json: " + exported.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        expectPackageError([&] { k4pkg::openPackage(exported, inPlace); }, c.word, c.message);
    }
    expectPackageError([&] { k4pkg::openPackage(folder / "absent.halcyte", inPlace); }, "not-found",
                       "Package not found: " + (folder / "absent.halcyte").string());
}

// Tests the limit from both sides. The package holds 3 MB and the open asks for 259 MB, which is
// 256 MB more than the files take: one byte less is refused, exactly 259 MB is enough.
TEST(PackageCache, TooLittleFreeSpaceWritesNothing) {
    const fs::path folder = test_support::freshFolder("package-cache-space");
    const fs::path package = writeSimplePackage(folder / "Hall.halcyte", std::string(3u << 20, 'x'));
    k4pkg::OpenOptions options;
    options.cacheRoot = folder / "cache";
    // Stands in for the real disk query, so the result does not depend on the machine running the
    // test.
    options.freeBytes = [](const fs::path&) { return std::optional<std::uint64_t>((259ull << 20) - 1); };
    expectPackageError([&] { k4pkg::openPackage(package, options); }, "disk-full",
                       "Not enough free disk space to open this package: it needs 259 MB in " + options.cacheRoot.string() + ".");
    // The cache root itself may exist by now; is_empty would throw if it did not. What matters is
    // that no copy or temporary folder was begun in it.
    EXPECT_TRUE(fs::is_empty(options.cacheRoot));
    options.freeBytes = [](const fs::path&) { return std::optional<std::uint64_t>(259ull << 20); };
    EXPECT_EQ(k4pkg::openPackage(package, options).unpackedBytes, 3u << 20);
}

TEST(PackageCache, PruningKeepsTheMostRecentlyUsedAndFreshTemporaryFolders) {
    const fs::path folder = test_support::freshFolder("package-cache-prune");
    const fs::path root = folder / "cache";
    for (int i = 0; i < 5; ++i) {
        const fs::path copy = root / ("copy-" + std::to_string(i));
        writeFile(copy / ".complete", "{}");
        // Ages run from 10 hours for copy-0 down to 6 hours for copy-4.
        age(copy / ".complete", std::chrono::hours(10 - i));  // copy-4 is the most recent
    }
    // Temporary and deleting folders go by age: 23 hours is kept and 25 is removed, so the limit
    // lies between them. A younger one may belong to a process that is still unpacking.
    fs::create_directories(root / "k.tmp-1"), age(root / "k.tmp-1", 23h);
    fs::create_directories(root / "k.tmp-2"), age(root / "k.tmp-2", 25h);
    fs::create_directories(root / "k.deleting-3"), age(root / "k.deleting-3", 25h);
    // Has neither a marker nor a temporary name, so pruning leaves it alone in both calls below.
    fs::create_directories(root / "unmarked");

    // The copy named in the call is spared on top of the count. With 3 to keep, copy-4, copy-3 and
    // copy-2 stay as the newest, copy-0 stays although it is the oldest, and copy-1 goes.
    k4pkg::pruneCache(root, root / "copy-0", 3);
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"copy-0", "copy-2", "copy-3", "copy-4", "k.tmp-1", "unmarked"}));
    // Even a count of 0 must not remove the copy named in the call, since that is the one in use.
    k4pkg::pruneCache(root, root / "copy-0", 0);
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"copy-0", "k.tmp-1", "unmarked"}));
}

// Without a local data folder the cache lies in this user's private runtime folder, never in
// the shared temporary folder where another user could plant a copy.
TEST(PackageCache, DefaultRootIsPerUserAndNeverShared) {
    const fs::path folder = test_support::freshFolder("package-cache-root");
    EXPECT_EQ(k4pkg::cacheRootBeneath(folder / "data"), folder / "data/Halcyte Player/cache");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string saved = runtime ? runtime : "";
    fs::create_directories(folder / "run");
    ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    // An empty path stands for a missing local data folder and selects the fallback.
    const fs::path fallback = k4pkg::cacheRootBeneath({});
    // Restored before the checks, so a failing one cannot leak the changed variable into other
    // tests. A variable that was not set is removed again, not set to an empty string.
    if (runtime) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(fallback.parent_path().parent_path().parent_path(), folder / "run");
    // The first folder made beneath the runtime folder must have mode 0700, so that other users
    // can neither list nor enter it. The mask drops special bits such as setgid, which are not
    // part of the rule.
    EXPECT_EQ(fs::status(fallback.parent_path().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Archives written by Python that name paths outside the folder: refused before anything
// is written, inside the cache root or beside it.
TEST(PackageCache, PathsLeavingTheFolderAreRefused) {
    const fs::path folder = test_support::freshFolder("package-cache-traversal");
    // Python's zipfile writes the entry name and manifest path as given, with a matching size and
    // hash, so the path is what is left to refuse. The manifest names no project; the expected
    // message shows that file paths are checked before that matters.
    const std::string script = R"(import sys, zipfile, hashlib, json
path, name = sys.argv[1], sys.argv[2]
data = b'PLANTED'
manifest = {'format': 'PentraxScenePackage', 'formatVersion': 1, 'files': [
    {'path': name, 'bytes': len(data), 'sha256': hashlib.sha256(data).hexdigest(), 'writeTime': '0'}]}
with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED) as z:
    z.writestr(name, data)
    z.writestr('manifest.json', json.dumps(manifest))
)";
    // Covers a parent step, an absolute path, a backslash, a drive prefix, and a path that starts
    // inside the folder but climbs out of it. Backslash and drive forms are refused on this
    // platform too, where they would be ordinary file names.
    for (const std::string name : {"../x", "/etc/x", "a\\b", "C:x", "scene/../../x"}) {
        SCOPED_TRACE(name);
        // Package and cache share a folder of their own, so a single listing shows both a stray
        // file beside the cache and a cache root created too early.
        const fs::path package = folder / "cases" / "p.halcyte";
        fs::create_directories(package.parent_path());
        ASSERT_EQ(python(script, {package.string(), name}).exitCode, 0);
        k4pkg::OpenOptions options;
        options.cacheRoot = folder / "cases" / "cache";
        expectPackageError([&] { k4pkg::openPackage(package, options); }, "bad-manifest",
                           "manifest file is not a safe relative path: " + name);
        EXPECT_EQ(namesIn(folder / "cases"), std::vector<std::string>{"p.halcyte"});
        fs::remove_all(folder / "cases");
    }
    EXPECT_FALSE(fs::exists(folder.parent_path() / "x"));
}

// Two processes opening one package at once both succeed and leave one copy.
TEST(PackageCache, TwoProcessesOpeningOnePackageShareOneCopy) {
    const fs::path folder = test_support::freshFolder("package-cache-two");
    // Large enough that unpacking takes a while, which makes it likely that the two opens overlap.
    const fs::path package = writeSimplePackage(folder / "Hall.halcyte", std::string(24u << 20, 'q'));
    k4pkg::OpenOptions options;
    options.cacheRoot = folder / "cache";
    // The pipe is a starting gate: both children block on reading one byte until the parent has
    // forked them both.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char go = 0;
            ::close(start[1]);
            // The exit code tells what went wrong: 3 for no start signal, 2 for an exception, 1
            // for a file of the wrong size. _exit is used so that a child does not run the exit
            // handlers it inherited from the test program.
            if (::read(start[0], &go, 1) != 1) ::_exit(3);
            try {
                const k4pkg::OpenedPackage opened = k4pkg::openPackage(package, options);
                ::_exit(fs::file_size(opened.folder / "scene/a.bin") == (24u << 20) ? 0 : 1);
            } catch (...) {
                ::_exit(2);
            }
        }
        children.push_back(pid);
    }
    ::close(start[0]);
    // One byte for each child, since each reads exactly one.
    ASSERT_EQ(::write(start[1], "gg", 2), 2);
    ::close(start[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::vector<std::string> names = namesIn(options.cacheRoot);
    // The open that finishes second must also clear away its own temporary folder, so one name is
    // left.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(k4pkg::openPackage(package, options).reusedCache);
}

// While one open unpacks, another process finishes the same package first and may already be
// loading its copy: that copy stays (the same file, never deleted and replaced), and the
// later open uses it. A folder at the name without a usable copy is replaced.
TEST(PackageCache, AnOpenThatFinishesSecondKeepsTheCopyAnotherProcessFinishedFirst) {
    // The function in meanwhile runs in the middle of the outer open and puts something at the
    // final cache folder; kept tells whether that must survive.
    struct Case {
        const char* name;
        std::function<void(const fs::path& package, const k4pkg::OpenOptions& options, const fs::path& cacheFolder)> meanwhile;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"another process's complete copy",
         [](const fs::path& package, const k4pkg::OpenOptions& options, const fs::path&) {
             // The inner open runs in a child process and is waited for, so its copy is complete
             // before the outer unpacking goes on.
             const pid_t pid = ::fork();
             if (pid == 0) {
                 try {
                     k4pkg::OpenOptions own = options;
                     // The copied options still carry the outer test's progress hook, which has no
                     // business in the child.
                     own.onProgress = nullptr;
                     k4pkg::openPackage(package, own);
                     ::_exit(0);
                 } catch (...) {
                     ::_exit(2);
                 }
             }
             int status = 0;
             ASSERT_EQ(::waitpid(pid, &status, 0), pid);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
         },
         true},
        {"a folder without its marker",
         [](const fs::path&, const k4pkg::OpenOptions&, const fs::path& cacheFolder) {
             writeFile(cacheFolder / "scene/a.bin", "left");
         },
         false},
        {"a marked copy that lost a file",
         [](const fs::path&, const k4pkg::OpenOptions&, const fs::path& cacheFolder) {
             // Marker and manifest are there but scene/a.bin is not, so the marker must not be
             // believed by itself.
             writeFile(cacheFolder / "manifest.json", "{}");
             writeFile(cacheFolder / ".complete", "{}");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test_support::freshFolder("package-cache-second");
        const std::string bytes(3u << 20, 'r');
        const fs::path package = writeSimplePackage(folder / "Hall.halcyte", bytes);
        k4pkg::OpenOptions options;
        options.cacheRoot = folder / "cache";
        const k4pkg::ZipReader reader = k4pkg::openPackageFile(package);
        // The hook needs the final folder while openPackage is still running, so its name is
        // worked out beforehand from the same manifest text and file size that the open uses.
        const fs::path cacheFolder =
            options.cacheRoot / k4pkg::cacheKeyOf(reader.read(*reader.find("manifest.json"), 1u << 20), fs::file_size(package));
        ino_t before = 0;
        bool done = false;
        // Progress is reported while files are being unpacked, which makes it the place to
        // interfere. It may be called many times, so done limits the interference to the first
        // call, and the assertion after the open proves that it happened.
        options.onProgress = [&](std::uint64_t, std::uint64_t) {
            if (done) return;
            done = true;
            c.meanwhile(package, options, cacheFolder);
            struct stat info {};
            // The inode identifies the file itself. Equal content would not show whether the copy
            // had been deleted and written anew, which would pull it away from a process loading
            // it.
            if (::stat((cacheFolder / "scene/a.bin").c_str(), &info) == 0) before = info.st_ino;
        };
        const k4pkg::OpenedPackage opened = k4pkg::openPackage(package, options);
        ASSERT_TRUE(done);
        EXPECT_EQ(opened.folder, cacheFolder);
        EXPECT_EQ(readFile(opened.folder / "scene/a.bin"), bytes);
        EXPECT_TRUE(fs::exists(opened.folder / ".complete"));
        struct stat after {};
        ASSERT_EQ(::stat((opened.folder / "scene/a.bin").c_str(), &after), 0);
        if (c.kept) {
            EXPECT_EQ(after.st_ino, before);
        }
        EXPECT_EQ(namesIn(options.cacheRoot), std::vector<std::string>{cacheFolder.filename().string()});
    }
}

TEST(PackageCache, AManifestEntryPastItsLimitIsRefusedUnread) {
    const fs::path folder = test_support::freshFolder("package-cache-big-manifest");
    const fs::path package = folder / "Big.halcyte";
    {
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(package);
        // One byte over the cap, and only spaces. Since the expected error is about the entry's
        // size and not about JSON, the limit must apply before any parsing.
        writer.addBytes("manifest.json", std::string(k4pkg::kManifestSizeCap + 1, ' '), 0);
        writer.finish();
    }
    k4pkg::OpenOptions options;
    options.cacheRoot = folder / "cache";
    expectPackageError([&] { k4pkg::openPackage(package, options); }, "corrupt-file", "Entry too large: manifest.json");
    expectPackageError([&] { k4pkg::readManifest(package); }, "corrupt-file", "Entry too large: manifest.json");
    EXPECT_FALSE(fs::exists(options.cacheRoot));
}

TEST(PackageCache, ADeflatedListedEntryIsRefusedBeforeAnythingIsWritten) {
    const fs::path folder = test_support::freshFolder("package-cache-deflated");
    const fs::path package = folder / "Deflated.halcyte";
    // Only scene/a.bin is deflated; the manifest uses ZipFile's default, which is stored. The
    // manifest can thus be read and its size and hash are right, leaving the compression as the
    // reason to refuse.
    const auto made = python(R"(import sys, zipfile, hashlib, json
data = b'abcd' * 1000
manifest = {'format': 'PentraxScenePackage', 'formatVersion': 1, 'project': 'scene/a.bin', 'files': [
    {'path': 'scene/a.bin', 'bytes': len(data), 'sha256': hashlib.sha256(data).hexdigest(), 'writeTime': '0'}]}
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('scene/a.bin', data, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('manifest.json', json.dumps(manifest))
)",
                             {package.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    k4pkg::OpenOptions options;
    options.cacheRoot = folder / "cache";
    expectPackageError([&] { k4pkg::openPackage(package, options); }, "unsupported",
                       "Compressed package entry (publish again with Halcyte): scene/a.bin");
    // Entries are checked before the cache root is created, so a refused package leaves no trace
    // on disk.
    EXPECT_FALSE(fs::exists(options.cacheRoot));
}
