// Greedy LZ77 over hash chains with one dynamic Huffman block per 65536 symbols.
#include "image/zlib_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <queue>
#include <utility>

using namespace deflate_tables;

namespace {

// Wraps positions into the 32768-entry chain ring and also limits hashes to 15 bits.
constexpr int kWindowMask = 0x7FFF;
// One less than the ring size, so the chain slot of a candidate still in range has not been reused
// by a newer position.
constexpr int kMaxDistance = 32767;
constexpr int kMaxChainTries = 48;
constexpr int kMaxMatch = 258;
constexpr std::size_t kBlockSymbols = 65536;
// A literal is stored as its byte value. A match sets this flag, with the length from bit 16 and
// the distance in the low 16 bits: length 10 at distance 300 is 0x800A012C.
constexpr std::uint32_t kMatchFlag = 0x80000000u;

// Appends bits least significant first. Whole 32-bit words are flushed at once; the
// byte sequence is the same as flushing byte by byte.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void put(std::uint32_t value, int bits) {
        // Fewer than 32 bits are pending on entry, so up to 32 more fit in the accumulator. The
        // value must have no bits set above `bits`, or they would mix into whatever is put next.
        acc_ |= static_cast<std::uint64_t>(value) << count_;
        count_ += bits;
        if (count_ >= 32) {
            std::size_t at = out_.size();
            out_.resize(at + 4);
            std::uint32_t word = static_cast<std::uint32_t>(acc_);
            // Copies the word in host order, which gives the required byte order on a
            // little-endian host.
            std::memcpy(out_.data() + at, &word, 4);
            acc_ >>= 32;
            count_ -= 32;
        }
    }
    // Appends the partly filled last byte with its high bits zero.
    void flush() {
        // With 11 bits pending this writes two bytes, the second holding 3 used bits. Afterwards
        // the output is byte-aligned, as the checksum that follows the stream requires.
        while (count_ > 0) {
            out_.push_back(static_cast<std::uint8_t>(acc_));
            acc_ >>= 8;
            count_ = count_ > 8 ? count_ - 8 : 0;
        }
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t acc_ = 0;
    int count_ = 0;
};

// Huffman code lengths limited to `limit` bits: on overflow every nonzero counter is
// halved (rounding up) and the tree built again.
void buildCodeLengths(const std::uint32_t* counters, int n, int limit, std::uint8_t* lengths) {
    std::vector<std::uint32_t> freq(counters, counters + n);
    for (;;) {
        std::fill(lengths, lengths + n, 0);
        std::vector<int> symbols;
        for (int s = 0; s < n; ++s)
            if (freq[s] != 0) symbols.push_back(s);
        if (symbols.empty()) return;
        // A lone symbol would sit at the root with depth 0, and length 0 means unused, so it gets
        // one bit.
        if (symbols.size() == 1) {
            lengths[symbols[0]] = 1;
            return;
        }
        const int leaves = static_cast<int>(symbols.size());
        // Nodes below `leaves` are symbols and the rest are joins, numbered in order of creation.
        // Joining n leaves takes n - 1 joins, so 2n slots are enough.
        std::vector<int> left(2 * leaves, -1), right(2 * leaves, -1);
        using Entry = std::pair<std::uint64_t, int>;  // (frequency, node number)
        // Equal frequencies are ordered by node number, which makes the tree, and so the output
        // bytes, repeatable.
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
        for (int i = 0; i < leaves; ++i) queue.push({freq[symbols[i]], i});
        int next = leaves;
        while (queue.size() > 1) {
            Entry a = queue.top();
            queue.pop();
            Entry b = queue.top();
            queue.pop();
            left[next] = a.second;
            right[next] = b.second;
            queue.push({a.first + b.first, next});
            ++next;
        }
        // Depth of every leaf, walking from the root with an explicit stack.
        int maxLength = 0;
        std::vector<std::pair<int, int>> stack{{queue.top().second, 0}};
        while (!stack.empty()) {
            auto [node, depth] = stack.back();
            stack.pop_back();
            if (node < leaves) {
                // The cap keeps the narrowing to a byte from wrapping; `maxLength` keeps the true
                // depth for the limit test.
                lengths[symbols[node]] = static_cast<std::uint8_t>(std::min(depth, 255));
                maxLength = std::max(maxLength, depth);
            } else {
                stack.push_back({left[node], depth + 1});
                stack.push_back({right[node], depth + 1});
            }
        }
        if (maxLength <= limit) return;
        // Rounding up keeps used symbols above zero, so none loses its code: 1, 1, 2, 5 becomes 1,
        // 1, 1, 3. Repeated halving evens out the counts and flattens the tree until it meets the
        // limit.
        for (auto& f : freq)
            if (f != 0) f = (f + 1) / 2;
    }
}

