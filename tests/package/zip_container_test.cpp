/*
 * Tests the ZIP container from both sides: archives from PackageWriter are read by Python, unzip,
 * sha256sum and ZipReader, and ZipReader is given archives from Python as well as damaged or
 * hand-built ones. Several tests take a valid archive and change bytes at known record offsets, so
 * that one particular check answers. The writer lives in an inner scope where the file is read
 * afterwards: finish() completes the archive, and a writer destroyed without it deletes the file.
 * Failures are compared by code word and full sentence.
 */
#include "package/file_header.h"
#include "package/package_writer.h"
#include "package/sha256.h"
#include "package/zip_reader.h"
#include "package_test_support.h"

#include <random>
#include <sys/stat.h>

using namespace package_test;

namespace {

// The generator is seeded with a fixed number, so a failing run can be repeated with the same
// bytes.
std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

}  // namespace

TEST(ZipContainer, WrittenPackageIsAcceptedByPythonZipfileUnzipAndSha256sum) {
    const fs::path folder = test_support::freshFolder("zip-peers");
    const fs::path file = folder / "lobby.halcyte";
    // Larger than two of the pieces the writer sends to the disk, at an odd length.
    const std::string big = randomBytes(19'000'001, 7);
    // An empty entry and a name outside ASCII are included on purpose. The Python script below
    // expects flag 0x800, which marks names as UTF-8, on every entry.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"scene/project.pstudio", "{\"format\":\"TulvoStudio\"}"},
        {"scene/empty.bin", ""},
        {"scene/textures/Küche wand.png", big},
    };
    std::vector<std::string> digests;
    {
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(file);
        writer.writeFileHeader("scene", "1.2.3");
        for (const auto& [name, bytes] : entries) digests.push_back(writer.addBytes(name, bytes, 0));
        writer.finish();
    }
    auto unzip = test_support::runProcess(test_support::programPath("unzip"), {"-t", file.string()});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.out << unzip.err;

    // Python lists the names in order, checks every CRC and extracts the bytes.
    auto py = python(R"(
import sys, zipfile, hashlib
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    assert i.compress_type == zipfile.ZIP_STORED, i.filename
    assert (i.create_version, i.extract_version, i.flag_bits) == (45, 20, 0x800), i.filename
    print(i.filename, hashlib.sha256(z.read(i)).hexdigest())
z.extractall(sys.argv[2])
)", {file.string(), (folder / "out").string()});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    // writeFileHeader stores an entry of its own ahead of the others, so the listing starts with
    // it. Its digest is taken over this exact JSON text; a changed key order or an added space
    // would fail here.
    std::string expected = "halcyte-header.json " + k4pkg::sha256Hex(
        R"({"format":"Halcyte","formatVersion":1,"kind":"scene","appVersion":"1.2.3"})") + "\n";
    for (size_t i = 0; i < entries.size(); ++i) expected += entries[i].first + " " + digests[i] + "\n";
    EXPECT_EQ(py.out, expected);

    auto sum = test_support::runProcess(test_support::programPath("sha256sum"), {(folder / "out" / "scene/textures/Küche wand.png").string()});
    // sha256sum prints 64 hex digits and then the file name; only the digits are compared.
    EXPECT_EQ(sum.out.substr(0, 64), digests[2]);

    // Our own reader gets the same bytes back.
    k4pkg::ZipReader reader = k4pkg::openPackageFile(file);
    // Three entries and the header entry.
    ASSERT_EQ(reader.entries().size(), 4u);
    // The second argument is the most bytes the caller accepts: 64 MiB is enough for 19,000,001
    // bytes, while the limit of 1000 below is refused with an error instead of returning a
    // shortened result.
    EXPECT_EQ(reader.read(*reader.find("scene/textures/Küche wand.png"), 64u << 20), big);
    expectPackageError([&] { reader.read(*reader.find("scene/textures/Küche wand.png"), 1000); }, "corrupt-file",
                       "Entry too large: scene/textures/Küche wand.png");
    // Lookup respects case, unlike the writer's check for duplicates, which treats a/b.txt and
    // A/B.txt as the same name.
    EXPECT_EQ(reader.find("Scene/project.pstudio"), nullptr);
}

