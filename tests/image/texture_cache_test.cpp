/*
 * Pins down the cache key, the byte layout of a cache file and how such files behave on disk. A
 * request becomes a key, the key becomes a path, writeCacheFile stores a MipSet there, and
 * mapCacheFile gives it back if the stored request equals the one asked for. Python serves as a
 * second implementation of the key text, which has to match byte for byte. In memory and in a file
 * alike, level k starts at base + levelOffsets[k], but the offsets differ because the file aligns
 * its levels to 16 bytes.
 */
#include "image/float_image.h"
#include "image/texture_cache_file.h"
#include "image/texture_cache_key.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace texsvc;

namespace {

// A complete rgba8 chain of a w × h image whose bytes count up from `seed`.
MipSet rgbaSet(std::uint32_t w, std::uint32_t h, std::uint8_t seed, const EncodeRequest& request) {
    MipSet set;
    set.request = request;
    // Overrides the format of the request, since the sizes below are computed for rgba8 and the
    // two have to agree.
    set.request.format = kFormatRgba8;
    set.width = w;
    set.height = h;
    set.mipCount = mipLevelCount(w, h);
    set.flags = kFlagAlpha;
    set.mean = {0.25f, 0.5f, 0.75f, 1.0f};
    std::uint64_t total = 0;
    for (std::uint32_t k = 0; k < set.mipCount; ++k) {
        // Levels are packed without gaps in memory. For 8 x 4 the offsets are 0, 128, 160 and 168.
        set.levelOffsets.push_back(total);
        set.levelSizes.push_back(mipLevelBytes(kFormatRgba8, w, h, k));
        total += set.levelSizes.back();
    }
    set.bytes.resize(static_cast<size_t>(total));
    // Wraps past 255. The first byte of level 0 equals the seed, which the race test uses to tell
    // two writers apart.
    for (size_t i = 0; i < set.bytes.size(); ++i) set.bytes[i] = static_cast<std::uint8_t>(seed + i);
    // Has to come after the resize, which may move the buffer.
    set.base = set.bytes.data();
    return set;
}

// One repeated digest byte stands for a source image, so tests that pass different bytes get
// different keys and files.
EncodeRequest requestFor(std::uint8_t digestByte, std::uint16_t maxSize = 0) {
    EncodeRequest r;
    r.sourceDigest.fill(digestByte);
    r.use = kUseReflection;
    r.format = kFormatRgba8;
    r.transfer = kTransferSrgb;
    r.maxSize = maxSize;
    return r;
}

}  // namespace

TEST(TextureCacheKey, ReprFloatMatchesPython) {
    // The pairs sit around the points where Python changes notation: 0.0001 stays positional while
    // 0.000015 becomes 1.5e-05, and 1e15 is written out while 1e16 takes an exponent. A float
    // widened to double shows the digits of the double, so 2.2f gives 2.200000047683716.
    struct Case { double x; const char* text; };
    const Case cases[] = {
        {1.0, "1.0"}, {100.0, "100.0"}, {0.05, "0.05"}, {0.0001, "0.0001"}, {0.000015, "1.5e-05"},
        {1e16, "1e+16"}, {1e15, "1000000000000000.0"}, {static_cast<double>(2.2f), "2.200000047683716"},
        {-0.0, "-0.0"}, {0.0, "0.0"}, {-2.5, "-2.5"}, {NAN, "nan"}, {INFINITY, "inf"}, {-INFINITY, "-inf"},
        {1.5e300, "1.5e+300"}, {5e-324, "5e-324"}, {123456.789, "123456.789"},
    };
    for (const Case& c : cases) EXPECT_EQ(reprFloat(c.x), c.text);

    // Widened floats of many magnitudes against Python's own repr().
    std::vector<double> values;
    std::vector<std::string> hex;
    // 27 exponents times 5 factors give 135 values, from about 1e-10 up to some 2e10.
    for (int e = -40; e <= 40; e += 3)
        for (float m : {1.0f, 1.1f, 2.2f, 3.3333333f, 7.77f}) values.push_back(static_cast<double>(m * std::pow(10.0f, static_cast<float>(e) / 4)));
    for (double v : values) {
        char buf[64];
        // Hexadecimal notation carries the exact bits to Python; a shortened decimal could arrive
        // as a neighbouring double.
        std::snprintf(buf, sizeof buf, "%a", v);
        hex.push_back(buf);
    }
    // A single Python run handles the whole list and prints one line per value, in the order of
    // the arguments.
    std::string out = peers::python("import sys\nfor h in sys.argv[1:]: print(repr(float.fromhex(h)))", hex);
    std::istringstream in(out);
    for (double v : values) {
        // Stays empty if Python printed too few lines, so the comparison below fails and does not
        // reuse an old value.
        std::string expected;
        in >> expected;
        EXPECT_EQ(reprFloat(v), expected);
    }
}

