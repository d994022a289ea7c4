/*
 * Checks the deflate encoder and decoder against the zlib library in both directions, then against
 * each other. Sharing one corpus, the encoder's streams must be inflated by zlib, and the decoder
 * must read what zlib writes at each level and with several strategies. Hand-packed bit streams
 * and damaged copies of good ones cover the decoder's errors, which arrive as std::runtime_error
 * and are compared by message.
 */
#include "image/zlib_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Inputs that exercise literals only, long runs, several blocks and image-like rows.
std::vector<std::pair<std::string, Bytes>> corpus() {
    std::vector<std::pair<std::string, Bytes>> c;
    c.push_back({"empty", {}});
    c.push_back({"one", {42}});
    c.push_back({"two", {1, 2}});
    c.push_back({"equal1000", Bytes(1000, 7)});
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    Bytes noise(100000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    c.push_back({"noise", noise});
    Bytes rows;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 1024; ++x) rows.push_back(static_cast<std::uint8_t>((x * x / 37 + y * 3) ^ (x >> 4)));
    c.push_back({"rows", rows});
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "render " + std::to_string(i % 97) + " samples=" + std::to_string(i * 7) + "\n";
    c.push_back({"text", Bytes(text.begin(), text.end())});
    Bytes skewed(200000);
    // Exponential values with a mean near 20, capped at 255: small bytes are common and large ones
    // rare, which leads to Huffman codes of very different lengths.
    for (auto& b : skewed) b = static_cast<std::uint8_t>(std::min<int>(255, static_cast<int>(std::exponential_distribution<>(0.05)(rng))));
    c.push_back({"skewed", skewed});
    return c;
}

// The buffer has one spare byte, so a stream that yields one byte too many shows up as a wrong
// length in the comparison. It also keeps the buffer from being empty when the size is 0.
Bytes zlibInflate(const Bytes& stream, size_t size) {
    Bytes out(size + 1);
    uLongf outLen = static_cast<uLongf>(out.size());
    int rc = uncompress(out.data(), &outLen, stream.data(), static_cast<uLong>(stream.size()));
    EXPECT_EQ(rc, Z_OK);
    out.resize(outLen);
    return out;
}