// Canonical codes (RFC 1951 3.2.2), bit-reversed for the least-significant-first writer.
void canonicalCodes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
    int count[16] = {};
    for (int s = 0; s < n; ++s) count[lengths[s]]++;
    // Unused symbols must not shift the first code of the longer lengths.
    count[0] = 0;
    int nextCode[16] = {};
    int code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        // Lengths 1, 2, 3, 3 give first codes 0, 2 and 6 for the three lengths, so the symbols get
        // 0, 10, 110 and 111.
        code = (code + count[bits - 1]) << 1;
        nextCode[bits] = code;
    }
    for (int s = 0; s < n; ++s) {
        int len = lengths[s];
        if (len == 0) {
            codes[s] = 0;
            continue;
        }
        int c = nextCode[len]++;
        int reversed = 0;
        // Huffman codes go out top bit first while the writer emits the lowest bit first, so 110
        // is stored as 011.
        for (int i = 0; i < len; ++i) reversed |= ((c >> i) & 1) << (len - 1 - i);
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
}

// Lookup tables that replace a search through the base tables for each match. They are filled once
// and then only read.
struct CodeTables {
    std::uint8_t lengthCode[259];    // length → index into kLengthBase
    std::uint8_t distanceLow[513];   // distance 1..512 → code
    std::uint8_t distanceHigh[128];  // (distance − 1) >> 8 → code, for distances above 512
    CodeTables() {
        // Searching down from the last code finds the largest base not above the length, so 258
        // gets its own code instead of the end of the range before it.
        for (int len = 3; len <= 258; ++len) {
            int i = 28;
            while (kLengthBase[i] > len) --i;
            lengthCode[len] = static_cast<std::uint8_t>(i);
        }
        for (int d = 1; d <= 512; ++d) distanceLow[d] = code(d);
        // The first distance of each 256-wide range stands for the whole range; k = 2 is looked up
        // as 513.
        for (int k = 2; k < 128; ++k) distanceHigh[k] = code((k << 8) + 1);
        distanceLow[0] = 0;
        distanceHigh[0] = distanceHigh[1] = 0;
    }
    static std::uint8_t code(int d) {
        int j = 29;
        while (kDistanceBase[j] > d) --j;
        return static_cast<std::uint8_t>(j);
    }
    // Distances above 512 share a code within each 256-aligned range (bases 513 and up
    // are multiples of 256 plus 1).
    int distanceCode(int d) const { return d <= 512 ? distanceLow[d] : distanceHigh[(d - 1) >> 8]; }
};

const CodeTables& codeTables() {
    // Built on the first call; C++ makes the initialisation of a local static happen once even
    // with several threads.
    static const CodeTables tables;
    return tables;
}

