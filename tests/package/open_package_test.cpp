/*
 * Checks that opening a package unpacks it into a cache folder, reuses that copy while it still
 * matches, and leaves nothing in the cache when the open fails or is stopped. Each test writes its
 * own packages with writePackage, which can falsify the manifest after the true digests are taken,
 * and hands them to openPackage with a cacheRoot inside a fresh scratch folder. The opens within a
 * test share that cache, so their order decides whether there is a copy to reuse.
 */
#include "package/open_package.h"
#include "package/package_writer.h"
#include "package/zip_reader.h"
#include "package_test_support.h"

using namespace package_test;

namespace {

struct Item {
    std::string path;
    std::string bytes;
};

// Writes a package with these items; `lie` changes the manifest after the digests.
fs::path writePackage(const fs::path& file, const std::vector<Item>& items,
                      const std::function<void(k4pkg::PackageManifest&)>& lie = {}) {
    k4pkg::PackageManifest manifest;
    k4pkg::PackageWriter writer = k4pkg::createPackageFile(file);
    writer.writeFileHeader("scene", "1");
    for (const Item& item : items) {
        // addBytes returns the digest of the bytes it stored, so the manifest agrees with the
        // archive until `lie` changes it.
        std::string digest = writer.addBytes(item.path, item.bytes, 0);
        manifest.files.push_back({item.path, item.bytes.size(), digest, 0, "asset"});
    }
    if (!items.empty()) manifest.project = items.front().path;  // a manifest lists its project
    if (lie) lie(manifest);
    // Comes after the items because it holds their digests. It does not list itself, and neither
    // it nor the file header counts towards the unpacked bytes.
    writer.addBytes("manifest.json", k4pkg::writeManifest(manifest), 0);
    // Needed before the writer goes out of scope: a writer dropped unfinished removes its file.
    writer.finish();
    return file;
}

}  // namespace

TEST(OpenPackage, UnpacksOnceReusesTheCopyAndUnpacksAgainWhenTheCopyWasChanged) {
    const fs::path folder = test_support::freshFolder("open-package");
    const fs::path package = writePackage(folder / "Lobby.k4pkg",
                                          {{"scene/project.pstudio", "{}"}, {"scene/tex/a.png", std::string(5000, 'a')}});
    std::vector<std::string> stages;
    std::uint64_t lastDone = 0, lastTotal = 0;
    k4pkg::OpenOptions options;
    options.cacheRoot = folder / "cache";
    options.onStatus = [&](const std::string& stage) { stages.push_back(stage); };
    options.verifyHashes = true;
    options.onProgress = [&](std::uint64_t done, std::uint64_t total) { lastDone = done, lastTotal = total; };

    k4pkg::OpenedPackage first = k4pkg::openPackage(package, options);
    EXPECT_FALSE(first.reusedCache);
    EXPECT_EQ(readFile(first.folder / "scene/tex/a.png"), std::string(5000, 'a'));
    EXPECT_EQ(first.folder, options.cacheRoot / first.cacheKey);
    // 2 bytes of `{}` plus 5000 bytes of the picture.
    EXPECT_EQ(lastDone, 5002u);
    EXPECT_EQ(lastTotal, 5002u);
    EXPECT_EQ(stages, (std::vector<std::string>{"Reading package", "Unpacking project"}));

    EXPECT_TRUE(k4pkg::openPackage(package, options).reusedCache);

    // A cached copy someone edited is not trusted: it is unpacked again.
    writeFile(first.folder / "scene/tex/a.png", std::string(5000, 'b'));
    k4pkg::OpenedPackage again = k4pkg::openPackage(package, options);
    EXPECT_FALSE(again.reusedCache);
    EXPECT_EQ(readFile(again.folder / "scene/tex/a.png"), std::string(5000, 'a'));
}