TEST(ZipContainer, ManyEntriesUseZip64RecordsThatBothSidesRead) {
    const fs::path file = fs::path(test_support::freshFolder("zip64-count")) / "many.k4pkg";
    const int count = 70'000;  // above the 65,535 entries of the classic directory
    {
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(file);
        // The content is three times the index, so an entry matched with the wrong data is
        // noticed: 69999 gives 209997 and 12345 gives 37035.
        for (int i = 0; i < count; ++i) writer.addBytes("e/" + std::to_string(i), std::to_string(i * 3), 1);
        writer.finish();
    }
    // Python reads the ZIP64 directory; testing every member's CRC would only cost time here.
    auto py = python("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                     "print(len(z.infolist()), z.read('e/69999').decode(), z.read('e/0').decode())",
                     {file.string()});
    EXPECT_EQ(py.out, "70000 209997 0\n") << py.err;
    k4pkg::ZipReader reader = k4pkg::openPackageFile(file);
    EXPECT_EQ(reader.entries().size(), static_cast<size_t>(count));
    EXPECT_EQ(reader.read(*reader.find("e/12345"), 100), "37035");
}

TEST(ZipContainer, ReadsArchivesThatPythonWritesWithZip64ExtrasAndRefusesCompressedEntries) {
    const fs::path file = fs::path(test_support::freshFolder("zip-from-python")) / "py.zip";
    auto py = python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    with z.open(zipfile.ZipInfo('forced64.bin'), 'w', force_zip64=True) as f:
        f.write(b'stored with zip64 sizes')
    z.writestr('deflated.txt', 'x' * 1000, compress_type=zipfile.ZIP_DEFLATED)
)", {file.string()});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    // The deflated entry does not keep the archive from opening; it is refused only when it is
    // read. The limit of 1 << 20 there is far above its 1000 bytes, so size is not the reason.
    k4pkg::ZipReader reader = k4pkg::openPackageFile(file);
    EXPECT_EQ(reader.read(*reader.find("forced64.bin"), 100), "stored with zip64 sizes");
    expectPackageError([&] { reader.read(*reader.find("deflated.txt"), 1 << 20); }, "unsupported",
                       "Compressed package entry (publish again with Halcyte): deflated.txt");
}

