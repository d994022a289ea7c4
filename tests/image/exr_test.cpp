/*
 * Tests the EXR reader and writer against the OpenEXR library in both directions, then fixes the
 * byte layout and the refusals. Files from the writer are dumped as JSON by a Python script, and
 * the dump and our own reader must both give the expected samples. Files from the library are read
 * back and held against raw dumps of the same arrays. The last two tests find header fields by
 * searching for their names, then check or patch bytes at offsets from there. Each test works in a
 * folder of its own, so their order does not matter.
 */
#include "image/exr.h"
#include "image/float_image.h"
#include "image/half_float.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>

namespace fs = std::filesystem;

namespace {

// Values run from -scale / 2 to scale, so both signs occur.
std::vector<float> samples(size_t n, unsigned seed, float scale) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f * scale, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// The value a sample should have after being stored as a half and read back as a float.
float halfRound(float v) { return halfToFloat(floatToHalf(v)); }

// Identifiers and UINT samples travel as raw bits in a float. Some patterns are NaN, which never
// equals itself, so they are compared as integers.
std::uint32_t bitsOf(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Returns a fixed text when nothing is thrown, so a missing refusal shows up as a plain string
// mismatch.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

std::vector<std::uint8_t> fileBytes(const fs::path& p) { return readFileBytes(p); }

void putFileBytes(const fs::path& p, const std::vector<std::uint8_t>& b) { writeFileBytes(p, b); }

// Prints what the OpenEXR library sees in each file: header fields, attributes and
// every channel's samples as float (UINT as integers).
const char* kExrDump = R"(
import sys, json, OpenEXR, numpy as np
out = []
for path in sys.argv[1:]:
    f = OpenEXR.File(path, separate_channels=True)
    h = f.header()
    chans = {}
    for name, c in f.channels().items():
        px = c.pixels
        chans[name] = {'dtype': str(px.dtype), 'values': [float(v) if px.dtype != np.uint32 else int(v) for v in px.flatten()]}
    dw = h['dataWindow']
    out.append({'compression': int(h['compression'].value), 'dataWindow': [int(dw[0][0]), int(dw[0][1]), int(dw[1][0]), int(dw[1][1])],
                'software': h.get('software', ''), 'note': h.get('note', ''), 'channels': chans})
print(json.dumps(out))
)";

}  // namespace

TEST(Exr, OpenExrLibraryReadsOurFiles) {
    fs::path dir = test_support::freshFolder("exr-ours");
    const std::uint32_t w = 100, h = 40;
    std::vector<float> rgba = samples(w * h * 4, 1, 300.0f);
    // Indices 5, 6 and 7 are green, blue and alpha of the second pixel: one value beyond the half
    // range, an infinity and a NaN.
    rgba[5] = 1e6f;
    rgba[6] = std::numeric_limits<float>::infinity();
    rgba[7] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> ids = samples(w * h, 2, 1.0f);
    // The compression numbers are those stored in the file: 0 for none, 2 for ZIP on single lines
    // and 3 for ZIP on groups of 16 lines.
    struct Case { std::string file; std::uint32_t channels; bool half; std::uint32_t compression; bool rawId; };
    const std::vector<Case> cases = {
        {"rgb_half_zip.exr", 3, true, 3, false},
        {"rgba_half_zips.exr", 4, true, 2, false},
        {"rgba_float_none.exr", 4, false, 0, false},
        {"rgb_half_zip_rawid.exr", 3, true, 3, true},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        std::vector<ExrChannel> channels;
        const char* names[] = {"R", "G", "B", "A"};
        // The planes are taken from the interleaved samples: channel k starts at float k and steps
        // by 4.
        for (std::uint32_t k = 0; k < c.channels; ++k) channels.push_back({names[k], rgba.data() + k, 4, false});
        // The last flag keeps this channel as 32-bit floats with its bits untouched, even though
        // the file's other channels are halves.
        if (c.rawId) channels.push_back({"id", ids.data(), 1, true});
        writeExr(dir / c.file, w, h, channels, c.half, c.compression, {{"note", "kitchen, cam 2"}});
        paths.push_back((dir / c.file).string());
    }
    std::string dump = peers::python(kExrDump, paths);
    nlohmann::json seen = nlohmann::json::parse(dump);
    SCOPED_TRACE(dump.substr(0, 600));
    ASSERT_EQ(seen.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto& s = seen[i];
        SCOPED_TRACE(c.file);
        EXPECT_EQ(s["compression"], c.compression);
        // The window's maximum is inclusive, so 100x40 is stored as 0, 0, 99, 39.
        EXPECT_EQ(s["dataWindow"], nlohmann::json({0, 0, w - 1, h - 1}));
        EXPECT_EQ(s["software"], "Halcyte");
        EXPECT_EQ(s["note"], "kitchen, cam 2");
        EXPECT_EQ(s["channels"].size(), c.channels + (c.rawId ? 1 : 0));
        ExrImage ours = readExr(dir / c.file);
        EXPECT_EQ(ours.compression, c.compression);
        for (std::uint32_t k = 0; k < c.channels; ++k) {
            std::string name(1, "RGBA"[k]);
            const auto& values = s["channels"][name]["values"];
            EXPECT_EQ(s["channels"][name]["dtype"], c.half ? "float16" : "float32");
            const std::vector<float>* plane = ours.channel(name);
            ASSERT_TRUE(plane);
            for (std::uint32_t p = 0; p < w * h; ++p) {
                float v = rgba[p * 4 + k];
                // Infinity and NaN are written as 0 in both sample types. The clamp applies to
                // halves alone: 1e6 becomes 65504 there and stays 1e6 in the float file.
                float expected = !std::isfinite(v) ? 0.0f : c.half ? halfRound(std::clamp(v, -65504.0f, 65504.0f)) : v;
                ASSERT_EQ(values[p].get<float>(), expected) << name << " " << p;
                ASSERT_EQ((*plane)[p], expected) << name << " " << p;
            }
        }
        if (c.rawId) {
            EXPECT_EQ(s["channels"]["id"]["dtype"], "float32");
            for (std::uint32_t p = 0; p < w * h; ++p) ASSERT_EQ(bitsOf((*ours.channel("id"))[p]), bitsOf(ids[p]));
        }
    }
    // exrheader agrees on the layout.
    std::string header = peers::tool("exrheader", {paths[0]});
    EXPECT_NE(header.find("file format version: 2, flags 0x0"), std::string::npos) << header;
    EXPECT_NE(header.find("zip, multi-scanline blocks"), std::string::npos);
    EXPECT_NE(header.find("software (type string): \"Halcyte\""), std::string::npos);
}

