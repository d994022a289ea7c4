// Registration, handles, the format check and RFB1 adoption of the bitmap texture service.
#include "texsvc_fixture.h"

namespace texsvc_test {
namespace {

// An RFB1 file made with struct and hashlib: `bitmaps` of "kind w h", each a flat value `v`
// in every mip; digests when `digests`; `badMip` entry index gets a wrong mip count.
void writeRfb1(const fs::path& file, const std::vector<std::string>& bitmaps, bool digests, int badMip = -1, int value = 200) {
    // The order matches the script's sys.argv: four fixed values, then one "kind w h" string per
    // bitmap from index 5 on.
    std::vector<std::string> args{file.string(), digests ? "1" : "0", std::to_string(badMip), std::to_string(value)};
    args.insert(args.end(), bitmaps.begin(), bitmaps.end());
    // The file is a 64-byte header, 108 zero bytes of tables (3 words and 2 records of 12 words, 4
    // bytes each), then 32 bytes of entry and 32 of digest per bitmap, then the payload. With
    // three bitmaps the payload starts at 64 + 108 + 192 = 364. Digest space is kept, zeroed, even
    // when digests are off; a header byte tells the two apart. Mips run down to 1 x 1, so 8 x 2
    // has 4. Kind 2 stores the value as 16 bits, the other kinds as bytes.
    peers::python(R"(
import sys, struct, hashlib
path, digests, bad, value = sys.argv[1], sys.argv[2] == '1', int(sys.argv[3]), int(sys.argv[4])
specs = [tuple(int(x) for x in s.split()) for s in sys.argv[5:]]
texel = {1: 1, 2: 2, 3: 4, 4: 4}
words, records = 3, 2
tables = 64
entries_at = tables + 4 * (words + 12 * records)
payload_at = entries_at + 64 * len(specs)
entries, payload, digest = b'', b'', b''
for i, (kind, w, h) in enumerate(specs):
    mips = max(w, h).bit_length()
    data = b''
    for m in range(mips):
        n = max(1, w >> m) * max(1, h >> m)
        data += struct.pack('<H', value) * n if kind == 2 else bytes([value]) * (n * texel[kind])
    entries += struct.pack('<IIIIQQ', kind, w, h, mips + (1 if i == bad else 0), payload_at + len(payload), len(data))
    digest += hashlib.sha256(data).digest()
    payload += data
header = struct.pack('<4sIIIIIQ', b'RFB1', 1, words, len(specs), records, 0, tables)
header += struct.pack('<I', 0) + bytes([1 if digests else 0]) + bytes(64 - len(header) - 5)
body = bytes(entries_at - 64) + entries + (digest if digests else bytes(32 * len(specs))) + payload
open(path, 'wb').write(header + body)
)",
                  args);
}

TEST_F(ServiceTest, RegistrationDeduplicatesChecksTheFormatAndRunsOutAt16383) {
    pillowImages(folder / "src", {"a.png 8 8 255 0 0 255"});
    texsvc::ServiceOptions o = defaults();
    // With no decoding and no folders to look in, every load fails, which leaves only handles,
    // counters and issues to check.
    o.allowSourceDecode = false;
    o.searchFolders.clear();
    o.cacheFolder.clear();
    texsvc::BitmapService& s = open(o);
    const auto a = request(folder / "src/a.png");
    EXPECT_EQ(s.registerBitmap(a), 1u);
    auto again = a;
    // Priority is not part of a bitmap's identity: the repeat returns handle 1 and only updates
    // the stored priority.
    again.priority = 7;
    EXPECT_EQ(s.registerBitmap(again), 1u);
    EXPECT_EQ(impl().slots[1].priority, 7u);
    EXPECT_EQ(s.registerBitmap(request(folder / "src/a.png", texsvc::kUseAlbedo, texsvc::kFormatRgba8Srgb)), 2u);
    // A format that does not fit the use is refused at registration with handle 0, so it never
    // becomes a load; the miss count below stays at 2.
    EXPECT_EQ(s.registerBitmap(request(folder / "src/a.png", texsvc::kUseAlbedo, texsvc::kFormatBc5)), 0u);
    ASSERT_TRUE(s.pump(600000));
    EXPECT_EQ(s.stats().misses, 2u);  // one load per distinct request
    // Moving the counter to the last handle spares the test thousands of registrations. Handle 0
    // stands for a refusal, so the last usable one is 16383; the next request gets 0.
    impl().nextHandle = 16383;
    EXPECT_EQ(s.registerBitmap(request(folder / "src/a.png", texsvc::kUseGrey, texsvc::kFormatR8)), 16383u);
    EXPECT_EQ(s.registerBitmap(request(folder / "src/a.png", texsvc::kUseGrey, texsvc::kFormatBc4)), 0u);
    ASSERT_TRUE(s.pump(600000));
    std::vector<std::string> reasons;
    for (const texsvc::Issue& i : s.takeIssues()) reasons.push_back(std::to_string(i.handle) + " " + i.reason);
    // The sort is by text, not by number, which is why 16383 comes before 2 in the expected list.
    std::sort(reasons.begin(), reasons.end());
    EXPECT_EQ(reasons, (std::vector<std::string>{"0 format bc5 does not fit use albedo",
                                                 "0 no free bitmap slot (16384 in use)",
                                                 "1 not in the texture cache (no source decode here)",
                                                 "16383 not in the texture cache (no source decode here)",
                                                 "2 not in the texture cache (no source decode here)"}))
        << log.joined();
    // Taking the issues empties the list, so a second call returns none; the log still holds them.
    EXPECT_TRUE(s.takeIssues().empty());
    EXPECT_EQ(log.count("TEXSVC issue handle=0 reason=no free bitmap slot (16384 in use)"), 1u);
    EXPECT_EQ(impl().slots[1].state, texsvc::kFailed);
}

// Adoption has to come first to get handles 1 to 3 in file order; the ordinary bitmap registered
// after it then gets 4.
TEST_F(ServiceTest, Rfb1BitmapsTakeTheFirstHandlesWithTheirMeanColours) {
    writeRfb1(folder / "reflection-bitmaps.bin", {"1 4 4", "3 8 2", "4 16 16"}, true);
    pillowImages(folder / "src", {"a.png 8 8 1 2 3 255"});
    texsvc::BitmapService& s = open();
    s.adoptRfb1(folder / "reflection-bitmaps.bin");
    EXPECT_EQ(log.count("TEXSVC adopted RFB1 bitmaps=3 file="), 1u) << log.joined();
    // This is checked before any pump: adopted bitmaps count as loaded as soon as adoption
    // returns.
    for (std::uint32_t h = 1; h <= 3; ++h) EXPECT_EQ(impl().slots[h].state, texsvc::kLoaded) << h;
    EXPECT_EQ(impl().slots[1].key.format, texsvc::kFormatR8);
    EXPECT_EQ(impl().slots[3].key.transfer, texsvc::kTransferSrgb);
    EXPECT_EQ(s.registerBitmap(request(folder / "src/a.png")), 4u);
    // A second adoption outside a scene change is refused, and the three adopted bitmaps keep
    // their handles and means.
    s.adoptRfb1(folder / "reflection-bitmaps.bin");
    ASSERT_TRUE(s.pump(600000));
    // Mean colours from the last mip; the sRGB bitmap through the decoding table.
    EXPECT_EQ(s.residencyOf(1).meanValid, true);
    EXPECT_FLOAT_EQ(impl().meanTable[1][0], 200 / 255.0f);
    // A single-channel bitmap fills only red in the mean table; green stays 0.
    EXPECT_FLOAT_EQ(impl().meanTable[1][1], 0.0f);
    EXPECT_FLOAT_EQ(impl().meanTable[2][3], 200 / 255.0f);
    EXPECT_FLOAT_EQ(impl().meanTable[3][0], texsvc::srgbToLinear(std::uint8_t{200}));
    const auto issues = s.takeIssues();
    // Exactly one issue also shows that a.png loaded without a complaint.
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].reason, "adoptRfb1 after other registrations: refused");
}

