// Decoder for zlib streams of a known decoded size: stored, fixed and dynamic blocks.
#include "image/zlib_codec.h"

#include <cstring>
#include <stdexcept>

using namespace deflate_tables;

namespace {

[[noreturn]] void fail(const char* sentence) { throw std::runtime_error(sentence); }

constexpr int kFastBits = 10;
constexpr int kMaxCodeBits = 15;

// Canonical Huffman decoding. Codes up to kFastBits long resolve in one table lookup;
// longer ones walk the canonical first-code/count rule bit by bit.
struct HuffmanTable {
    // Entry: symbol in bits 0..8 and code length in bits 12..15; 0 = not resolved here.
    std::uint16_t fast[1 << kFastBits];
    std::uint16_t count[kMaxCodeBits + 1];
    std::uint16_t firstSymbolIndex[kMaxCodeBits + 1];
    std::uint16_t sorted[288];

    // A set of lengths that over-subscribes the code space is refused here, so no
    // lookup can ever leave the tables.
    void build(const std::uint8_t* lengths, int n) {
        std::memset(count, 0, sizeof count);
        for (int s = 0; s < n; ++s) count[lengths[s]]++;
        count[0] = 0;
        int left = 1;
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            left = (left << 1) - count[len];
            if (left < 0) fail("Invalid Huffman code");
        }
        std::uint16_t offsets[kMaxCodeBits + 2] = {};
        for (int len = 1; len <= kMaxCodeBits; ++len) offsets[len + 1] = offsets[len] + count[len];
        for (int len = 0; len <= kMaxCodeBits; ++len) firstSymbolIndex[len] = offsets[len];
        for (int s = 0; s < n; ++s)
            if (lengths[s]) sorted[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);

        std::memset(fast, 0, sizeof fast);
        int code = 0, index = 0;
        for (int len = 1; len <= kFastBits; ++len) {
            for (int k = 0; k < count[len]; ++k, ++code, ++index) {
                int reversed = 0;
                for (int i = 0; i < len; ++i) reversed |= ((code >> i) & 1) << (len - 1 - i);
                std::uint16_t entry = static_cast<std::uint16_t>(sorted[index] | (len << 12));
                for (int fill = reversed; fill < (1 << kFastBits); fill += 1 << len) fast[fill] = entry;
            }
            code <<= 1;
        }
    }

    // Bit-by-bit canonical decode of `bits` (least significant bit first). Returns the
    // symbol and its length, or length 0 when no code of up to 15 bits matches.
    int slowDecode(std::uint32_t bits, int& length) const {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            code |= static_cast<int>(bits & 1);
            bits >>= 1;
            int c = count[len];
            if (code - first < c) {
                length = len;
                return sorted[index + (code - first)];
            }
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        length = 0;
        return -1;
    }
};

class Inflater {
public:
    Inflater(const std::uint8_t* data, std::size_t size, std::size_t expected)
        : in_(data), end_(data + size), expected_(expected) {
        // Slack past the expected size lets match copies run in whole words; it is
        // trimmed before returning.
        out_.resize(expected + kSlack);
    }

    std::vector<std::uint8_t> run() {
        bool final = false;
        while (!final) {
            final = take(1) != 0;
            std::uint32_t type = take(2);
            if (type == 3) fail("Invalid deflate block");
            if (type == 0) stored();
            else if (type == 1) fixedBlock();
            else dynamicBlock();
        }
        if (pos_ != expected_) fail("Unexpected decompressed size");
        out_.resize(expected_);
        return std::move(out_);
    }

private:
    static constexpr std::size_t kSlack = 16;

