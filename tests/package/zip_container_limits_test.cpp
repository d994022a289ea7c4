// The container at the edges of the classic ZIP records: entry sizes and counts that switch
// to ZIP64, times outside the DOS range, the longest comment, and a full disk.
#include "package/package_writer.h"
#include "package/zip_reader.h"
#include "package_test_support.h"
#include "support/memory_folder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace package_test;

namespace {

std::uint32_t u32At(const std::string& bytes, size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
}
std::uint16_t u16At(const std::string& bytes, size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::string headOf(const fs::path& file, size_t size) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    return bytes;
}

std::string tailOf(const fs::path& file, size_t size) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(-static_cast<std::streamoff>(size), std::ios::end);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    return bytes;
}

// A folder for a package of about `bytes` bytes, removed with its contents at the end: in
// memory (/dev/shm) when that has room to spare, so that a 4 GiB package is a copy in memory and
// not 4 GiB through the disk and its final sync; otherwise in the test's scratch folder.
struct BigPackageFolder {
    fs::path path;
    explicit BigPackageFolder(const std::string& name, std::uint64_t bytes) {
        constexpr std::uint64_t kSpare = 4ull << 30;
        struct statfs kind {};
        struct statvfs room {};
        const fs::path shm = "/dev/shm";
        test_support::removeLeftOverMemoryFolders();  // what runs killed before their ends left
        if (::statfs(shm.c_str(), &kind) == 0 && kind.f_type == TMPFS_MAGIC && ::statvfs(shm.c_str(), &room) == 0 &&
            static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize > bytes + kSpare && memoryAvailable() > bytes + kSpare) {
            path = shm / ("halcyte-tests-" + std::to_string(::getpid())) / name;
            std::error_code error;
            fs::remove_all(path, error);
            if (fs::create_directories(path, error) && !error) return;
        }
        path = test_support::freshFolder(name);
    }
    ~BigPackageFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        if (path.parent_path().parent_path() == "/dev/shm") fs::remove(path.parent_path(), ignored);
    }
    // MemAvailable of /proc/meminfo, in bytes (0 when unknown).
    static std::uint64_t memoryAvailable() {
        std::ifstream in("/proc/meminfo");
        for (std::string key; in >> key;) {
            std::uint64_t kb = 0;
            in >> kb;
            if (key == "MemAvailable:") return kb * 1024;
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        return 0;
    }
};

}  // namespace

// An entry of 0xFFFFFFFF bytes (a sparse source) needs ZIP64 sizes in both headers; one byte
// less fits the classic fields. Python reads the sizes back from the directory.
TEST(ZipContainerLimits, AnEntryOf4GiBSwitchesBothHeadersToZip64) {
    const BigPackageFolder folder("zip-4gib-entry", 0xFFFFFFFFull);
    const fs::path& packages = folder.path;
    const fs::path sources = test_support::freshFolder("zip-4gib-source");
    struct Case {
        std::uint64_t size;
        bool zip64;
    };
    for (const Case& c : {Case{0xFFFFFFFFull, true}, Case{0xFFFFFFFEull, false}}) {
        SCOPED_TRACE(c.size);
        const fs::path source = sources / "sparse.bin";
        const fs::path file = packages / "big.halcyte";
        writeFile(source, "");
        fs::resize_file(source, c.size);
        {
            k4pkg::PackageWriter writer = k4pkg::createPackageFile(file);
            writer.addFile("scene/big.bin", source);
            writer.finish();
        }
        fs::remove(source);
        const std::string local = headOf(file, 30 + 13 + 20);
        EXPECT_EQ(u16At(local, 4), c.zip64 ? 45 : 20);
        EXPECT_EQ(u16At(local, 6), 0x0800);
        EXPECT_EQ(u32At(local, 18), c.zip64 ? 0xFFFFFFFFu : c.size);
        EXPECT_EQ(u32At(local, 22), c.zip64 ? 0xFFFFFFFFu : c.size);
        EXPECT_EQ(u16At(local, 28), c.zip64 ? 20 : 0);
        if (c.zip64) {
            EXPECT_EQ(u16At(local, 43), 1);
            EXPECT_EQ(u16At(local, 45), 16);
        }
        const auto py = python(R"(import sys, zipfile
i = zipfile.ZipFile(sys.argv[1]).infolist()[0]
print(i.file_size, i.compress_size, i.extract_version, len(i.extra))
)",
                               {file.string()});
        EXPECT_EQ(py.out, std::to_string(c.size) + " " + std::to_string(c.size) + (c.zip64 ? " 45 20\n" : " 20 0\n")) << py.err;
        k4pkg::ZipReader reader = k4pkg::openPackageFile(file);
        EXPECT_EQ(reader.entries().at(0).size, c.size);
        fs::remove(file);
    }
}