// The mapped bytes in the video-memory breakdown are each bitmap's own levels in the file,
// once: not the whole file again for every bitmap it holds.
TEST_F(ServiceTest, Rfb1BitmapsCountTheirOwnPayloadInTheBreakdown) {
    const fs::path file = folder / "reflection-bitmaps.bin";
    writeRfb1(file, {"1 4 4", "3 8 2", "4 16 16"}, true);
    texsvc::BitmapService& s = open();
    s.adoptRfb1(file);
    // All three are brought to mip 0 first, so that their textures exist when the breakdown is
    // read.
    settle({{1, 0}, {2, 0}, {3, 0}});
    for (std::uint32_t h = 1; h <= 3; ++h) {
        // This assertion guards the dereference in the next one.
        ASSERT_TRUE(impl().slots[h].texture) << h;
        ASSERT_TRUE(impl().slots[h].texture->source) << h;
    }
    // R8 4x4 (16+4+1), RGBA8 8x2 (4 x (16+4+2+1)) and RGBA8 sRGB 16x16 (4 x 341) bytes.
    const std::uint64_t payload = 21 + 4 * 23 + 4 * 341;
    // The payload is 21 + 92 + 1364 = 1477 bytes in a file of 364 + 1477 = 1841. The gap makes the
    // equality below meaningful: counting the whole file for each bitmap would give 5523.
    EXPECT_LT(payload, fs::file_size(file));
    EXPECT_EQ(s.vramBreakdown()[7], payload);
    EXPECT_EQ(s.vramBreakdown()[6], 0u);
}