TEST(ZipContainer, DamagedOrForeignFilesFailWithTheirSentence) {
    const fs::path folder = test_support::freshFolder("zip-damaged");
    const fs::path good = folder / "good.k4pkg";
    {
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(good);
        writer.addBytes("a.txt", "alpha alpha alpha", 0);
        writer.addBytes("b.txt", "beta", 0);
        writer.finish();
    }
    const std::string bytes = readFile(good);
    // A local header has 30 fixed bytes, followed by the five of the name a.txt; the data starts
    // at 35.
    const size_t dataOfA = 30 + 5;
    std::string flipped = bytes;
    // Turns the 'p' of the first "alpha" into 'P'. The length stays the same, so the checksum has
    // to catch it.
    flipped[dataOfA + 2] ^= 0x20;
    std::string shortDirectory = bytes;
    // Cuts the 10 bytes just before the 22-byte end record. The end record survives, but the
    // directory size and offset it states no longer fit the file.
    shortDirectory.erase(bytes.size() - 22 - 10, 10);  // the directory loses its tail
    const size_t end = bytes.size() - 22;
    // The end record keeps the directory offset at byte 16, low byte first. The field has four
    // bytes, but two are enough for an archive this small.
    const size_t directory = static_cast<unsigned char>(bytes[end + 16]) | static_cast<unsigned char>(bytes[end + 17]) << 8;
    std::string brokenEntry = bytes;
    // Spoils the signature that opens the first directory entry.
    brokenEntry[directory] ^= 0x01;
    std::string unequalSizes = bytes;
    // The size goes from 17 (0x11) to 16, while the uncompressed size stays 17. A stored entry
    // must have both equal.
    unequalSizes[directory + 20] ^= 0x01;  // the compressed size of a.txt
    std::string brokenLocal = bytes;
    // Only the local header's signature is spoiled. The directory is intact, so the archive opens
    // and the fault appears when the entry is read.
    brokenLocal[0] ^= 0x01;
    std::string noLocator = bytes;
    // 0xFFFF in this field tells a reader to take the real count from the ZIP64 records, which are
    // found through a locator just before the end record.
    noLocator[end + 10] = noLocator[end + 11] = '\xFF';  // a ZIP64 entry count with no ZIP64 records

    const std::string endsEarly = "The file ends early: it was not downloaded or copied completely.";
    struct Case {
        const char* name;
        std::string bytes;
        const char* word;
        std::string message;  // empty: opens, and reading a.txt fails with readWord/readMessage
        const char* readWord;
        std::string readMessage;
    };
    // The size cases sit on both sides of 22 bytes, the length of a bare end record. The two cut
    // archives have lost their end record just as plain text has none, yet they still begin like
    // an archive and are reported as incomplete, not as foreign files.
    const Case cases[] = {
        {"text", "just some text, not an archive", "not-a-package", "Not a Halcyte package (no ZIP directory)", "", ""},
        {"empty", "", "not-a-package", "Not a Halcyte package (file too small)", "", ""},
        {"21 bytes", std::string(21, 'z'), "not-a-package", "Not a Halcyte package (file too small)", "", ""},
        {"22 zero bytes", std::string(22, '\0'), "not-a-package", "Not a Halcyte package (no ZIP directory)", "", ""},
        {"cut in half", bytes.substr(0, bytes.size() / 2), "corrupt-file", endsEarly, "", ""},
        {"cut before the end record", bytes.substr(0, bytes.size() - 5), "corrupt-file", endsEarly, "", ""},
        {"short directory", shortDirectory, "corrupt-file", "Damaged ZIP directory", "", ""},
        {"broken directory entry", brokenEntry, "not-a-package", "Damaged ZIP entry", "", ""},
        {"stored sizes differ", unequalSizes, "not-a-package", "Damaged ZIP entry sizes: a.txt", "", ""},
        {"no ZIP64 locator", noLocator, "not-a-package", "Damaged ZIP64 locator", "", ""},
        {"broken local header", brokenLocal, "", "", "corrupt-file", "Damaged local header: a.txt"},
        {"flipped data byte", flipped, "", "", "corrupt-file", "Package entry is damaged: a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / (std::string(c.name) + ".k4pkg");
        writeFile(file, c.bytes);
        if (!c.message.empty()) {
            expectPackageError([&] { k4pkg::openPackageFile(file); }, c.word, c.message);
            continue;
        }
        k4pkg::ZipReader reader = k4pkg::openPackageFile(file);
        // The limit of 100 is above the 17 bytes of a.txt, so the refusal comes from the damage
        // and not from the size.
        expectPackageError([&] { reader.read(*reader.find("a.txt"), 100); }, c.readWord, c.readMessage);
    }
    // A missing package has its own word, "not-found", apart from the "io" of other open failures.
    expectPackageError([&] { k4pkg::openPackageFile(folder / "absent.k4pkg"); }, "not-found",
                       "Package not found: " + (folder / "absent.k4pkg").string());
}

TEST(ZipContainer, WriterRefusesUnsafeAndDuplicateNamesAndRemovesAnUnfinishedFile) {
    const fs::path file = fs::path(test_support::freshFolder("zip-writer-refusals")) / "x.k4pkg";
    {
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(file);
        writer.addBytes("a/b.txt", "1", 0);
        // Covers climbing out of the folder, absolute and drive paths, backslashes, empty or dot
        // parts, a trailing slash, a control character and a name one byte too long.
        for (const std::string& name : std::vector<std::string>{"../evil", "/abs", "C:/x", "a\\b", "a//b", "", "./a", "a/", "a/../b", "a\tb",
                                                               std::string(1025, 'n')}) {
            SCOPED_TRACE(name);
            expectPackageError([&] { writer.addBytes(name, "x", 0); }, "bad-manifest", "Unsafe entry name " + name);
        }
        // 1024 bytes is the longest name accepted. That this succeeds also shows that the refusals
        // above left the writer usable.
        writer.addBytes(std::string(1024, 'n'), "x", 0);
        expectPackageError([&] { writer.addBytes("a/b.txt", "2", 0); }, "bad-manifest", "Duplicate entry a/b.txt");
        expectPackageError([&] { writer.addBytes("A/B.txt", "2", 0); }, "bad-manifest", "Duplicate entry A/B.txt");
        // The file is on disk while the writer lives; it disappears at the closing brace because
        // finish() was never called.
        EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_FALSE(fs::exists(file));
}

namespace {

// Appends the low `bytes` bytes of `value`, lowest first, as ZIP records store numbers: 0x06054B50
// in 4 bytes becomes 50 4B 05 06. `bytes` must not exceed 8, since a shift by 64 or more is
// undefined.
void putLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A sparse archive of `size` bytes whose end records claim a directory of `directoryBytes`
// at offset 0 holding `entries` entries (ZIP64 records for counts past 16 bits).
void writeClaimingArchive(const fs::path& file, std::uint64_t size, std::uint64_t directoryBytes, std::uint64_t entries) {
    // Starts the file with a local header signature; resize_file then extends it with a hole, so
    // that a claim of hundreds of MiB takes almost no disk space.
    writeFile(file, std::string("PK\x03\x04", 4));
    fs::resize_file(file, size);
    std::string tail;
    // 0xFFFF itself already needs ZIP64, because in the 16-bit field it is the marker and not a
    // count.
    const bool zip64 = entries >= 0xFFFF;
    if (zip64) {
        putLe(tail, 0x06064B50, 4);
        // The record's own size, counted without its first 12 bytes (signature and this field): 56
        // - 12 = 44.
        putLe(tail, 44, 8);
        putLe(tail, 45, 2), putLe(tail, 45, 2), putLe(tail, 0, 4), putLe(tail, 0, 4);
        putLe(tail, entries, 8), putLe(tail, entries, 8), putLe(tail, directoryBytes, 8), putLe(tail, 0, 8);
        // The locator points at the ZIP64 end record. That record is the first thing in `tail`,
        // which is appended at offset `size`, so `size` is its position.
        putLe(tail, 0x07064B50, 4), putLe(tail, 0, 4), putLe(tail, size, 8), putLe(tail, 1, 4);
    }
    putLe(tail, 0x06054B50, 4);
    putLe(tail, 0, 2), putLe(tail, 0, 2);
    putLe(tail, zip64 ? 0xFFFF : entries, 2), putLe(tail, zip64 ? 0xFFFF : entries, 2);
    // With ZIP64 both fields hold the marker 0xFFFFFFFF; otherwise they hold the real directory
    // size and the offset 0.
    putLe(tail, zip64 ? 0xFFFFFFFF : directoryBytes, 4), putLe(tail, zip64 ? 0xFFFFFFFF : 0, 4);
    putLe(tail, 0, 2);
    // Append mode keeps the sparse body; opening without it would truncate the file.
    std::ofstream(file, std::ios::binary | std::ios::app) << tail;
}

}  // namespace

TEST(ZipContainer, DirectoriesPastTheLimitsAreRefusedBeforeTheyAreRead) {
    const fs::path folder = test_support::freshFolder("zip-directory-limits");
    struct Case {
        const char* name;
        std::uint64_t directoryBytes;
        std::uint64_t entries;
    };
    // Each case passes one limit only. The first has a single entry; the second claims 46 bytes
    // per entry, the fixed part of a directory entry, which comes to 46,000,046 bytes and stays
    // far below 257 MiB.
    const Case cases[] = {
        {"257 MiB directory", 257ull << 20, 1},
        {"1,000,001 entries", 1000001ull * 46, 1000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / (std::string(c.name) + ".k4pkg");
        // The extra 4096 bytes make the claimed directory fit inside the file, so the refusal
        // cannot come from a directory running past the end. Offset 0 holds no directory entry
        // either; parsing it would end in "Damaged ZIP entry" instead.
        writeClaimingArchive(file, c.directoryBytes + 4096, c.directoryBytes, c.entries);
        expectPackageError([&] { k4pkg::openPackageFile(file); }, "corrupt-file", "Damaged ZIP directory");
    }
}

// Entries added from files on disk, an empty one among them, read back by Python's zipfile
// with their checksums and digests.
TEST(ZipContainer, EntriesFromFilesAreStreamedWithTheirChecksums) {
    const fs::path folder = test_support::freshFolder("zip-add-file");
    std::string bytes(9u << 20, '\0');
    // The pattern repeats every 251 bytes, which divides no power of two, so a block moved by a
    // power-of-two distance changes the digest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    writeFile(folder / "big.bin", bytes);
    writeFile(folder / "empty.bin", "");
    // A sparse file: a MiB of bytes, a hole of 12 MiB, five bytes and a hole to its end.
    std::string sparse = bytes.substr(0, 1u << 20) + std::string(12u << 20, '\0') + "tail!";
    {
        std::ofstream out(folder / "sparse.bin", std::ios::binary);
        out.write(sparse.data(), 1 << 20);
        // 1 MiB of data plus the 12 MiB hole puts the tail at 13 MiB. The skipped range is never
        // written.
        out.seekp(static_cast<std::streamoff>(13u << 20));
        out << "tail!";
    }
    // Expected bytes and file grow together: 16 MiB and 5 bytes, ending in a hole with no data
    // behind it.
    sparse += std::string(3u << 20, '\0');
    fs::resize_file(folder / "sparse.bin", sparse.size());
    const fs::path package = folder / "files.halcyte";
    std::string bigDigest, emptyDigest, sparseDigest;
    {
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(package);
        bigDigest = writer.addFile("scene/big.bin", folder / "big.bin");
        emptyDigest = writer.addFile("scene/empty.bin", folder / "empty.bin");
        sparseDigest = writer.addFile("scene/sparse.bin", folder / "sparse.bin");
        // The failed add leaves no entry and does not spoil the writer: finish() still works, and
        // the listing below has just three digests.
        expectPackageError([&] { writer.addFile("scene/gone.bin", folder / "gone.bin"); }, "io",
                           "Cannot read: " + (folder / "gone.bin").string() + " (system error 2)");
        writer.finish();
    }
    EXPECT_EQ(bigDigest, k4pkg::sha256Hex(bytes));
    EXPECT_EQ(emptyDigest, k4pkg::sha256Hex(""));
    EXPECT_EQ(sparseDigest, k4pkg::sha256Hex(sparse));
    // The source's holes stay holes in the package: nothing of them was written.
    struct stat written {};
    ASSERT_EQ(::stat(package.c_str(), &written), 0);
    // st_blocks counts units of 512 bytes. The archive is about 25 MiB long with roughly 10 MiB of
    // real data, so the bound of about 13 MiB leaves room for holes that are partly filled by
    // block alignment.
    EXPECT_LT(static_cast<std::uint64_t>(written.st_blocks) * 512, static_cast<std::uint64_t>(written.st_size) - (12u << 20));
    // testzip compares the data with the directory's checksums. The loop then also compares the
    // copy in each local header, 14 bytes in, with the directory's.
    const test_support::ProcessResult check = python(R"(import sys, zipfile, hashlib
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
with open(sys.argv[1], 'rb') as f:
    for info in z.infolist():
        f.seek(info.header_offset + 14)
        assert int.from_bytes(f.read(4), 'little') == info.CRC, info.filename
print(' '.join(hashlib.sha256(z.read(n)).hexdigest() for n in z.namelist()))
)",
                                                     {package.string()});
    ASSERT_EQ(check.exitCode, 0) << check.err;
    EXPECT_EQ(check.out, bigDigest + " " + emptyDigest + " " + sparseDigest + "\n");
}

// A file that cannot be opened, created or read is named in the sentence, with the system's
// error number after it.
TEST(ZipContainer, FailuresNameTheFileAndTheSystemError) {
    const fs::path folder = test_support::freshFolder("zip-failures-name-the-file");
    // The quotes in the name must appear in the messages as they are; streaming a path would add
    // quotes and escapes.
    const fs::path room = folder / "Lobby \"A\"";
    fs::create_directories(room);
    const fs::path loop = folder / "loop.halcyte";
    // The link points to itself, so opening it fails with Linux error 40, too many levels of
    // links. Error 21 in the cases is "is a directory".
    fs::create_symlink(loop, loop);
    const fs::path package = folder / "p.halcyte";
    {
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(package);
        writer.addBytes("a.txt", "abc", 0);
        writer.finish();
    }
    const k4pkg::ZipReader reader = k4pkg::openPackageFile(package);
    struct Case {
        const char* what;
        std::function<void()> action;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"header of a folder", [&] { k4pkg::readFileHeader(room); }, "Cannot read: " + room.string() + " (system error 21)"},
        {"header through a link loop", [&] { k4pkg::readFileHeader(loop); },
         "Cannot open: " + loop.string() + " (system error 40)"},
        {"package that is a folder", [&] { k4pkg::openPackageFile(room); },
         "Cannot open package: " + room.string() + " (system error 21)"},
        {"package through a link loop", [&] { k4pkg::openPackageFile(loop); },
         "Cannot open package: " + loop.string() + " (system error 40)"},
        {"package created over a folder", [&] { k4pkg::createPackageFile(room); },
         "Cannot create package: " + room.string() + " (system error 21)"},
        {"entry from a folder", [&] {
             k4pkg::PackageWriter writer = k4pkg::createPackageFile(folder / "q.halcyte");
             // The exception leaves the lambda before finish(), so the unfinished q.halcyte is
             // removed on the way out.
             writer.addFile("scene/room", room);
         },
         "Cannot read: " + room.string() + " (system error 21)"},
        {"entry extracted onto a folder", [&] { reader.extract(*reader.find("a.txt"), room); },
         "Cannot create: " + room.string() + " (system error 21)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectPackageError(c.action, "io", c.message);
    }
}

TEST(ZipContainer, AnEmptyWriterGivesTheSmallestArchive) {
    const fs::path file = fs::path(test_support::freshFolder("zip-empty-writer")) / "empty.halcyte";
    k4pkg::createPackageFile(file).finish();
    // With no entries and no file header, just the 22-byte end record remains, which is also the
    // smallest size the reader accepts.
    EXPECT_EQ(fs::file_size(file), 22u);
    EXPECT_TRUE(k4pkg::openPackageFile(file).entries().empty());
}
