/*
 * Checks PendingOutput, which reserves a temporary file beside a target and turns it into the
 * target on commit. The writer fills temporaryPath() between construction and commit(); a
 * reservation destroyed without a commit takes its temporary file with it. The tests follow that
 * life cycle through refusal, success, abandonment, a linked source and a fixed temporary name,
 * and count directory entries to show that nothing is left behind.
 */
#include "storage/pending_output.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, without an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is closed on return, so the text has reached the file before a test goes on to commit
// it.
void spit(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Counts files and folders directly inside dir, temporary files included, and throws if dir does
// not exist.
size_t entriesIn(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(PendingOutput, RefusesTargetsWithoutFileNameAndCreatesNothing) {
    fs::path dir = test_support::freshFolder("pending-names");
    // The drive prefix and the trailing backslash are refused on Linux as well, where a path would
    // take both as ordinary characters of a file name.
    for (std::string bad : {std::string(), dir.string() + "/", std::string("C:"), dir.string() + "\\"}) {
        try {
            PendingOutput out(bad, true);
            FAIL() << "accepted '" << bad << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Output filename is empty");
        }
    }
    EXPECT_EQ(entriesIn(dir), 0u);
}

TEST(PendingOutput, MissingFolderFailsAtConstruction) {
    fs::path dir = test_support::freshFolder("pending-missing");
    try {
        // The missing parents are not created; the constructor fails with the system's own error
        // code.
        PendingOutput out(dir / "no" / "such" / "a.png", true);
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("Create output temporary file"), std::string::npos);
    }
}

TEST(PendingOutput, ReservationsAreUniqueAndNamedAfterTheTarget) {
    fs::path dir = test_support::freshFolder("pending-unique");
    fs::path target = dir / "hall.png";
    // Both reservations come from one process for one target, so the process id cannot tell them
    // apart; the part after the dash must.
    PendingOutput a(target, true), b(target, true);
    EXPECT_NE(a.temporaryPath(), b.temporaryPath());
    EXPECT_TRUE(fs::exists(a.temporaryPath()));
    EXPECT_TRUE(fs::exists(b.temporaryPath()));
    std::string name = a.temporaryPath().filename().string();
    // For process 4321 the name starts with "hall.png.4321-" and ends in ".tmp".
    std::string prefix = "hall.png." + std::to_string(getpid()) + "-";
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    EXPECT_EQ(a.targetPath(), target);
    EXPECT_FALSE(fs::exists(target));
}

TEST(PendingOutput, CommitReplacesOrRefusesAnExistingTarget) {
    struct Case { bool replaceExisting; bool targetExists; bool expectCommitted; std::string expectContent; };
    const Case cases[] = {
        {true, false, true, "new"},
        {true, true, true, "new"},
        {false, false, true, "new"},
        {false, true, false, "old"},
    };
    int n = 0;
    for (const Case& c : cases) {
        fs::path dir = test_support::freshFolder("pending-commit-" + std::to_string(n++));
        fs::path target = dir / "out.exr";
        if (c.targetExists) spit(target, "old");
        // Declared outside the inner block so that the path can still be checked after the
        // destructor of out has run.
        fs::path temporary;
        {
            PendingOutput out(target, c.replaceExisting);
            temporary = out.temporaryPath();
            spit(temporary, "new");
            if (c.expectCommitted) {
                out.commit();
                EXPECT_TRUE(out.committed());
            } else {
                try {
                    // An existing target is refused here and not at construction: the reservation
                    // and the write both succeed first, and the old content stays.
                    out.commit();
                    FAIL();
                } catch (const std::system_error& e) {
                    EXPECT_EQ(e.code().value(), EEXIST);
                    EXPECT_NE(std::string(e.what()).find("Replace output file"), std::string::npos);
                }
                EXPECT_FALSE(out.committed());
                // A refused commit already removed its temporary file.
                EXPECT_FALSE(fs::exists(temporary));
            }
        }
        EXPECT_EQ(slurp(target), c.expectContent);
        EXPECT_FALSE(fs::exists(temporary));
        // The one entry is the target itself, whether it was replaced, newly made or kept.
        EXPECT_EQ(entriesIn(dir), 1u);
    }
}

TEST(PendingOutput, SecondCommitAndAbandonedWrites) {
    fs::path dir = test_support::freshFolder("pending-twice");
    fs::path target = dir / "a.tga";
    {
        PendingOutput out(target, true);
        spit(out.temporaryPath(), "data");
        out.commit();
        // A second commit is a misuse by the caller, so it throws a logic_error and not a
        // system_error, and the target keeps the data of the first.
        try {
            out.commit();
            FAIL();
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Output already committed");
        }
    }
    EXPECT_EQ(slurp(target), "data");
    {
        // An abandoned write leaves nothing; a temporary the writer already removed is harmless.
        PendingOutput dropped(dir / "b.tga", true);
        spit(dropped.temporaryPath(), "partial");
        // The destructor of gone finds no file to remove and must not complain.
        PendingOutput gone(dir / "c.tga", true);
        fs::remove(gone.temporaryPath());
    }
    EXPECT_EQ(entriesIn(dir), 1u);
}

// A reservation made as a second link keeps an existing file's content without copying it;
// dropping it removes only the link.
TEST(PendingOutput, LinkedReservationSharesTheFileAndCommitsLikeAnyOther) {
    fs::path dir = test_support::freshFolder("pending-linked");
    const fs::path source = dir / "scene.halcyte";
    spit(source, "old scene");
    {
        PendingOutput dropped(dir / "scene.halcyte.bak", true, source);
        // Both paths name the same file on disk, which a copy with equal content would not
        // satisfy.
        EXPECT_TRUE(fs::equivalent(dropped.temporaryPath(), source));
    }
    EXPECT_EQ(entriesIn(dir), 1u);
    {
        PendingOutput kept(dir / "scene.halcyte.bak", true, source);
        // The commit gives the link its final name. The source stays in place, so one file now has
        // two names.
        kept.commit();
    }
    EXPECT_TRUE(fs::equivalent(dir / "scene.halcyte.bak", source));
    EXPECT_EQ(slurp(dir / "scene.halcyte.bak"), "old scene");
    try {
        // A missing source fails with the same message as a missing folder, and the failed
        // reservation adds no entry: the count below stays at the scene and its backup.
        PendingOutput missing(dir / "other.bak", true, dir / "gone");
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("Create output temporary file"), std::string::npos);
    }
    EXPECT_EQ(entriesIn(dir), 2u);
}


TEST(PendingOutput, FixedTemporaryNameEmptiesAStaleFileAndReplacesTheTargetByRename) {
    fs::path dir = test_support::freshFolder("pending-fixed");
    fs::path target = dir / "cache.bin", partial = dir / "cache.bin.partial";
    spit(target, "old");
    spit(partial, "left over by a crash");
    {
        PendingOutput out(target, true, PendingOutput::FixedTemporary{partial});
        EXPECT_EQ(out.temporaryPath(), partial);
        EXPECT_EQ(slurp(partial), "");
        spit(partial, "new");
        // Until the commit, readers of the target still see the old content, even though the new
        // data is complete.
        EXPECT_EQ(slurp(target), "old");
        out.commit();
    }
    EXPECT_EQ(slurp(target), "new");
    EXPECT_FALSE(fs::exists(partial));
    {
        // A fixed name does not outlive an abandoned write either: the partial file goes and the
        // committed target stays.
        PendingOutput abandoned(target, true, PendingOutput::FixedTemporary{partial});
        spit(partial, "half");
    }
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(slurp(target), "new");
}