// Compares the key text as well as its hash. With the hash alone, a mismatch would not show which
// field was formatted differently.
TEST(TextureCacheKey, KeyTextAndHashMatchPython) {
    EncodeRequest a;  // use 0, format 1, transfer 0
    for (int i = 0; i < 32; ++i) a.sourceDigest[i] = static_cast<std::uint8_t>(i * 7 + 3);
    a.transfer = kTransferSrgb;
    a.maxSize = 2048;
    EncodeRequest b = a;
    b.transfer = kTransferGamma;
    b.gamma = 2.2f;
    b.use = kUseGrey;
    b.format = kFormatR16;
    b.channel = 5;
    b.maxSize = 65535;
    EncodeRequest c = a;
    c.transfer = kTransferLinear;
    c.gamma = 1.8f;  // ignored for a linear transfer

    // Python builds the same tuples, prints their repr() and its SHA-256.
    std::vector<std::string> args;
    for (const EncodeRequest& r : {a, b, c}) {
        // The gamma counts for transfer 1 alone; other transfers put 1.0 into the key, so a
        // leftover gamma cannot split one texture into two entries.
        double gamma = r.transfer == 1 ? static_cast<double>(r.gamma) : 1.0;
        char gammaHex[64];
        std::snprintf(gammaHex, sizeof gammaHex, "%a", gamma);
        // Seven strings per request, in the order the script unpacks them with its step of 7.
        for (std::string v : {hexString(r.sourceDigest.data(), 32), std::to_string(r.use), std::to_string(r.format),
                              std::to_string(r.transfer), std::string(gammaHex), std::to_string(r.channel),
                              std::to_string(r.maxSize)})
            args.push_back(v);
    }
    std::string out = peers::python(R"(
import sys, hashlib
a = sys.argv[1:]
for i in range(0, len(a), 7):
    d, use, fmt, tr, g, ch, mx = a[i:i + 7]
    key = repr(('hbc1', d, int(use), int(fmt), int(tr), float.fromhex(g), int(ch), int(mx), 'texsvc1-bc_codec-cpu-1'))
    print(key)
    print(hashlib.sha256(key.encode()).hexdigest()[:40])
)", args);
    // Built in the shape of the script's output: the key text, a newline, the first 40 hex digits
    // of its SHA-256 and another newline.
    std::string expected;
    for (const EncodeRequest& r : {a, b, c}) expected += cacheKeyText(r, encoderId()) + "\n" + cacheKeyHex(r, encoderId()) + "\n";
    EXPECT_EQ(out, expected);
    EncodeRequest c2 = c;
    // 1.8 and 3.0 must lead to the same key, because c has a linear transfer.
    c2.gamma = 3.0f;
    EXPECT_EQ(cacheKeyHex(c, encoderId()), cacheKeyHex(c2, encoderId()));
    std::string key = cacheKeyHex(a, encoderId());
    EXPECT_EQ(key.size(), 40u);
    // The first two digits of the key name a subfolder, which spreads the entries over several
    // folders.
    EXPECT_EQ(cacheFilePath("/cache/textures", key), fs::path("/cache/textures") / key.substr(0, 2) / (key + ".hbc"));
    EXPECT_EQ(cacheFilePath("/cache/textures", "0123456789012345678901234567890123456789").string(),
              "/cache/textures/01/0123456789012345678901234567890123456789.hbc");
}