TEST(OpenPackage, ManifestThatDisagreesWithTheEntriesFailsAndLeavesNoCopy) {
    const fs::path folder = test_support::freshFolder("open-package-bad");
    struct Case {
        const char* name;
        std::function<void(k4pkg::PackageManifest&)> lie;
        const char* word;
        std::string message;
    };
    // Each lie breaks one thing about the single four-byte item or adds an item that has no entry.
    // The size case claims 3 bytes for 4 and gets its own sentence. The digest case swaps the
    // first hex digit for one that surely differs. The upper-case case keeps the digest's value
    // and changes only its spelling, which shows that digests are compared as exact lower-case
    // text.
    const Case cases[] = {
        {"missing", [](auto& m) { m.files.push_back({"scene/gone.bin", 1, std::string(64, '0'), 0, "asset"}); },
         "missing-file", "The package is incomplete: scene/gone.bin is missing."},
        {"size", [](auto& m) { m.files[0].bytes = 3; }, "corrupt-file",
         "The package is damaged: scene/a.bin size does not match the manifest."},
        {"digest", [](auto& m) { m.files[0].sha256[0] = m.files[0].sha256[0] == 'a' ? 'b' : 'a'; }, "corrupt-file",
         "The package is damaged: scene/a.bin does not match its SHA-256."},
        {"upper-case digest", [](auto& m) { for (char& c : m.files[0].sha256) c = static_cast<char>(std::toupper(c)); },
         "corrupt-file", "The package is damaged: scene/a.bin does not match its SHA-256."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path package = writePackage(folder / (std::string(c.name) + ".k4pkg"), {{"scene/a.bin", "abcd"}}, c.lie);
        k4pkg::OpenOptions options;
        options.cacheRoot = folder / "cache";
        options.verifyHashes = false;  // digests are checked all the same
        expectPackageError([&] { k4pkg::openPackage(package, options); }, c.word, c.message);
    }
    // The cases share this cache, so one look covers them all. is_empty throws for a path that
    // does not exist, so the root itself has to be there, with no folder left in it.
    EXPECT_TRUE(fs::is_empty(folder / "cache"));
}

TEST(OpenPackage, SizesOnlyReuseLeavesDigestsToTheCallerAndCountsUnpackedBytes) {
    const fs::path folder = test_support::freshFolder("open-package-sizes");
    const fs::path package = writePackage(folder / "Hall.k4pkg", {{"scene/project.pstudio", "{}"}, {"scene/a.bin", "abcd"}});
    k4pkg::OpenOptions options;
    options.cacheRoot = folder / "cache";
    options.verifyHashes = false;
    k4pkg::OpenedPackage first = k4pkg::openPackage(package, options);
    EXPECT_EQ(first.unpackedBytes, 6u);

    // Same size, other bytes: reused, since the digests are not read on this road.
    writeFile(first.folder / "scene/a.bin", "abce");
    k4pkg::OpenedPackage reused = k4pkg::openPackage(package, options);
    EXPECT_TRUE(reused.reusedCache);
    // Counts the bytes written by this open, not the size of the copy, hence 0 on reuse and 6 (2 +
    // 4) after a full unpack.
    EXPECT_EQ(reused.unpackedBytes, 0u);
    // Another size is seen without digests: unpacked again, and the bytes are the package's.
    writeFile(first.folder / "scene/a.bin", "abcdef");
    k4pkg::OpenedPackage again = k4pkg::openPackage(package, options);
    EXPECT_FALSE(again.reusedCache);
    EXPECT_EQ(again.unpackedBytes, 6u);
    EXPECT_EQ(readFile(again.folder / "scene/a.bin"), "abcd");
}

// Many items are unpacked side by side: every byte lands, the failure named is the first
// damaged item in the manifest's order, and a caller stopping the open through its progress
// callback leaves no copy behind.
TEST(OpenPackage, ManyItemsUnpackSideBySideAndFailOrStopCleanly) {
    const fs::path folder = test_support::freshFolder("open-package-many");
    std::vector<Item> items;
    for (int i = 0; i < 12; ++i) {
        // Several read pieces for some items, so a stop can land in the middle of one.
        const std::size_t size = i % 4 == 0 ? 3 * k4pkg::kReadPieceBytes + 5 : 1000u + static_cast<std::size_t>(i);
        // Each item is filled with its own letter, 'a' to 'l', so bytes landing in the wrong file
        // show up in the comparison below.
        items.push_back({"scene/item-" + std::to_string(i) + ".bin", std::string(size, static_cast<char>('a' + i))});
    }
    std::uint64_t total = 0;
    for (const Item& item : items) total += item.bytes.size();
    k4pkg::OpenOptions options;
    options.cacheRoot = folder / "cache";

    std::uint64_t lastDone = 0;
    options.onProgress = [&](std::uint64_t done, std::uint64_t) { lastDone = done; };
    const k4pkg::OpenedPackage opened = k4pkg::openPackage(writePackage(folder / "Good.k4pkg", items), options);
    EXPECT_EQ(opened.unpackedBytes, total);
    // The final progress report has to carry the full sum, even though the items finish in no
    // fixed order.
    EXPECT_EQ(lastDone, total);
    for (const Item& item : items) EXPECT_EQ(readFile(opened.folder / item.path), item.bytes) << item.path;
    // Clears the good copy, so that whatever the is_empty checks below find was left by a failed
    // open.
    fs::remove_all(options.cacheRoot);

    const fs::path damaged = writePackage(folder / "Damaged.k4pkg", items, [](k4pkg::PackageManifest& m) {
        // Item 8 is one of the large ones (8 % 4 == 0), while 9 and 11 hold only 1009 and 1011
        // bytes and may well be found damaged sooner. The error must name item 8 all the same.
        for (int i : {11, 9, 8}) {
            char& c = m.files[static_cast<std::size_t>(i)].sha256[0];
            c = c == 'a' ? 'b' : 'a';
        }
    });
    expectPackageError([&] { k4pkg::openPackage(damaged, options); }, "corrupt-file",
                       "The package is damaged: scene/item-8.bin does not match its SHA-256.");
    EXPECT_TRUE(fs::is_empty(options.cacheRoot));

    // Lets a report of 0 bytes pass and throws at the first one after that, so the stop comes when
    // unpacking is already under way. The exception has to reach the caller of openPackage.
    options.onProgress = [](std::uint64_t done, std::uint64_t) {
        if (done > 0) throw std::runtime_error("Cancelled");
    };
    EXPECT_THROW(k4pkg::openPackage(writePackage(folder / "Stopped.k4pkg", items), options), std::runtime_error);
    EXPECT_TRUE(fs::is_empty(options.cacheRoot));
}