TEST_F(ServiceTest, AFaultyRfb1FileAdoptsNothingAndIsRefusedTwice) {
    // Only the third entry is wrong, claiming 6 mips for 16 x 16 instead of 5. The two good
    // entries before it must not be adopted either.
    writeRfb1(folder / "bad.bin", {"1 4 4", "3 8 8", "1 16 16"}, true, 2);
    // The magic is right, but four bytes cannot hold the 64-byte header.
    std::ofstream(folder / "short.bin") << "RFB1";
    // At 80 bytes this is longer than the header, so it gets past the length check and fails on
    // the magic instead.
    std::ofstream(folder / "other.bin") << std::string(80, 'x');
    const std::pair<const char*, const char*> cases[] = {
        {"bad.bin", "reflection-bitmaps.bin: bad bitmap entry"},
        {"short.bin", "reflection-bitmaps.bin: short"},
        {"other.bin", "reflection-bitmaps.bin: not RFB1 version 1"},
        {"missing.bin", "reflection-bitmaps.bin: cannot open"},
    };
    pillowImages(folder / "src", {"a.png 4 4 9 9 9 255"});
    for (const auto& [file, reason] : cases) {
        // Each case needs a new service, because even a failed adoption uses up the one attempt.
        texsvc::BitmapService& s = open();
        s.adoptRfb1(folder / file);
        s.adoptRfb1(folder / file);
        const auto issues = s.takeIssues();
        ASSERT_EQ(issues.size(), 2u) << file;
        // The reasons name reflection-bitmaps.bin whatever the file passed in is called.
        EXPECT_EQ(issues[0].reason, reason);
        EXPECT_EQ(issues[1].reason, "adoptRfb1 after other registrations: refused");
        // Handle 1 is still free, so the failed adoption consumed none.
        EXPECT_EQ(s.registerBitmap(request(folder / "src/a.png")), 1u) << file;
    }
}

// A file without digests: its bitmaps are known by their place, the file's size and its
// modification time, so a rewrite with new pixels in the same layout is a new bitmap.
TEST_F(ServiceTest, Rfb1WithoutDigestsIsNotTakenOverOnceItsPixelsChange) {
    const fs::path file = folder / "reflection-bitmaps.bin";
    writeRfb1(file, {"3 8 8"}, false, -1, 40);
    texsvc::BitmapService& s = open();
    s.adoptRfb1(file);
    settle({});
    // Between beginSceneChange and endSceneChange a further adoption is accepted. The unchanged
    // file gives the same identity, so its bitmap is taken over rather than loaded as new.
    s.beginSceneChange();
    s.adoptRfb1(file);
    s.endSceneChange();
    EXPECT_EQ(s.stats().takeovers, 1u);

    s.beginSceneChange();
    // Same size and layout, so of the things that identify the bitmap only the modification time
    // can differ.
    writeRfb1(file, {"3 8 8"}, false, -1, 90);
    s.adoptRfb1(file);
    s.endSceneChange();
    // The counter runs on across scene changes, so staying at 1 means that this adoption took
    // nothing over.
    EXPECT_EQ(s.stats().takeovers, 1u);
    settle({});
    // The mean must come from the new pixels, 90 / 255 or about 0.35; a wrongly kept bitmap would
    // show 40 / 255, about 0.16.
    EXPECT_FLOAT_EQ(impl().meanTable[1][0], 90 / 255.0f);
}

}  // namespace
}  // namespace texsvc_test