TEST(Exr, WeReadFilesOfTheOpenExrLibrary) {
    fs::path dir = test_support::freshFolder("exr-theirs");
    // The library writes each compression with half, float and uint channels and a data
    // window that does not start at 0; the samples go beside it as raw float/uint bits.
    peers::python(R"(
import sys, OpenEXR, numpy as np
d = sys.argv[1]
rng = np.random.default_rng(4)
h, w = 37, 53
H = (rng.random((h, w)) * 40 - 8).astype(np.float16)
F = (rng.random((h, w)) * 1e5).astype(np.float32)
U = rng.integers(0, 2**32, (h, w), dtype=np.uint32)
H.astype(np.float32).tofile(d + '/H.raw'); F.tofile(d + '/F.raw'); U.tofile(d + '/U.raw')
for name, comp in [('none', OpenEXR.NO_COMPRESSION), ('zips', OpenEXR.ZIPS_COMPRESSION), ('zip', OpenEXR.ZIP_COMPRESSION)]:
    hdr = {'compression': comp, 'type': OpenEXR.scanlineimage,
           'dataWindow': (np.array([5, 7], dtype=np.int32), np.array([5 + w - 1, 7 + h - 1], dtype=np.int32)),
           'displayWindow': (np.array([0, 0], dtype=np.int32), np.array([99, 99], dtype=np.int32))}
    OpenEXR.File(hdr, {'H': H, 'F': F, 'U': U}).write(d + '/' + name + '.exr')
)", {dir.string()});
    // Copies the file's bytes straight into floats; for U.raw these are integer bits and not
    // numeric values, which is why U is compared through bitsOf.
    auto raw = [&](const char* name) {
        std::vector<std::uint8_t> b = fileBytes(dir / name);
        std::vector<float> v(b.size() / 4);
        std::memcpy(v.data(), b.data(), b.size());
        return v;
    };
    std::vector<float> H = raw("H.raw"), F = raw("F.raw"), U = raw("U.raw");
    for (auto [file, code] : {std::pair{"none.exr", 0u}, {"zips.exr", 2u}, {"zip.exr", 3u}}) {
        SCOPED_TRACE(file);
        ExrImage img = readExr(dir / file);
        // The window runs from 5 to 57 and from 7 to 43, ends included, so the size is 53x37.
        // Taking the maximum alone would give too much.
        EXPECT_EQ(img.width, 53u);
        EXPECT_EQ(img.height, 37u);
        EXPECT_EQ(img.compression, code);
        // The file lists channels by name, not in the order they were passed. The types are 2 for
        // float, 1 for half and 0 for uint.
        EXPECT_EQ(img.channelNames, (std::vector<std::string>{"F", "H", "U"}));
        EXPECT_EQ(img.pixelTypes, (std::vector<std::int32_t>{2, 1, 0}));
        EXPECT_EQ(*img.channel("H"), H);
        EXPECT_EQ(*img.channel("F"), F);
        for (size_t i = 0; i < U.size(); ++i) ASSERT_EQ(bitsOf((*img.channel("U"))[i]), bitsOf(U[i]));
        EXPECT_EQ(img.channel("R"), nullptr);
    }
}