    // Tops the buffer up to at least 57 bits while input lasts.
    void refill() {
        if (end_ - in_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, in_, 8);
            buffer_ |= word << count_;
            in_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56 && in_ < end_) {
            buffer_ |= static_cast<std::uint64_t>(*in_++) << count_;
            count_ += 8;
        }
    }

    std::uint32_t take(int n) {
        if (count_ < n) {
            refill();
            if (count_ < n) fail("Truncated deflate stream");
        }
        std::uint32_t v = static_cast<std::uint32_t>(buffer_ & ((1ull << n) - 1));
        buffer_ >>= n;
        count_ -= n;
        return v;
    }

    int decode(const HuffmanTable& table) {
        if (count_ < kMaxCodeBits) refill();
        std::uint16_t entry = table.fast[buffer_ & ((1u << kFastBits) - 1)];
        int length = entry >> 12;
        int symbol;
        if (entry != 0 && length <= count_) {
            symbol = entry & 0x1FF;
        } else {
            symbol = table.slowDecode(static_cast<std::uint32_t>(buffer_), length);
            // Past the real bits the buffer holds zeros: whatever they decode to, the
            // code needed more bits than the stream has.
            if (length == 0 || length > count_) {
                if (count_ < kMaxCodeBits) fail("Truncated deflate stream");
                fail("Invalid Huffman code");
            }
        }
        buffer_ >>= length;
        count_ -= length;
        return symbol;
    }

    void stored() {
        // Drop the rest of the current byte and hand the whole buffered bytes back to
        // the input, so LEN, NLEN and the data are read straight from it.
        in_ -= count_ >> 3;
        buffer_ = 0;
        count_ = 0;
        if (end_ - in_ < 4) fail("Truncated stored block");
        std::size_t len = in_[0] | (in_[1] << 8);
        in_ += 4;
        if (static_cast<std::size_t>(end_ - in_) < len) fail("Truncated stored block");
        if (len > expected_ - pos_) fail("Unexpected decompressed size");
        std::memcpy(out_.data() + pos_, in_, len);
        pos_ += len;
        in_ += len;
    }

    void fixedBlock() {
        if (!fixedBuilt_) {
            std::uint8_t lengths[288];
            std::memset(lengths, 8, 144);
            std::memset(lengths + 144, 9, 112);
            std::memset(lengths + 256, 7, 24);
            std::memset(lengths + 280, 8, 8);
            fixedLit_.build(lengths, 288);
            std::uint8_t dist[30];
            std::memset(dist, 5, 30);
            fixedDist_.build(dist, 30);
            fixedBuilt_ = true;
        }
        codes(fixedLit_, fixedDist_);
    }

    void dynamicBlock() {
        int hlit = static_cast<int>(take(5)) + 257;
        int hdist = static_cast<int>(take(5)) + 1;
        int hclen = static_cast<int>(take(4)) + 4;
        std::uint8_t clLengths[19] = {};
        for (int i = 0; i < hclen; ++i) clLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(take(3));
        HuffmanTable clTable;
        clTable.build(clLengths, 19);
        // Room for one repeat past the end; lengths beyond HLIT + HDIST are ignored.
        std::uint8_t lengths[288 + 32 + 138] = {};
        int n = 0;
        const int total = hlit + hdist;
        while (n < total) {
            int sym = decode(clTable);
            if (sym < 16) {
                lengths[n++] = static_cast<std::uint8_t>(sym);
            } else if (sym == 16) {
                if (n == 0) fail("Bad code length repeat");
                std::uint8_t prev = lengths[n - 1];
                int repeat = 3 + static_cast<int>(take(2));
                for (int k = 0; k < repeat; ++k) lengths[n++] = prev;
            } else if (sym == 17) {
                int repeat = 3 + static_cast<int>(take(3));
                for (int k = 0; k < repeat; ++k) lengths[n++] = 0;
            } else {
                int repeat = 11 + static_cast<int>(take(7));
                for (int k = 0; k < repeat; ++k) lengths[n++] = 0;
            }
        }
        HuffmanTable lit, dist;
        lit.build(lengths, hlit);
        dist.build(lengths + hlit, hdist);
        codes(lit, dist);
    }

    void codes(const HuffmanTable& lit, const HuffmanTable& dist) {
        std::uint8_t* out = out_.data();
        for (;;) {
            int sym = decode(lit);
            if (sym < 256) {
                if (pos_ >= expected_) fail("Unexpected decompressed size");
                out[pos_++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            if (sym == 256) return;
            if (sym >= 286) fail("Invalid length symbol");
            int li = sym - 257;
            std::size_t length = kLengthBase[li] + take(kLengthExtra[li]);
            int dsym = decode(dist);
            if (dsym > 29) fail("Invalid distance symbol");
            std::size_t distance = kDistanceBase[dsym] + take(kDistanceExtra[dsym]);
            if (distance > pos_) fail("Invalid distance");
            if (length > expected_ - pos_) fail("Unexpected decompressed size");
            std::uint8_t* dst = out + pos_;
            const std::uint8_t* src = dst - distance;
            if (distance >= 8) {
                // Word copies may write up to 7 bytes past the match, into the slack or
                // bytes that later symbols overwrite.
                for (std::size_t k = 0; k < length; k += 8) std::memcpy(dst + k, src + k, 8);
            } else {
                for (std::size_t k = 0; k < length; ++k) dst[k] = src[k];
            }
            pos_ += length;
        }
    }

    const std::uint8_t* in_;
    const std::uint8_t* end_;
    std::size_t expected_;
    std::vector<std::uint8_t> out_;
    std::size_t pos_ = 0;
    std::uint64_t buffer_ = 0;
    int count_ = 0;
    bool fixedBuilt_ = false;
    HuffmanTable fixedLit_, fixedDist_;
};

}  // namespace

std::vector<std::uint8_t> zlibDecompress(const std::uint8_t* data, std::size_t length, std::size_t expectedSize) {
    if (length < 6 || (data[0] & 0x0F) != 8 || ((data[0] << 8) | data[1]) % 31 != 0) fail("Not a zlib stream");
    // The deflate data lie between the 2-byte header and the 4-byte Adler-32 trailer.
    Inflater inflater(data + 2, length - 6, expectedSize);
    return inflater.run();
}
