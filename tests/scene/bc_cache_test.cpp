// The block-compressed texture cache reader and its stale check, against files that a
// separate Python writer crafts from the file format.
#include "scene/texture_bc_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "scene/asset.h"
#include "support/bc_cache_writer.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

namespace {

namespace fs = std::filesystem;

// Writes one crafted cache per line of the case table and prints "<file>\t<expected message>".
const char* kCrafter = R"PY(
import struct, sys, os
folder = sys.argv[1]

def mips(size):
    n = 1
    while size > 1:
        size >>= 1; n += 1
    return n

def layer_bytes(size, nmips, block):
    total = 0
    for m in range(nmips):
        side = max(1, size >> m)
        b = max(1, (side + 3) // 4)
        total += b * b * block
    return total

BLOCK = {71: 8, 80: 8, 77: 16, 83: 16}

def cache(arrays, count=None, magic=b'K4BC', version=1, record_delta=0):
    """arrays: dicts with format, size, optional mips, layers = [dict(format, size, offset_delta)]."""
    n = len(arrays)
    pos = 32 + 96 * n
    tables = []
    for a in arrays:
        tables.append(a.get('table', pos)); pos += 24 * len(a['layers'])
    data = pos
    head_arrays = b''; head_layers = b''; payload = b''
    for a, table in zip(arrays, tables):
        nm = a.get('mips', mips(a['size']))
        for l in a['layers']:
            size = l.get('bytes', layer_bytes(a['size'], nm, BLOCK.get(l['format'], 8)))
            off = l.get('offset', data + len(payload)) + l.get('offset_delta', 0)
            head_layers += struct.pack('<QIIII', off, size, l['format'], l.get('flags', 0), 0)
            payload += bytes(size)
        head_arrays += struct.pack('<IIIIIIQQQQQ16sI12s', a.get('kind', 1), a['format'], a['size'],
                                   a.get('count', len(a['layers'])), nm, 0, table, 0, 0, 0, 0, bytes(16), 0, bytes(12))
    body = head_arrays + head_layers + payload
    total = 32 + len(body)
    header = magic + struct.pack('<IIIQQ', version, n if count is None else count, 32 + 96 * n, total + record_delta, 0)
    return header + body

def arr(fmt, size=4, layers=None, **kw):
    d = dict(format=fmt, size=size, layers=layers if layers is not None else [dict(format=fmt or 71)])
    d.update(kw); return d

ok = arr(71)
cases = [
    ('short31', cache([ok])[:31], 'texture_bc: truncated cache'),
    ('no-array-table', b'K4BC' + struct.pack('<IIIQQ', 1, 1, 4096, 32, 0), 'texture_bc: short read'),
    ('cut-copy', cache([ok], record_delta=100), 'texture_bc: not a K4BC v1 cache or incomplete file'),
    ('magic', cache([ok], magic=b'K4BD'), 'texture_bc: not a K4BC v1 cache or incomplete file'),
    ('version2', cache([ok], version=2), 'texture_bc: not a K4BC v1 cache or incomplete file'),
    ('zero-arrays', cache([ok], count=0), 'texture_bc: not a K4BC v1 cache or incomplete file'),
    ('nine-arrays', cache([ok] * 9), 'texture_bc: not a K4BC v1 cache or incomplete file'),
    ('eight-arrays', cache([ok] * 8), ''),
    ('size2', cache([arr(71, size=2, mips=2)]), 'texture_bc: invalid array header'),
    ('size6', cache([arr(71, size=6, mips=3)]), 'texture_bc: invalid array header'),
    ('short-mips', cache([arr(71, size=64, mips=6)]), 'texture_bc: invalid array header'),
    ('size4-3mips', cache([arr(71, size=4, mips=3)]), ''),
    ('layers0', cache([arr(71, count=0, layers=[])]), 'texture_bc: invalid array header'),
    ('table-past-end', cache([arr(71, table=4096)]), 'texture_bc: invalid array header'),
    ('table-wraps', cache([arr(71, table=2**64 - 8)]), 'texture_bc: invalid array header'),
    ('mixed-71-77', cache([arr(0, layers=[dict(format=71), dict(format=77), dict(format=71)])]), ''),
    ('mixed-80', cache([arr(0, layers=[dict(format=71), dict(format=80)])]), 'texture_bc: invalid layer entry'),
    ('mixed-83', cache([arr(0, layers=[dict(format=83)])]), 'texture_bc: invalid layer entry'),
    ('bc1-in-bc3', cache([arr(77, layers=[dict(format=71)])]), 'texture_bc: invalid layer entry'),
    ('bc1-24', cache([arr(71, layers=[dict(format=71, bytes=24)])]), ''),
    ('bc1-48', cache([arr(71, layers=[dict(format=71, bytes=48)])]), 'texture_bc: invalid layer entry'),
    ('bc3-48', cache([arr(77, layers=[dict(format=77, bytes=48)])]), ''),
    ('bc3-24', cache([arr(77, layers=[dict(format=77, bytes=24)])]), 'texture_bc: invalid layer entry'),
    ('bc4-bc5', cache([arr(80, size=8), arr(83, size=8)]), ''),
    ('data-one-past', cache([arr(71, layers=[dict(format=71, offset_delta=1)])]), 'texture_bc: invalid layer entry'),
    ('data-wraps', cache([arr(71, layers=[dict(format=71, offset=2**64 - 8)])]), 'texture_bc: invalid layer entry'),
]
for name, data, message in cases:
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)
    print(name + '\t' + message)
)PY";