// Makes two passes over the symbols: the first counts them to build the codes, the second writes
// them. The code lengths go out between the two, since a decoder rebuilds the codes from lengths
// alone.
void writeDynamicBlock(BitWriter& bits, const std::vector<std::uint32_t>& symbols, bool final) {
    const CodeTables& t = codeTables();
    std::uint32_t litFreq[286] = {};
    std::uint32_t distFreq[30] = {};
    for (std::uint32_t s : symbols) {
        if (s & kMatchFlag) {
            litFreq[257 + t.lengthCode[(s >> 16) & 0x1FF]]++;
            distFreq[t.distanceCode(static_cast<int>(s & 0xFFFF))]++;
        } else {
            litFreq[s]++;
        }
    }
    // The end-of-block symbol never appears in `symbols`, yet it needs a code because it closes
    // the block.
    litFreq[256] = 1;
    bool anyDistance = false;
    for (std::uint32_t f : distFreq) anyDistance |= f != 0;
    // A block of literals alone still has to describe at least one distance code, so code 0 is
    // given a count.
    if (!anyDistance) distFreq[0] = 1;

    std::uint8_t litLen[286], distLen[30];
    std::uint16_t litCode[286], distCode[30];
    buildCodeLengths(litFreq, 286, 15, litLen);
    buildCodeLengths(distFreq, 30, 15, distLen);
    canonicalCodes(litLen, 286, litCode);
    canonicalCodes(distLen, 30, distCode);

    // Trailing unused codes are not sent. The floor of 257 keeps every literal and the
    // end-of-block symbol in the list.
    int hlit = 286;
    while (hlit > 257 && litLen[hlit - 1] == 0) --hlit;
    int hdist = 30;
    while (hdist > 1 && distLen[hdist - 1] == 0) --hdist;

    // Run-length code the two length lists as one sequence.
    std::uint8_t sequence[316];
    std::memcpy(sequence, litLen, static_cast<std::size_t>(hlit));
    std::memcpy(sequence + hlit, distLen, static_cast<std::size_t>(hdist));
    const int total = hlit + hdist;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> clSymbols;  // (symbol, extra value)
    // Runs may cross from the literal lengths into the distance lengths, as a decoder reads both
    // as one list.
    for (int i = 0; i < total;) {
        const std::uint8_t v = sequence[i];
        int n = 1;
        while (i + n < total && sequence[i + n] == v) ++n;
        i += n;
        if (v != 0) {
            // Symbol 16 repeats the previous length, so the value itself goes first. Nine 5s
            // become 5, a repeat of six, then two plain 5s, because a repeat covers at least
            // three.
            clSymbols.push_back({v, 0});
            int remaining = n - 1;
            while (remaining >= 3) {
                int k = std::min(remaining, 6);
                clSymbols.push_back({16, static_cast<std::uint8_t>(k - 3)});
                remaining -= k;
            }
            for (; remaining > 0; --remaining) clSymbols.push_back({v, 0});
        } else {
            // Symbol 18 covers 11 to 138 zeros and 17 covers 3 to 10. For 150 zeros this gives one
            // run of 138 and one of 12, with extra values 127 and 1.
            while (n >= 11) {
                int k = std::min(n, 138);
                clSymbols.push_back({18, static_cast<std::uint8_t>(k - 11)});
                n -= k;
            }
            if (n >= 3) {
                clSymbols.push_back({17, static_cast<std::uint8_t>(n - 3)});
            } else {
                for (; n > 0; --n) clSymbols.push_back({0, 0});
            }
        }
    }
    std::uint32_t clFreq[19] = {};
    for (auto& [sym, extra] : clSymbols) clFreq[sym]++;
    std::uint8_t clLen[19];
    std::uint16_t clCode[19];
    // The limit is 7 because these lengths are themselves sent in 3 bits each.
    buildCodeLengths(clFreq, 19, 7, clLen);
    canonicalCodes(clLen, 19, clCode);
    // Trimmed in transmission order, not symbol order; at least four are sent because the header
    // stores the count minus 4.
    int hclen = 19;
    while (hclen > 4 && clLen[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

    bits.put(final ? 1 : 0, 1);
    // Block type 2 announces dynamic Huffman codes.
    bits.put(2, 2);
    bits.put(static_cast<std::uint32_t>(hlit - 257), 5);
    bits.put(static_cast<std::uint32_t>(hdist - 1), 5);
    bits.put(static_cast<std::uint32_t>(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i) bits.put(clLen[kCodeLengthOrder[i]], 3);
    for (auto& [sym, extra] : clSymbols) {
        bits.put(clCode[sym], clLen[sym]);
        if (sym == 16) bits.put(extra, 2);
        else if (sym == 17) bits.put(extra, 3);
        else if (sym == 18) bits.put(extra, 7);
    }
    for (std::uint32_t s : symbols) {
        if (s & kMatchFlag) {
            int length = static_cast<int>((s >> 16) & 0x1FF);
            int distance = static_cast<int>(s & 0xFFFF);
            int li = t.lengthCode[length];
            int di = t.distanceCode(distance);
            // Code and extra bits together stay within 28 bits, one put each.
            bits.put(litCode[257 + li] | (static_cast<std::uint32_t>(length - kLengthBase[li]) << litLen[257 + li]),
                     litLen[257 + li] + kLengthExtra[li]);
            // The extra bits sit above the code so that the code leaves first. Distance 300 falls
            // in the range starting at 257 and sends 43 in 7 extra bits.
            bits.put(distCode[di] | (static_cast<std::uint32_t>(distance - kDistanceBase[di]) << distLen[di]),
                     distLen[di] + kDistanceExtra[di]);
        } else {
            bits.put(litCode[s], litLen[s]);
        }
    }
    bits.put(litCode[256], litLen[256]);
}

std::uint32_t adler32(const std::uint8_t* data, std::size_t length) {
    std::uint32_t a = 1, b = 0;
    while (length > 0) {
        // 5552 bytes is the longest run for which `b` cannot overflow 32 bits before the modulo,
        // so the costly division happens once per run.
        std::size_t n = std::min<std::size_t>(length, 5552);
        length -= n;
        for (std::size_t i = 0; i < n; ++i) {
            a += data[i];
            b += a;
        }
        data += n;
        a %= 65521;
        b %= 65521;
    }
    return (b << 16) | a;
}

// Reads three bytes, so the caller must have them available. The top three bits of the first byte
// are masked away and different triples can collide, which is why candidates are compared byte for
// byte.
inline int hashAt(const std::uint8_t* b) { return ((((b[0] << 5) ^ b[1]) << 5) ^ b[2]) & kWindowMask; }

// Common prefix of a and b, at most `limit` bytes; eight bytes per step.
inline int commonPrefix(const std::uint8_t* a, const std::uint8_t* b, int limit) {
    int n = 0;
    while (n + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        // On a little-endian host the lowest differing bit lies in the first differing byte: bit
        // 19 means two more bytes match.
        if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

// At each position the search looks for the longest earlier match, and symbols collect until a
// block is full. The result is a two-byte zlib header, the blocks and the checksum.
std::vector<std::uint8_t> zlibCompress(const std::uint8_t* data, std::size_t length) {
    std::vector<std::uint8_t> out;
    out.reserve(length / 2 + 64);
    out.push_back(0x78);
    out.push_back(0x9C);
    BitWriter bits(out);

    // `head` holds the newest position for each hash, and `previous` links a position to the one
    // before it with the same hash. -1 ends a chain.
    std::unique_ptr<std::int32_t[]> head(new std::int32_t[32768]);
    std::unique_ptr<std::int32_t[]> previous(new std::int32_t[32768]);
    std::fill(head.get(), head.get() + 32768, -1);
    std::fill(previous.get(), previous.get() + 32768, -1);
    std::vector<std::uint32_t> symbols;
    symbols.reserve(kBlockSymbols);
    bool finalWritten = false;

    auto insert = [&](std::size_t pos, int h) {
        previous[pos & kWindowMask] = head[h];
        head[h] = static_cast<std::int32_t>(pos);
    };
    auto append = [&](std::uint32_t symbol, std::size_t nextPos) {
        symbols.push_back(symbol);
        if (symbols.size() == kBlockSymbols) {
            // The caller passes the position after the symbol, so input that ends exactly on a
            // full block marks that block final and needs no empty one after it.
            bool final = nextPos >= length;
            writeDynamicBlock(bits, symbols, final);
            finalWritten |= final;
            symbols.clear();
        }
    };

    std::size_t p = 0;
    while (p < length) {
        // The last two bytes cannot start a three-byte match and go out as literals.
        if (p + 2 < length) {
            const int h = hashAt(data + p);
            const int longest = static_cast<int>(std::min<std::size_t>(kMaxMatch, length - p));
            int best = 0, bestDistance = 0;
            std::int32_t c = head[h];
            const std::uint8_t* b = data + p;
            // The first three bytes here; a candidate lies before p, so four bytes can
            // be read there.
            const std::uint32_t first3 = b[0] | (b[1] << 8) | (b[2] << 16);
            for (int tries = 0; c >= 0 && tries < kMaxChainTries && static_cast<std::int64_t>(p) - c <= kMaxDistance;
                 ++tries) {
                // Only a candidate that can beat `best` is measured: with a match of 3
                // or more in hand, the 4 bytes ending at position `best` must agree;
                // before that, the first 3 (shorter prefixes never become a match).
                const std::uint8_t* a = data + c;
                bool promising;
                if (best >= 3) {
                    std::uint32_t x, y;
                    // A match of full length leaves the loop, so here `best` is below `longest`
                    // and the byte at offset `best` is still inside the input.
                    std::memcpy(&x, a + best - 3, 4);
                    std::memcpy(&y, b + best - 3, 4);
                    promising = x == y;
                } else {
                    std::uint32_t x;
                    std::memcpy(&x, a, 4);
                    promising = (x & 0xFFFFFFu) == first3;
                }
                if (promising) {
                    int len = commonPrefix(a, b, longest);
                    // The chain runs from newest to oldest, so requiring a strictly longer match
                    // keeps the nearest of equal ones, whose distance never needs more extra bits.
                    if (len > best) {
                        best = len;
                        bestDistance = static_cast<int>(p - c);
                        if (best == longest) break;
                    }
                }
                c = previous[c & kWindowMask];
            }
            // Inserted after the search, otherwise the position would find itself at distance 0.
            insert(p, h);
            if (best >= 3) {
                // Positions inside the match are entered too, so later matches can start there.
                for (int i = 1; i < best; ++i) {
                    std::size_t q = p + static_cast<std::size_t>(i);
                    if (q + 2 < length) insert(q, hashAt(data + q));
                }
                p += static_cast<std::size_t>(best);
                append(kMatchFlag | (static_cast<std::uint32_t>(best) << 16) | static_cast<std::uint32_t>(bestDistance), p);
                continue;
            }
        }
        append(data[p], p + 1);
        p += 1;
    }
    // Writes the symbols left over, or for empty input a block holding just the end-of-block
    // symbol.
    if (!finalWritten) writeDynamicBlock(bits, symbols, true);
    bits.flush();
    std::uint32_t check = adler32(data, length);
    // zlib stores the checksum of the uncompressed data with the highest byte first.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(check >> shift));
    return out;
}