TEST(Exr, WriterLayout) {
    fs::path dir = test_support::freshFolder("exr-layout");
    std::vector<float> px = samples(100 * 40 * 4, 3, 2.0f);
    std::vector<ExrChannel> rgba = {{"R", px.data(), 4}, {"G", px.data() + 1, 4}, {"B", px.data() + 2, 4}, {"A", px.data() + 3, 4}};
    writeExr(dir / "a.exr", 100, 40, rgba, true, 3, {});
    std::vector<std::uint8_t> b = fileBytes(dir / "a.exr");
    std::string text(b.begin(), b.end());
    // Channels sorted A, B, G, R; version word 2.
    EXPECT_LT(text.find("A\0", 0), text.find("B\0"));
    // The type name with its zero takes 7 bytes and the attribute size 4, so the first channel
    // name starts 11 bytes on.
    size_t list = text.find("chlist");
    EXPECT_EQ(text.substr(list + 11, 2), std::string("A\0", 2));
    // The four magic bytes come first, then the version word, low byte first.
    EXPECT_EQ(b[4], 2);
    // Three ZIP chunks for 40 lines, starting at lines 0, 16 and 32.
    size_t tableAt = text.find(std::string("Halcyte\0", 8)) + 8;
    // Each table entry is a 64-bit offset from the start of the file, and the chunk found there
    // opens with the number of its first line.
    for (int i = 0; i < 3; ++i) {
        std::uint64_t offset = 0;
        std::memcpy(&offset, &b[tableAt + 8 * i], 8);
        std::int32_t y = 0;
        std::memcpy(&y, &b[offset], 4);
        EXPECT_EQ(y, 16 * i);
    }
    std::uint64_t first = 0;
    std::memcpy(&first, &b[tableAt], 8);
    // Three entries of 8 bytes make 24, so the first chunk follows the table without a gap.
    EXPECT_EQ(first, tableAt + 24);

    // Long names switch the version word to 1026; 31 bytes do not.
    for (auto [len, version] : {std::pair{31u, 2u}, {32u, 1026u}}) {
        // 1026 is 2 plus 1024, the format's flag for names longer than 31 bytes; it falls in the
        // second byte of the word, hence the two bytes combined below.
        writeExr(dir / "n.exr", 2, 2, {{std::string(len, 'x'), px.data(), 1}}, true, 0, {});
        std::vector<std::uint8_t> n = fileBytes(dir / "n.exr");
        EXPECT_EQ(n[4] | (n[5] << 8), static_cast<int>(version)) << len;
    }

    // Noise does not compress: the chunk is stored raw and still reads back.
    std::vector<float> noise = samples(64 * 3, 9, 1e4f);
    // Compression 2 makes a chunk of each line, so the 64 floats of a line are 256 bytes that must
    // survive on their own.
    writeExr(dir / "noise.exr", 64, 3, {{"Z", noise.data(), 1, true}}, false, 2, {});
    ExrImage back = readExr(dir / "noise.exr");
    EXPECT_EQ(*back.channel("Z"), noise);
}