// Counts directory entries, so the result includes the dot entries and the descriptor opendir
// itself holds. These extras are the same on each call, which makes only the difference between
// two calls meaningful. It relies on Linux's /proc.
int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// An empty string means the file loaded, which is how the case table marks its valid files.
std::string readError(const fs::path& path) {
    try {
        texture_bc::readCacheFile(path);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Written by the pread below. A test sets both to zero just before the read it wants to measure.
std::size_t largestPread = 0, preadCalls = 0;

}  // namespace

// Every positioned read of this test program passes here, so the tests see the pieces.
extern "C" ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
    // Records the size asked for, not the number of bytes returned.
    largestPread = std::max(largestPread, count);
    ++preadCalls;
    // Goes straight to the kernel, since calling pread here would call this function again.
    // syscall returns -1 and sets errno on failure, just as the library function does, so the
    // reader's error handling is unaffected.
    return static_cast<ssize_t>(::syscall(SYS_pread64, fd, buffer, count, offset));
}

TEST(BcCacheReader, CraftedFilesGiveTheirMessages) {
    const fs::path folder = test_support::freshFolder("bc-cache-crafted");
    std::istringstream table(peers::python(kCrafter, {folder.string()}));
    // Taken once the Python run is over, so only descriptors the reader leaves open can change the
    // count.
    const int before = openDescriptors();
    std::string line;
    int cases = 0;
    while (std::getline(table, line)) {
        const std::size_t tab = line.find('\t');
        // Without a tab, find gives npos and tab + 1 wraps to 0, so the whole line would pass for
        // the expected message.
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string name = line.substr(0, tab), expected = line.substr(tab + 1);
        EXPECT_EQ(readError(folder / name), expected) << name;
        ++cases;
    }
    // Guards against a crafter that printed too little, as an empty table would let the loop pass
    // without checking a thing. Adding a case to the table means raising this number.
    EXPECT_EQ(cases, 26);
    // The file is closed on every path, the failures included.
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(readError(folder / "absent"), "texture_bc: cannot open " + (folder / "absent").string());

    // A valid mixed array keeps its entries in file order.
    const texture_bc::CacheFile cache = texture_bc::readCacheFile(folder / "mixed-71-77");
    // The array has size 4 with mips of side 4, 2 and 1, one block each. Three blocks make 24
    // bytes in format 71 and 48 in format 77, and the second layer therefore starts 24 bytes after
    // the first.
    ASSERT_EQ(cache.arrays.size(), 1u);
    EXPECT_EQ(cache.arrays[0].mipCount, 3u);
    EXPECT_EQ(cache.countLayersOfFormat(0, 71), 2u);
    EXPECT_EQ(cache.countLayersOfFormat(0, 77), 1u);
    // Array 1 does not exist, and the count for it is 0 instead of an error.
    EXPECT_EQ(cache.countLayersOfFormat(1, 71), 0u);
    // findArray searches by kind and returns an index: kind 1 is at index 0, and an absent kind
    // gives -1.
    EXPECT_EQ(cache.findArray(1), 0);
    EXPECT_EQ(cache.findArray(3), -1);
    EXPECT_EQ(cache.layers[0][1].dataSize, 48u);
    EXPECT_EQ(cache.layers[0][1].dataOffset, cache.layers[0][0].dataOffset + 24);
}

