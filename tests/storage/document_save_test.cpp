/*
 * Checks that stored entries are accepted only when they match their recorded size and SHA-256,
 * and that a finished save takes the place of an old file without losing its content. itemFor
 * derives a record from bytes, so passing bytes other than those on disk sets up a mismatch, and
 * failureOf turns the outcome into one string a table can compare. The tests work on real files,
 * links and locks, mostly in a fresh folder per test. The last test is one long sequence on the
 * same target: each save decides which contents and backups the next assertions find, so its steps
 * can't be reordered or removed singly.
 */
#include "package/package_error.h"
#include "package/package_writer.h"
#include "package/sha256.h"
#include "storage/package_verification.h"
#include "storage/pending_output.h"
#include "storage/safe_replace.h"
#include "storage_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace storage_test;

namespace {

// Size and digest come from the same bytes, so a record is consistent in itself and can disagree
// only with what is stored.
k4pkg::PackageEntry itemFor(const std::string& path, const std::string& bytes) {
    return {path, bytes.size(), k4pkg::sha256Hex(bytes), 0, "asset"};
}

// Only PackageError becomes text. Another exception type passes through and fails the calling
// test, so a wrong error class can't pass as an expected message.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const k4pkg::PackageError& error) {
        return std::string(error.codeWord()) + ": " + error.what();
    }
    return "ok";
}

}  // namespace

TEST(VerifiedEntries, SizeAndDigestDecideFromPackagesAndFolders) {
    const fs::path base = test_support::freshFolder("verified-entries");
    const fs::path folder = base / "unpacked";
    const std::string bytes = "settings text";
    fs::create_directories(folder / "settings");
    std::ofstream(folder / "settings" / "project.pstudio", std::ios::binary) << bytes;
    std::ofstream(base / "outside.txt", std::ios::binary) << bytes;
    // The link's target holds the same bytes as the good file, so size and digest would both match
    // if the link were followed. The refusal expected below can therefore come only from the link
    // leaving the folder.
    fs::create_symlink(base / "outside.txt", folder / "linked.pstudio");
    const fs::path packagePath = base / "doc.halcyte";
    {
        // The inner scope ends the writer's life before the reader opens the same path.
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(packagePath);
        writer.addBytes("settings/project.pstudio", bytes, 0);
        writer.finish();
    }
    k4pkg::ZipReader reader = k4pkg::openPackageFile(packagePath);
    const storage::PackageEntrySource fromPackage{false, packagePath, &reader};
    const storage::PackageEntrySource fromFolder{true, folder, nullptr};

    k4pkg::PackageEntry good = itemFor("settings/project.pstudio", bytes);
    k4pkg::PackageEntry shorter = good;
    // The record now says 12 bytes while the stored text has 13, and the digest still fits. This
    // proves that the size is compared as well, although the error text speaks of the SHA-256 in
    // both cases.
    shorter.bytes -= 1;
    k4pkg::PackageEntry upper = good;
    // Digests are compared as exact text: the same value in capital letters is refused, so records
    // must hold the lower-case form that sha256Hex gives.
    for (char& c : upper.sha256) c = static_cast<char>(std::toupper(c));
    k4pkg::PackageEntry gone = itemFor("settings/gone.bin", "x");
    // A folder doesn't report a missing file as such: it reads as no bytes. With a recorded size
    // of 1 that is a mismatch, but with a record of 0 bytes it matches, so this entry passes
    // though no file exists. A package does tell the two apart and reports missing-file.
    k4pkg::PackageEntry goneEmpty = itemFor("settings/gone.bin", "");
    k4pkg::PackageEntry linked = itemFor("linked.pstudio", bytes);
    const std::string damaged = "corrupt-file: The file is damaged: settings/project.pstudio does not match its SHA-256.";

    struct Case {
        const char* name;
        // The rows refer to the locals above instead of copying them, so a change to one of those
        // entries after this point would also change its row.
        const storage::PackageEntrySource& source;
        const k4pkg::PackageEntry& item;
        std::string expected;
    };
    const Case cases[] = {
        {"package, matching", fromPackage, good, "ok"},
        {"folder, matching", fromFolder, good, "ok"},
        {"one byte less", fromPackage, shorter, damaged},
        {"upper-case digest", fromFolder, upper, damaged},
        {"missing in a package", fromPackage, gone, "missing-file: The file is incomplete: settings/gone.bin is missing."},
        {"missing in a folder", fromFolder, gone, "corrupt-file: The file is damaged: settings/gone.bin does not match its SHA-256."},
        {"missing empty file in a folder", fromFolder, goneEmpty, "ok"},
        {"a link out of the folder", fromFolder, linked, "corrupt-file: The file is damaged: linked.pstudio does not match its SHA-256."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { storage::readVerifiedEntry(c.source, c.item); }), c.expected);
    }
    EXPECT_EQ(storage::readVerifiedEntry(fromPackage, good), bytes);
}