// Compresses in a single call, so the output must hold the whole result from the start;
// deflateBound gives that limit once the stream is initialised. Window bits of 15 select the zlib
// header and trailer instead of raw deflate.
Bytes zlibDeflate(const Bytes& in, int level, int strategy) {
    z_stream s{};
    deflateInit2(&s, level, Z_DEFLATED, 15, 8, strategy);
    Bytes out(deflateBound(&s, static_cast<uLong>(in.size())) + 16);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Turns the outcome into text so that one table can hold both failures and successes. Exceptions
// other than std::runtime_error pass through and fail the test.
std::string errorOf(const Bytes& stream, size_t expected) {
    try {
        zlibDecompress(stream.data(), stream.size(), expected);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// Least-significant-first bit packing for hand-made streams.
struct Bits {
    // A valid zlib header: read as one big-endian number, 0x789C is 30876, a multiple of 31 as the
    // format demands.
    static constexpr std::uint8_t kHeader[] = {0x78, 0x9C};
    Bytes bytes{std::begin(kHeader), std::end(kHeader)};
    int used = 0;
    void put(unsigned v, int n) {
        for (int i = 0; i < n; ++i) {
            // A count of 0 means the last byte is full or none has been started. After put(1, 1)
            // and put(3, 2) the byte is 0b111 and used is 3.
            if (used == 0) bytes.push_back(0);
            bytes.back() |= static_cast<std::uint8_t>(((v >> i) & 1) << used);
            used = (used + 1) & 7;
        }
    }
    // Appends the Adler-32 of empty data as the trailer. It works on a copy, so the packed bits
    // stay as they were.
    Bytes finish() {
        Bytes b = bytes;
        b.insert(b.end(), {0, 0, 0, 1});
        return b;
    }
};

}  // namespace

TEST(Deflate, ZlibInflatesOurStreamsAndTrailerIsAdler32) {
    for (const auto& [name, input] : corpus()) {
        Bytes stream = zlibCompress(input.data(), input.size());
        // Two header bytes and four trailer bytes are the least any stream needs.
        ASSERT_GE(stream.size(), 6u) << name;
        EXPECT_EQ(stream[0], 0x78);
        EXPECT_EQ(stream[1], 0x9C);
        // Dynamic blocks only: the first block header is BTYPE 2.
        EXPECT_EQ((stream[2] >> 1) & 3, 2) << name;
        EXPECT_EQ(zlibInflate(stream, input.size()), input) << name;
        // The inner call returns the checksum's starting value, 1, which is therefore also the
        // result for empty input.
        uLong adler = adler32(adler32(0, nullptr, 0), input.data(), static_cast<uInt>(input.size()));
        // The trailer is stored most significant byte first, unlike the bit order of the deflate
        // data.
        uLong trailer = (uLong(stream[stream.size() - 4]) << 24) | (stream[stream.size() - 3] << 16) |
                        (stream[stream.size() - 2] << 8) | stream[stream.size() - 1];
        EXPECT_EQ(trailer, adler) << name;
        // zlib has accepted the stream by now, so a failure here points at our decoder.
        EXPECT_EQ(zlibDecompress(stream.data(), stream.size(), input.size()), input) << name;
    }
}

TEST(Deflate, EdgeShapes) {
    Bytes empty = zlibCompress(nullptr, 0);
    // One final dynamic block holding only the end-of-block code, Adler-32 of nothing.
    EXPECT_EQ(empty[2] & 7, 0b101);
    EXPECT_EQ(Bytes(empty.end() - 4, empty.end()), (Bytes{0, 0, 0, 1}));
    EXPECT_TRUE(zlibDecompress(empty.data(), empty.size(), 0).empty());

    // One byte, worked out by hand from the block rules: HLIT 257, HDIST 1, HCLEN 18,
    // code-length symbols 18 (97 zeros), 1, 18 (138), 18 (20), 1, 1; then 'a' and the
    // end of block, one bit each.
    const std::uint8_t a = 'a';
    // The last four bytes are the checksum: for one byte of 97 both halves of Adler-32 are 98,
    // hence 0x00620062.
    EXPECT_EQ(zlibCompress(&a, 1), (Bytes{0x78, 0x9C, 0x05, 0xC0, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x56, 0xFF,
                                          0x13, 0x08, 0x00, 0x62, 0x00, 0x62}));

    // 1000 equal bytes: one literal and four matches fit in a few bytes.
    Bytes run(1000, 9);
    // A match covers at most 258 bytes, so the 999 bytes after the literal split into three full
    // matches and one of 225.
    EXPECT_LT(zlibCompress(run.data(), run.size()).size(), 30u);

    // More than 65536 symbols: several blocks, only the last final.
    Bytes noise(150000);
    std::mt19937 rng(1);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    Bytes stream = zlibCompress(noise.data(), noise.size());
    // Random bytes offer few matches, so 150000 of them give far more than one block's worth of
    // symbols.
    EXPECT_EQ(stream[2] & 1, 0) << "first block must not be final";
    EXPECT_EQ(zlibInflate(stream, noise.size()), noise);
}

TEST(Inflate, ReadsZlibAtEveryLevelAndStrategy) {
    for (const auto& [name, input] : corpus()) {
        for (int level = 0; level <= 9; ++level) {
            // Level 0 produces stored blocks, Z_FIXED the fixed codes and the others mostly
            // dynamic ones, so each valid block type is read. Z_RLE limits matches to distance 1,
            // where the source overlaps the output being written.
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
                Bytes stream = zlibDeflate(input, level, strategy);
                EXPECT_EQ(zlibDecompress(stream.data(), stream.size(), input.size()), input)
                    << name << " level " << level << " strategy " << strategy;
            }
        }
    }
}

TEST(Inflate, RefusesBrokenStreams) {
    Bytes text(5000);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("halcyte renders "[i % 16]);
    Bytes good = zlibDeflate(text, 6, Z_DEFAULT_STRATEGY);
    Bytes badCheck = good;
    // Changes the header number by one, so it is no longer a multiple of 31.
    badCheck[1] ^= 1;
    Bytes notDeflate = good;
    // The low four bits name the compression method; 9 is not deflate, which is 8.
    notDeflate[0] = 0x79;
    Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    // The four zeros take the trailer's place, so the decoder runs out of data inside the block
    // and not at the checksum.
    truncated.insert(truncated.end(), {0, 0, 0, 0});
    Bytes wrongTrailer = good;
    // Only the checksum is damaged. The table expects no error, which records that the decoder
    // does not compare it.
    wrongTrailer.back() ^= 0xFF;
    Bytes stored = zlibDeflate(text, 0, Z_DEFAULT_STRATEGY);
    // The cut keeps the block's length field whole but leaves far fewer bytes than it announces.
    Bytes storedShort(stored.begin(), stored.begin() + 100);

    Bits type3;
    type3.put(1, 1);
    // Block type 3 is reserved by the format, so the decoder must stop right after these three
    // bits.
    type3.put(3, 2);
    Bits farDistance;  // fixed block: length 3 at distance 1 before any output
    farDistance.put(1, 1);
    farDistance.put(1, 2);
    farDistance.put(0b1000000, 7);  // symbol 257, code 0000001 sent most significant bit first
    // Distance code 0 means one byte back, with nothing written yet. The table expects 3 bytes for
    // this case, so the match length itself fits and only the distance is at fault.
    farDistance.put(0, 5);
    Bits repeatFirst;  // dynamic block whose first code-length symbol is 16
    repeatFirst.put(1, 1);
    repeatFirst.put(2, 2);
    // The three zero fields stand for their minimums: 257 literal and length codes, 1 distance
    // code and 4 code-length codes.
    repeatFirst.put(0, 5);
    repeatFirst.put(0, 5);
    repeatFirst.put(0, 4);
    for (unsigned len : {1u, 0u, 0u, 1u}) repeatFirst.put(len, 3);  // lengths of 16, 17, 18, 0
    // Symbol 16 repeats the previous code length, and at the start there is none to repeat.
    repeatFirst.put(1, 1);                                          // 0 has code 0, 16 has code 1
    Bits overfull;  // code-length code with three codes of length 1
    overfull.put(1, 1);
    overfull.put(2, 2);
    overfull.put(0, 5);
    overfull.put(0, 5);
    overfull.put(0, 4);
    // One bit distinguishes only two codes, so three codes of length 1 claim 3/2 of the code
    // space.
    for (unsigned len : {1u, 1u, 1u, 0u}) overfull.put(len, 3);

    struct Case { std::string name; Bytes stream; size_t expected; std::string error; };
    const Case cases[] = {
        {"tooShort", {0x78, 0x9C, 3, 0}, 0, "Not a zlib stream"},
        {"badCheck", badCheck, text.size(), "Not a zlib stream"},
        {"notDeflate", notDeflate, text.size(), "Not a zlib stream"},
        {"truncated", truncated, text.size(), "Truncated deflate stream"},
        {"oneFewer", good, text.size() + 1, "Unexpected decompressed size"},
        {"passesExpected", good, text.size() - 1, "Unexpected decompressed size"},
        {"wrongTrailerIgnored", wrongTrailer, text.size(), "(no error)"},
        {"storedTruncated", storedShort, text.size(), "Truncated stored block"},
        {"type3", type3.finish(), 0, "Invalid deflate block"},
        {"farDistance", farDistance.finish(), 3, "Invalid distance"},
        {"repeatFirst", repeatFirst.finish(), 0, "Bad code length repeat"},
        {"overfull", overfull.finish(), 0, "Invalid Huffman code"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.stream, c.expected), c.error) << c.name;
}