TEST(BcCacheReader, ReadsLargeSpansInPiecesAcrossTheirBoundaries) {
    // A sparse file just over two read pieces, with marks on both sides of each boundary.
    const fs::path path = fs::path(test_support::freshFolder("bc-cache-large")) / "big";
    const std::uint64_t piece = texture_bc::kMaxReadBytes, total = 2 * piece + 10;
    {
        std::ofstream out(path, std::ios::binary);
        // Seeking past the end leaves holes that read as zero, and the mark at total - 1 gives the
        // file its exact length. A mark is at % 251 + 1, from 1 to 251, so it is never mistaken
        // for a hole.
        for (std::uint64_t at : {piece - 1, piece, 2 * piece - 1, 2 * piece, total - 1}) {
            out.seekp(static_cast<std::streamoff>(at));
            out.put(static_cast<char>(at % 251 + 1));
        }
    }
    const texture_bc::FileHandle file = texture_bc::openForRead(path);
    // The vector starts out zeroed, so a piece that is never read, or lands in the wrong place,
    // shows up as a wrong mark.
    std::vector<std::uint8_t> bytes(total);
    // Reset after the file is opened, so that only the reads of readExact are counted.
    largestPread = preadCalls = 0;
    texture_bc::readExact(file, 0, bytes.data(), total);
    EXPECT_EQ(largestPread, piece);
    // Two full pieces and a last one of 10 bytes.
    EXPECT_EQ(preadCalls, 3u);
    for (std::uint64_t at : {piece - 1, piece, 2 * piece - 1, 2 * piece, total - 1})
        EXPECT_EQ(bytes[at], at % 251 + 1) << at;
    EXPECT_EQ(bytes[piece - 2], 0);
    try {
        // From offset 1 the same length ends one byte past the file, so the last piece can get
        // only 9 of its 10 bytes.
        texture_bc::readExact(file, 1, bytes.data(), total);
        FAIL() << "a read past the end must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "texture_bc: short read");
    }
}

namespace {

// A scene folder with materials.bin and surface-maps.bin, and a cache recorded from them.
struct StaleFixture {
    fs::path folder;
    bc_cache_writer::Array albedo, surface;

    // Both files must have their final contents and times before stampSource records them. The
    // recorded values stay in albedo and surface, and what a test does to the files afterwards is
    // measured against them. materials.bin comes to 16 + 32 + 64 = 112 bytes and surface-maps.bin
    // to 16 + 16 + 64 = 96.
    explicit StaleFixture(const std::string& name) : folder(test_support::freshFolder(name)) {
        // materials.bin: 16-byte head (magic, face count 2, size, layers), 2 face records, texels.
        std::string materials = "PGM2";
        for (std::uint32_t w : {2u, 4u, 1u}) materials.append(reinterpret_cast<const char*>(&w), 4);
        materials.append(32, '\x11');
        materials.append(64, '\x22');
        write("materials.bin", materials);
        // surface-maps.bin: head with its record count at byte 8, one record, texels.
        std::string surfaces = "SRF1";
        for (std::uint32_t w : {1u, 1u, 4u}) surfaces.append(reinterpret_cast<const char*>(&w), 4);
        surfaces.append(16, '\x33');
        surfaces.append(64, '\x44');
        write("surface-maps.bin", surfaces);
        setTime("materials.bin", 1700000000, 123456789);
        setTime("surface-maps.bin", 1700000001, 500);
        albedo.layers.push_back({71, 0, {}});
        surface.kind = 3;
        surface.format = 83;
        surface.layers.push_back({83, 0, {}});
        bc_cache_writer::stampSource(albedo, folder / "materials.bin");
        bc_cache_writer::stampSource(surface, folder / "surface-maps.bin");
    }
    void write(const std::string& name, const std::string& bytes) const {
        // The temporary stream closes at the end of the statement. A write that was flushed later
        // would move the modification time after setTime had fixed it.
        std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Writing or resizing a file changes its modification time, so tests call this afterwards to
    // leave the time out of the comparison. The two entries are the access and the modification
    // time.
    void setTime(const std::string& name, long seconds, long nanoseconds) const {
        const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / name).c_str(), times, 0), 0);
    }
    // Rewrites the cache from the current albedo and surface on each call, so a test can also
    // alter a recorded value such as sourceSize and ask again. The source files are not stamped
    // anew.
    std::string stale() const {
        const fs::path cachePath = folder / "materials.k4bc";
        std::ofstream(cachePath, std::ios::binary | std::ios::trunc) << bc_cache_writer::cacheBytes({albedo, surface});
        return texture_bc::readCacheFile(cachePath).checkStale(folder);
    }
};

}  // namespace

