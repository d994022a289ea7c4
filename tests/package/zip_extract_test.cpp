/*
 * Packs an empty entry and one of over nine megabytes with PackageWriter, then reopens the file
 * with ZipReader and extracts both. Each extraction is checked three ways: the returned digest,
 * the bytes on disk and the progress calls. The same reader then has to report a full disk, and a
 * zip made by Python's zipfile has to be refused with an error.
 */
#include "package/package_writer.h"
#include "package/sha256.h"
#include "package/zip_reader.h"
#include "package_test_support.h"

using namespace package_test;

// Entries come out as files under their own folders, with the digest of what was written and
// progress up to the entry's size; a foreign deflated entry is listed but never extracted.
TEST(ZipExtract, EntriesBecomeFilesWithTheirDigests) {
    const fs::path folder = test_support::freshFolder("zip-extract");
    const fs::path file = folder / "p.halcyte";
    // The shift binds before the or, so this is 9 * 1048576 + 7 = 9437191 bytes; the odd 7 leaves
    // a short tail.
    const std::string big(9u << 20 | 7, 'q');  // more than one piece
    {
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(file);
        writer.addBytes("scene/empty.bin", "", 0);
        writer.addBytes("scene/deep/er/big.bin", big, 0);
        writer.finish();
    }
    k4pkg::ZipReader reader = k4pkg::openPackageFile(file);
    struct Case {
        const char* name;
        const std::string& bytes;
    };
    const std::string none;
    for (const Case& c : {Case{"scene/empty.bin", none}, Case{"scene/deep/er/big.bin", big}}) {
        SCOPED_TRACE(c.name);
        const fs::path target = folder / "out" / c.name;
        std::uint64_t lastDone = 0, lastTotal = 0;
        const std::string digest = reader.extract(*reader.find(c.name), target, [&](std::uint64_t done, std::uint64_t total) {
            // Strictly greater, starting from 0: a call that reports no new bytes fails, so the
            // empty entry must produce no call at all.
            EXPECT_GT(done, lastDone);
            lastDone = done;
            lastTotal = total;
        });
        EXPECT_EQ(digest, k4pkg::sha256Hex(c.bytes));
        ASSERT_TRUE(fs::is_regular_file(target));
        EXPECT_EQ(readFile(target), c.bytes);
        EXPECT_EQ(lastDone, c.bytes.size());
        if (!c.bytes.empty()) {
            EXPECT_EQ(lastTotal, c.bytes.size());
        }
    }

    // A device that is always full stands for a full disk.
    if (fs::exists("/dev/full")) {
        // The big entry is needed here, since the empty one has no bytes whose write could fail.
        expectPackageError([&] { reader.extract(*reader.find("scene/deep/er/big.bin"), "/dev/full"); }, "disk-full",
                           "Disk full while extracting the package");
    }

    const fs::path foreign = folder / "py.zip";
    auto py = python("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                     "    z.writestr('deflated.txt', 'x' * 1000, compress_type=zipfile.ZIP_DEFLATED)\n",
                     {foreign.string()});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    k4pkg::ZipReader other = k4pkg::openPackageFile(foreign);
    ASSERT_EQ(other.entries().size(), 1u);
    expectPackageError([&] { other.extract(other.entries()[0], folder / "d" / "deflated.txt"); }, "unsupported",
                       "Compressed package entry (publish again with Halcyte): deflated.txt");
    // The refusal has to come before the target's parent folder is made.
    EXPECT_FALSE(fs::exists(folder / "d"));
}