TEST(VerifiedEntries, UnpackedFilesAreCheckedInOrderUntilTheFirstFault) {
    const fs::path folder = test_support::freshFolder("verify-unpacked");
    std::ofstream(folder / "a.bin", std::ios::binary) << "alpha";
    std::ofstream(folder / "c.bin", std::ios::binary) << "gamma";
    k4pkg::OpenedPackage opened;
    opened.folder = folder;
    // With no files listed there is nothing to compare, and the two unlisted files on disk are not
    // a fault.
    EXPECT_EQ(storage::verifyPackageFiles(opened), "");
    // Two entries are wrong here, b.bin at index 1 and c.bin at index 2, and only the earlier one
    // is named. Once b.bin is written the check gets past it and reports c.bin.
    opened.manifest.files = {itemFor("a.bin", "alpha"), itemFor("b.bin", "beta"), itemFor("c.bin", "changed")};
    EXPECT_EQ(storage::verifyPackageFiles(opened), "b.bin is missing");
    std::ofstream(folder / "b.bin", std::ios::binary) << "beta";
    EXPECT_EQ(storage::verifyPackageFiles(opened), "c.bin does not match its SHA-256");
    opened.manifest.files[2] = itemFor("c.bin", "gamma");
    EXPECT_EQ(storage::verifyPackageFiles(opened), "");
}

// A file over the limit gives nothing rather than its first bytes: 10 bytes with limit 10 come
// back whole, with limit 9 not at all. Callers can't tell an oversized or missing file, or a
// folder, from an empty file by the result alone.
TEST(ReadFileCapped, LimitIsInclusiveAndEveryProblemReadsEmpty) {
    const fs::path folder = test_support::freshFolder("read-capped");
    std::ofstream(folder / "ten.txt", std::ios::binary) << "0123456789";
    EXPECT_EQ(storage::readFileCapped(folder / "ten.txt", 10), "0123456789");
    EXPECT_EQ(storage::readFileCapped(folder / "ten.txt", 9), "");
    EXPECT_EQ(storage::readFileCapped(folder / "missing.txt", 100), "");
    EXPECT_EQ(storage::readFileCapped(folder, 1 << 20), "");
}

TEST(SafeReplace, NamesTimestampsAndFreeSpaceTexts) {
    const fs::path target = "/work/Lobby.halcyte";
    EXPECT_EQ(storage::backupPath(target), fs::path("/work/Lobby.halcyte.bak"));
    EXPECT_EQ(storage::utcTimestampOf(1767596589), "2026-01-05T07:03:09Z");
    EXPECT_EQ(storage::utcTimestamp().size(), 20u);

    // Having exactly the needed bytes plus the margin free is enough, so the comparison includes
    // equality.
    EXPECT_NO_THROW(storage::checkFreeDiskSpace("/work", 1000, 1000 + storage::kFreeSpaceMarginBytes));
    try {
        // A save of 0 bytes still needs the margin, which is where the 65 MB in the message comes
        // from, and 10 MB free falls short of it.
        storage::checkFreeDiskSpace("/work", 0, 10 * kMiB);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Not enough free disk space to save: 65 MB needed in /work, 10 MB free. Nothing was written.");
    }
    // A bare file name has no parent folder to ask about, and the check must cope with that
    // instead of throwing.
    EXPECT_NO_THROW(storage::ensureFreeDiskSpace("relative-name.halcyte", 1));
}