TEST(BcCacheStaleCheck, ReportsTheFirstChangedSource) {
    {
        StaleFixture f("bc-stale-current");
        EXPECT_EQ(f.stale(), "");
        // The recorded time is the FILETIME of st_mtim, checked against Python's own conversion.
        const std::string filetime = peers::python(
            "import os,sys; print(os.stat(sys.argv[1]).st_mtime_ns // 100 + 116444736000000000)",
            {(f.folder / "materials.bin").string()});
        // A FILETIME counts 100 ns steps from 1601, so the last two digits of the nanoseconds drop
        // out: 1700000000 s and 123456789 ns give 133444736001234567. Python's print ends with a
        // newline, hence the one added here.
        EXPECT_EQ(std::to_string(f.albedo.sourceTime) + "\n", filetime);
    }
    {
        StaleFixture f("bc-stale-missing");
        fs::remove(f.folder / "surface-maps.bin");
        EXPECT_EQ(f.stale(), "missing surface-maps.bin");
        // Now both sources are missing, and the one named is that of the first array in the cache.
        fs::remove(f.folder / "materials.bin");
        EXPECT_EQ(f.stale(), "missing materials.bin");
    }
    {
        StaleFixture f("bc-stale-size");
        std::ofstream(f.folder / "materials.bin", std::ios::binary | std::ios::app) << 'x';
        // Puts the time back after the append, which leaves the size as the only difference.
        f.setTime("materials.bin", 1700000000, 123456789);
        EXPECT_EQ(f.stale(), "materials.bin size changed");
    }
    {
        StaleFixture f("bc-stale-header");
        std::fstream io(f.folder / "surface-maps.bin", std::ios::binary | std::ios::in | std::ios::out);
        // Byte 12 is the low byte of the last head word and goes from 4 to 5. Opening for both
        // reading and writing keeps the rest of the file, so its size stays the same.
        io.seekp(12);
        io.put('\x05');
        // Closed before the time is set, because flushing the change later would touch the file
        // again.
        io.close();
        f.setTime("surface-maps.bin", 1700000001, 500);
        EXPECT_EQ(f.stale(), "surface-maps.bin header changed");
    }
    {
        // Touched without a change of content: 100 ns later is another FILETIME.
        StaleFixture f("bc-stale-touched");
        // In steps of 100 ns the recorded fraction is 1234567. This time gives 1234568 and the one
        // below 1234566, so an older file is refused just like a newer one: the times must be
        // equal.
        f.setTime("materials.bin", 1700000000, 123456889);
        EXPECT_EQ(f.stale(), "materials.bin modified after compression");
        f.setTime("materials.bin", 1700000000, 123456689);
        EXPECT_EQ(f.stale(), "materials.bin modified after compression");
    }
}

TEST(BcCacheStaleCheck, AcceptsSourcesStrippedToTheirRecords) {
    StaleFixture f("bc-stale-stripped");
    // materials.bin cut to its head and face records (16 + 16 x 2 bytes), same head and time.
    fs::resize_file(f.folder / "materials.bin", 48);
    // The surface file keeps its 16-byte head and its single 16-byte record.
    fs::resize_file(f.folder / "surface-maps.bin", 32);
    f.setTime("materials.bin", 1700000000, 123456789);
    f.setTime("surface-maps.bin", 1700000001, 500);
    EXPECT_EQ(f.stale(), "");

    // The same form no longer passes once it is not smaller than the recorded size.
    f.albedo.sourceSize = 40;
    // The file has 48 bytes and the recorded size is now 40, so it cannot be a shortened form of
    // that source.
    EXPECT_EQ(f.stale(), "materials.bin size changed");
    // A recorded size of 144 makes the file smaller again, but its 50 bytes are not exactly head
    // plus records. Being smaller is not enough: the stripped length has to match to the byte.
    f.albedo.sourceSize = 48 + 96;
    fs::resize_file(f.folder / "materials.bin", 50);
    f.setTime("materials.bin", 1700000000, 123456789);
    EXPECT_EQ(f.stale(), "materials.bin size changed");
}

TEST(BcCacheStaleCheck, TheLoaderKeepsACurrentCacheAndIgnoresAStaleOne) {
    namespace sw = scene_writer;
    const sw::Scene scene = sw::makeCubeScene();
    const fs::path folder = test_support::freshFolder("bc-cache-loader");
    sw::writeScene(folder, scene);
    bc_cache_writer::Array albedo;
    albedo.size = scene.textureSize;
    // The array takes its size, checksum and layer count from the scene itself, so the
    // modification time is the only thing that differs between the two loads below.
    albedo.faceChecksum = sw::faceChecksum(scene);
    albedo.layers.assign(scene.layerCount, bc_cache_writer::Layer{77, 0, {}});
    bc_cache_writer::stampSource(albedo, folder / "materials.bin");
    std::ofstream(folder / "materials.k4bc", std::ios::binary) << bc_cache_writer::cacheBytes({albedo});

    // Capturing starts before both loads, and the text is fetched only after the second, whose
    // message is the one looked for.
    testing::internal::CaptureStdout();
    {
        Asset asset(folder / "scene.pgr");
        ASSERT_TRUE(asset.bcCache);
        EXPECT_EQ(asset.bcCache->countLayersOfFormat(0, 77), scene.layerCount);
    }
    // Any time other than the stamped one will do, whether earlier or later. The contents are left
    // alone, so the second load drops the cache for its time only.
    const struct timespec later[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "materials.bin").c_str(), later, 0), 0);
    {
        Asset asset(folder / "scene.pgr");
        EXPECT_FALSE(asset.bcCache);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("TEXTURE CACHE ignored (materials.bin modified after compression), loading RGBA8 arrays\n"),
              std::string::npos)
        << out;
}