TEST(TextureCacheFile, LayoutAndValidation) {
    MipSet one = rgbaSet(1, 1, 9, requestFor(1));
    std::vector<std::uint8_t> small = buildCacheFile(one);
    // A header of 128 bytes, one table entry of 16 and 4 bytes of texels make 148, padded to the
    // next multiple of 16, which is 160.
    ASSERT_EQ(small.size(), 160u);
    std::uint64_t offset = 0, size = 0;
    // A table entry is a 64-bit offset followed by a 64-bit size. The single level starts right
    // behind the table, at 128 + 16 = 144.
    std::memcpy(&offset, &small[128], 8);
    std::memcpy(&size, &small[136], 8);
    EXPECT_EQ(offset, 144u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&small[96])), "texsvc1-bc_codec-cpu-1");
    // The padding must be zero, so that equal sets give equal files.
    EXPECT_TRUE(std::all_of(small.begin() + 148, small.end(), [](std::uint8_t v) { return v == 0; }));

    MipSet set = rgbaSet(8, 4, 1, requestFor(2));
    std::vector<std::uint8_t> file = buildCacheFile(set);
    MipSet parsed;
    std::string error;
    ASSERT_TRUE(parseCacheFile(file.data(), file.size(), parsed, error)) << error;
    EXPECT_EQ(parsed.width, 8u);
    EXPECT_EQ(parsed.mipCount, 4u);
    EXPECT_EQ(parsed.flags, kFlagAlpha);
    EXPECT_EQ(parsed.mean, set.mean);
    EXPECT_TRUE(sameEncodeRequest(parsed.request, set.request));
    // The bytes are compared through each side's own offsets, since the packed offsets of the set
    // are not those of the aligned file.
    for (std::uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(parsed.levelOffsets[k] % 16, 0u);
        EXPECT_EQ(std::memcmp(parsed.base + parsed.levelOffsets[k], set.base + set.levelOffsets[k], set.levelSizes[k]), 0);
    }

    // Returns a copy of the valid file with one 32-bit field replaced, so a case differs from a
    // good file in just that field.
    auto patched = [&](size_t at, std::uint32_t v) {
        std::vector<std::uint8_t> b = file;
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    std::vector<std::uint8_t> otherEncoder = file;
    // Index 21 is the last character of the encoder id, so the two ids have equal length and
    // differ in one digit.
    otherEncoder[96 + 21] = '2';
    std::vector<std::uint8_t> bc1Odd = patched(8, 72);  // bc1-srgb with 6 × 4 texels and nonsense fields
    // Width 6 with 3 levels is a consistent chain (6, 3, 1), which leaves the multiple-of-4 rule
    // as the reason for refusal. The use is set to 99 as well, so getting "bad size" proves that
    // the size is checked before the fields.
    std::memcpy(&bc1Odd[12], "\x06\0\0\0", 4);
    std::memcpy(&bc1Odd[20], "\x03\0\0\0", 4);
    std::memcpy(&bc1Odd[24], "\x63\0\0\0", 4);
    // Several cases sit just past a limit: 127 bytes for a 128-byte header, three table entries
    // where four are needed, a height of 16385, a maxSize of 65536. Cutting the final 16 bytes
    // removes the padded 1 x 1 level, so its table entry points past the end.
    struct Case { std::string name; std::vector<std::uint8_t> bytes; std::string error; };
    const Case cases[] = {
        {"short", std::vector<std::uint8_t>(file.begin(), file.begin() + 127), "short header"},
        {"magic", patched(0, 0x32434248), "bad magic"},
        {"version", patched(4, 2), "unknown version"},
        {"format", patched(8, 71), "unknown format"},
        {"zeroWidth", patched(12, 0), "bad size"},
        {"tooHigh", patched(16, 16385), "bad size"},
        {"levels", patched(20, 3), "bad size"},
        {"bc1Odd", bc1Odd, "bad size"},
        {"use", patched(24, 6), "bad fields"},
        {"transfer", patched(28, 3), "bad fields"},
        {"channel", patched(36, 6), "bad fields"},
        {"maxSize", patched(40, 65536), "bad fields"},
        {"table", std::vector<std::uint8_t>(file.begin(), file.begin() + 128 + 16 * 3), "short table"},
        {"encoder", otherEncoder, "other encoder"},
        {"levelSize", patched(128 + 8, 100), "bad mip table"},
        {"levelOffset", patched(128, 136), "bad mip table"},
        {"pastEnd", std::vector<std::uint8_t>(file.begin(), file.end() - 16), "bad mip table"},
    };
    for (const Case& c : cases) {
        MipSet untouched;
        // A marker value: a refused file must leave the caller's set as it was.
        untouched.width = 77;
        EXPECT_FALSE(parseCacheFile(c.bytes.data(), c.bytes.size(), untouched, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(untouched.width, 77u) << c.name;
    }
}

TEST(TextureCacheFile, MapWriteAndTouch) {
    fs::path dir = test_support::freshFolder("texcache-map");
    EncodeRequest request = requestFor(3, 1024);
    std::string key = cacheKeyHex(request, encoderId());
    fs::path path = cacheFilePath(dir, key);
    MipSet out;
    // Starts out filled so that the test can see a plain miss clear it. Callers tell a miss from a
    // bad file by whether the error is empty.
    std::string error = "stale";
    EXPECT_FALSE(mapCacheFile(path, request, out, error, true));
    EXPECT_EQ(error, "") << "a missing file is a plain miss";

    MipSet set = rgbaSet(16, 8, 5, request);
    // The two-digit subfolder does not exist yet, so the write has to create it.
    ASSERT_TRUE(writeCacheFile(path, set, error)) << error;
    MipSet mapped;
    ASSERT_TRUE(mapCacheFile(path, request, mapped, error, true)) << error;
    // The mapping has to move along with the set, and base must still point into it afterwards.
    MipSet moved = std::move(mapped);
    EXPECT_EQ(moved.fileSize, fs::file_size(path));
    EXPECT_EQ(std::memcmp(moved.base + moved.levelOffsets[1], set.base + set.levelOffsets[1], set.levelSizes[1]), 0);
    ASSERT_TRUE(moved.mapping);

    // Another maxSize of the same source is another entry.
    EXPECT_FALSE(mapCacheFile(path, requestFor(3, 2048), out, error, false));
    // The last argument decides what happens to a refused file: false leaves it in place, true
    // deletes it. Both calls fail for the same reason, so the difference in fs::exists comes from
    // that flag.
    EXPECT_EQ(error, "key mismatch");
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(mapCacheFile(path, requestFor(3, 2048), out, error, true));
    EXPECT_FALSE(fs::exists(path));
    // The earlier mapping stays readable after its file is gone.
    EXPECT_EQ(moved.base[0], 'H');

    std::vector<std::uint8_t> junk(10, 1);
    writeFileBytes(path, junk);
    EXPECT_FALSE(mapCacheFile(path, request, out, error, true));
    EXPECT_EQ(error, "short header");
    EXPECT_FALSE(fs::exists(path));

    // Touch moves the modification time forward.
    ASSERT_TRUE(writeCacheFile(path, set, error));
    // Sets access and modification time to second 1000, far enough back for a change to show
    // without waiting.
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, path.c_str(), old, 0);
    touchCacheFile(path);
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_GT(st.st_mtim.tv_sec, 1000);
    // The access time keeps its old value, so a touch changes the modification time alone.
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
    // The file may have been deleted in the meantime; touching it must then pass quietly.
    touchCacheFile(dir / "missing.hbc");
}

// Six writers replace one file while six readers map it. A reader may find no file or a whole one,
// but no partial one, which is why a nonempty error counts as a failure.
TEST(TextureCacheFile, ConcurrentWritersAndReaders) {
    fs::path dir = test_support::freshFolder("texcache-race");
    EncodeRequest request = requestFor(4);
    fs::path path = cacheFilePath(dir, cacheKeyHex(request, encoderId()));
    MipSet a = rgbaSet(64, 32, 1, request), b = rgbaSet(64, 32, 100, request);
    std::atomic<int> failures{0}, hits{0}, writersLeft{6};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // The writer number is captured by value because the loop changes t while the threads run.
        // The other captures are references to locals, which stay alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                std::string error;
                // The parity alternates between the two contents, and neighbouring threads start
                // with different ones, so replacements really change the bytes.
                if (!writeCacheFile(path, (t + i) % 2 ? a : b, error)) failures++;
            }
            writersLeft--;
        });
        threads.emplace_back([&] {
            // Reads while the writers run, and once more after they are all done, so a slow
            // writer on a busy machine still leaves the readers something whole to map.
            for (int i = 0;; ++i) {
                // Must be read before the file is mapped. If it is true, the pass below starts
                // after the last write and finds a finished file, so hits cannot stay at zero.
                const bool last = writersLeft.load() == 0;
                MipSet m;
                std::string error;
                // Passes false so that a reader does not delete the file the other threads are
                // working on.
                if (mapCacheFile(path, request, m, error, false)) {
                    hits++;
                    // Always one whole file: every level is one of the two writers' data.
                    std::uint8_t first = m.base[m.levelOffsets[0]];
                    if (first != 1 && first != 100) failures++;
                } else if (!error.empty()) {
                    failures++;
                }
                // At least 61 passes, and more for as long as writers are busy.
                if (last && i >= 60) break;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(hits.load(), 0);
    // A leftover temporary file would show up here by its different extension.
    for (auto& entry : fs::directory_iterator(path.parent_path()))
        EXPECT_EQ(entry.path().extension(), ".hbc") << entry.path();
}

TEST(TextureCacheFile, RefusedReplaceWaitsAndCleansUp) {
    fs::path dir = test_support::freshFolder("texcache-refused");
    fs::path target = dir / "ab" / "abcd.hbc";
    fs::create_directories(target / "occupied");  // a non-empty folder cannot be replaced by a file
    std::vector<int> waits;
    // The hook refers to the local vector, so it has to be taken out again before this function
    // returns.
    setCacheRetryWaitForTests([&](int ms) { waits.push_back(ms); });
    std::string error;
    EXPECT_FALSE(writeCacheFile(target, rgbaSet(4, 4, 1, requestFor(5)), error));
    setCacheRetryWaitForTests(nullptr);
    EXPECT_EQ(error, "replace refused");
    // Twenty waits, beginning at 10 ms and ending at 200 ms, are made before the write gives up.
    ASSERT_EQ(waits.size(), 20u);
    EXPECT_EQ(waits.front(), 10);
    EXPECT_EQ(waits.back(), 200);
    size_t entries = 0;
    // Adds 1 for an entry other than the blocking folder, so a temporary file left by the failed
    // write makes the count nonzero.
    for (auto& e : fs::directory_iterator(target.parent_path())) entries += e.path().filename() != "abcd.hbc";
    EXPECT_EQ(entries, 0u);

    // Folders cannot be created under /proc, even by root, so this fails before any replace. The
    // message is compared by its beginning, because the name goes on after the dot.
    EXPECT_FALSE(writeCacheFile("/proc/no-such/x.hbc", rgbaSet(4, 4, 1, requestFor(5)), error));
    EXPECT_EQ(error.rfind("cannot create /proc/no-such/x.hbc.", 0), 0u) << error;
}