TEST(SafeReplace, ReplaceKeepsTheOldContentAsBackupAndRefusesLockedOrAppearingTargets) {
    const fs::path folder = test_support::freshFolder("safe-replace");
    const fs::path target = folder / "Lobby.halcyte";
    // A document save: the text goes to a pending output that commits through the replace.
    auto save = [](const fs::path& to, const std::string& text, const std::optional<fs::path>& backup = {}) {
        PendingOutput out(to, true);
        // The unnamed stream closes at the end of this statement, so the text is completely
        // written before commit moves the file.
        std::ofstream(out.temporaryPath(), std::ios::binary) << text;
        out.commit([&](const fs::path& temporary, const fs::path& target) {
            storage::replaceFileSafely(temporary, target, backup);
        });
    };
    // Directory order is unspecified, hence the sort. Comparing the whole listing also catches
    // leftover temporary files and unexpected backups.
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };

    // A new target.
    save(target, "first");
    EXPECT_EQ(readText(target), "first");
    EXPECT_EQ(entries(), std::vector<std::string>{"Lobby.halcyte"});

    // An existing target: the old content stays beside it.
    save(target, "second");
    EXPECT_EQ(readText(target), "second");
    EXPECT_EQ(readText(storage::backupPath(target)), "first");

    // A unique backup is never the one the next save writes.
    const fs::path unique = storage::uniqueBackupPath(target);
    EXPECT_EQ(unique, fs::path(target.string() + ".scene.bak"));
    // "second" goes to the unique name, and the ordinary backup still holds "first". The name is
    // now taken, so the next unique path gets the number 2. The fourth save then overwrites only
    // the ordinary backup, with "third".
    save(target, "third", unique);
    EXPECT_EQ(storage::uniqueBackupPath(target), fs::path(target.string() + ".scene-2.bak"));
    save(target, "fourth");
    EXPECT_EQ(readText(unique), "second");
    EXPECT_EQ(readText(storage::backupPath(target)), "third");
    const std::vector<std::string> saved = {"Lobby.halcyte", "Lobby.halcyte.bak", "Lobby.halcyte.scene.bak"};
    EXPECT_EQ(entries(), saved);

    // A target another program holds locked is refused and left as it was.
    int holder = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    // flock locks belong to the open file description, so this descriptor conflicts with a later
    // open of the file even inside the same process. No second program is needed to play the
    // holder.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    auto message = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("ok");
    };
    // The check before a save and the replace itself both detect the lock, each with its own
    // wording. The second is needed because a lock can be taken after the check has passed.
    EXPECT_EQ(message([&] { storage::ensureReplaceable(target); }),
              "Lobby.halcyte is open in another program (Halcyte Player?). Close it there, or save under another name.");
    EXPECT_EQ(message([&] { save(target, "fifth"); }),
              "Lobby.halcyte is open in another program (Halcyte Player?) or read-only; it was not changed.");
    EXPECT_EQ(readText(target), "fourth");
    EXPECT_EQ(entries(), saved);  // the refused save's temporary file is gone
    ::close(holder);
    // Closing the descriptor released the lock, so the same target is accepted again. A path that
    // doesn't exist yet is accepted too.
    EXPECT_EQ(message([&] { storage::ensureReplaceable(target); }), "ok");
    EXPECT_EQ(message([&] { storage::ensureReplaceable(folder / "new.halcyte"); }), "ok");

    // Moving onto a new target never overwrites a file that appeared meanwhile.
    const fs::path fresh = folder / "fresh.halcyte";
    {
        PendingOutput out(fresh, true);
        std::ofstream(out.temporaryPath()) << "mine";
        // The other file appears after the pending output was created but before its commit, so
        // whether the target exists has to be judged at commit time.
        std::ofstream(fresh) << "theirs";
        // Seen as an existing target now, so it is replaced with a backup instead.
        out.commit([](const fs::path& temporary, const fs::path& target) { storage::replaceFileSafely(temporary, target); });
    }
    EXPECT_EQ(readText(fresh), "mine");
    EXPECT_EQ(readText(storage::backupPath(fresh)), "theirs");
}