// The end record switches to ZIP64 at 65,535 entries, not at 65,534.
TEST(ZipContainerLimits, The65535thEntrySwitchesTheEndRecordToZip64) {
    const fs::path folder = test_support::freshFolder("zip-entry-count");
    for (const int count : {65534, 65535}) {
        SCOPED_TRACE(count);
        const fs::path file = folder / (std::to_string(count) + ".halcyte");
        {
            k4pkg::PackageWriter writer = k4pkg::createPackageFile(file);
            for (int i = 0; i < count; ++i) writer.addBytes("e/" + std::to_string(i), "", 1);
            writer.finish();
        }
        const bool zip64 = count >= 65535;
        const std::string tail = tailOf(file, 22 + 20);
        EXPECT_EQ(u32At(tail, 20), 0x06054B50u);
        EXPECT_EQ(u16At(tail, 20 + 10), zip64 ? 0xFFFF : count);
        EXPECT_EQ(u32At(tail, 0) == 0x07064B50u, zip64);
        const auto py = python("import sys, zipfile\nprint(len(zipfile.ZipFile(sys.argv[1]).infolist()))", {file.string()});
        EXPECT_EQ(py.out, std::to_string(count) + "\n") << py.err;
        EXPECT_EQ(k4pkg::openPackageFile(file).entries().size(), static_cast<size_t>(count));
    }
}

// Times the DOS fields cannot hold are stored as 1980-01-01 00:00, in both headers.
TEST(ZipContainerLimits, TimesOutsideTheDosRangeAreStoredAs1980) {
    const fs::path file = fs::path(test_support::freshFolder("zip-old-times")) / "old.halcyte";
    constexpr k4pkg::FileTime kSecond = 10'000'000;
    const k4pkg::FileTime times[] = {
        1,                                                       // 1601
        k4pkg::kUnixEpochAsFileTime + 170'812'800ull * kSecond,  // 1975-06-01
        k4pkg::kUnixEpochAsFileTime + 7'258'118'400ull * kSecond,  // 2200-01-01
    };
    {
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(file);
        for (size_t i = 0; i < std::size(times); ++i) writer.addBytes("t" + std::to_string(i), "x", times[i]);
        writer.finish();
    }
    const auto py = python(R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
with open(sys.argv[1], 'rb') as f:
    for i in z.infolist():
        f.seek(i.header_offset + 10)
        print(i.date_time, f.read(4).hex())
)",
                           {file.string()});
    const std::string stored = "(1980, 1, 1, 0, 0, 0) 00002100\n";
    EXPECT_EQ(py.out, stored + stored + stored) << py.err;
}

// The end record is found behind the longest comment a ZIP can carry; one byte more and
// there is no directory in reach.
TEST(ZipContainerLimits, TheEndRecordIsFoundBehindA65535ByteComment) {
    const fs::path folder = test_support::freshFolder("zip-comment");
    const fs::path file = folder / "commented.halcyte";
    {
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(file);
        writer.addBytes("a.txt", "alpha", 0);
        writer.finish();
    }
    std::string bytes = readFile(file);
    bytes[bytes.size() - 2] = '\xFF';
    bytes[bytes.size() - 1] = '\xFF';
    bytes += std::string(65535, 'c');
    writeFile(file, bytes);
    EXPECT_EQ(python("import sys, zipfile\nprint(len(zipfile.ZipFile(sys.argv[1]).comment))", {file.string()}).out, "65535\n");
    {
        k4pkg::ZipReader reader = k4pkg::openPackageFile(file);
        EXPECT_EQ(reader.read(*reader.find("a.txt"), 5), "alpha");
        expectPackageError([&] { reader.read(*reader.find("a.txt"), 4); }, "corrupt-file", "Entry too large: a.txt");
    }
    writeFile(file, bytes + "c");
    expectPackageError([&] { k4pkg::openPackageFile(file); }, "corrupt-file",
                       "The file ends early: it was not downloaded or copied completely.");
}

// A write refused for lack of space is told as such, and the dropped writer leaves nothing:
// the package is a link to the always-full device.
TEST(ZipContainerLimits, DiskFullWhileWritingLeavesNoFile) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const fs::path link = fs::path(test_support::freshFolder("zip-disk-full")) / "full.halcyte";
    fs::create_symlink("/dev/full", link);
    {
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(link);
        expectPackageError([&] { writer.writeFileHeader("scene", "1.0"); }, "disk-full", "Disk full while writing " + link.string());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists("/dev/full"));
}