TEST(Exr, RefusalsOfWriterAndReader) {
    fs::path dir = test_support::freshFolder("exr-refuse");
    std::vector<float> px(16, 1.0f);
    struct WriteCase { std::uint32_t w, h; std::vector<ExrChannel> channels; std::vector<ExrAttribute> attrs; std::string error; };
    std::vector<ExrChannel> many(1025, ExrChannel{"c", px.data(), 1});
    // Distinct names leave the count of 1025 as the only thing wrong; otherwise the duplicate
    // check could hide the limit.
    for (size_t i = 0; i < many.size(); ++i) many[i].name = "c" + std::to_string(i);
    const WriteCase writes[] = {
        {0, 4, {{"R", px.data(), 1}}, {}, "EXR size out of range"},
        {4, 65536, {{"R", px.data(), 1}}, {}, "EXR size out of range"},
        {4, 4, {}, {}, "EXR needs 1..1024 channels"},
        {4, 4, many, {}, "EXR needs 1..1024 channels"},
        {4, 4, {{"R", nullptr, 1}}, {}, "Invalid EXR channel"},
        {4, 4, {{"R", px.data(), 0}}, {}, "Invalid EXR channel"},
        {4, 4, {{"", px.data(), 1}}, {}, "Invalid EXR channel"},
        {4, 4, {{"R", px.data(), 1}, {"G", px.data(), 1}, {"R", px.data(), 1}}, {}, "Duplicate EXR channel R"},
        {4, 4, {{"R", px.data(), 1}}, {{"", "x"}}, "Invalid EXR attribute name"},
    };
    for (const WriteCase& c : writes) {
        EXPECT_EQ(errorOf([&] { writeExr(dir / "w.exr", c.w, c.h, c.channels, true, 0, c.attrs); }), c.error);
        // A refused call must not leave an output file, not even an empty one.
        EXPECT_FALSE(fs::exists(dir / "w.exr")) << c.error;
    }
    // The folder "no" does not exist, so valid arguments get as far as opening the file.
    EXPECT_EQ(errorOf([&] { writeExr(dir / "no" / "w.exr", 4, 4, {{"R", px.data(), 1}}, true, 0, {}); }),
              "Cannot open EXR output");

    writeExr(dir / "good.exr", 4, 4, {{"R", px.data(), 1}}, true, 3, {});
    std::vector<std::uint8_t> good = fileBytes(dir / "good.exr");
    std::string text(good.begin(), good.end());
    // Works on a copy, so each case differs from the good file in the bytes it names and nowhere
    // else.
    auto patched = [&](size_t at, std::uint8_t v) {
        std::vector<std::uint8_t> b = good;
        b[at] = v;
        return b;
    };
    // An attribute is its name, its type name, a 4-byte size and the value. Here both names with
    // their zeros take 24 bytes; for the window they take 11 and 6, hence 17.
    size_t compressionValue = text.find("compression\0compression", 0) + 24 + 4;
    size_t windowValue = text.find("dataWindow\0box2i") + 17 + 4;
    struct ReadCase { std::string name; std::vector<std::uint8_t> bytes; std::string error; };
    // Byte 5 is the second byte of the version word: 0x02 there is the tiled flag and 0x10 the
    // multi-part flag. Byte 11 of the window is the top byte of its right edge, so 0x40 turns 3
    // into 1073741827 and 0xF0 makes it negative, left of the minimum.
    const ReadCase reads[] = {
        {"short", {0x76, 0x2F, 0x31}, "Truncated image file"},
        {"magic", {'P', 'N', 'G', 0, 0, 0, 0, 0}, "Not an OpenEXR file"},
        {"onlyMagic", {0x76, 0x2F, 0x31, 0x01, 2}, "Truncated image file"},
        {"tiled", patched(5, 0x02), "Tiled / multi-part EXR not supported by this reader"},
        {"multipart", patched(5, 0x10), "Tiled / multi-part EXR not supported by this reader"},
        {"piz", patched(compressionValue, 4), "EXR compression not supported by this reader"},
        {"cut", std::vector<std::uint8_t>(good.begin(), good.end() - 5), "Truncated image file"},
        // A data window whose maximum lies far beyond what the file could hold.
        {"hugeWindow", patched(windowValue + 11, 0x40), "Truncated image file"},
        {"invertedWindow", patched(windowValue + 11, 0xF0), "Truncated image file"},
    };
    // Without a channel list a window of 2^31 columns allocates nothing.
    std::vector<std::uint8_t> noChannels = patched(windowValue + 3, 0x80);
    // One changed letter hides the channel list from the reader while all sizes and offsets stay
    // valid, so it can step over the attribute.
    noChannels[text.find("channels")] = 'C';
    putFileBytes(dir / "r.exr", noChannels);
    ExrImage empty = readExr(dir / "r.exr");
    // The left edge is now -2147483648 and the right still 3, which makes 2147483652 columns: more
    // than a signed 32-bit integer holds, so the width must not be computed in one.
    EXPECT_EQ(empty.width, 2147483652u);
    EXPECT_TRUE(empty.planes.empty());
    for (const ReadCase& c : reads) {
        putFileBytes(dir / "r.exr", c.bytes);
        EXPECT_EQ(errorOf([&] { readExr(dir / "r.exr"); }), c.error) << c.name;
    }
    EXPECT_EQ(errorOf([&] { readExr(dir / "missing.exr"); }), "Cannot open image");
}
