/*
 * Reads the top-level "transforms" array of a request line directly into records, without building
 * a JSON object model. It accepts one fixed layout of keys; any other yields nullopt with the line
 * untouched, so the caller can still parse it in full. On success the array in the line is
 * emptied, which leaves short, valid JSON for the other members.
 */
#include "live/link/transform_reader.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "live/json_integers.h"
#include "live/link/line_scan.h"

namespace {

// The size is tested before another element is read: 4097 elements pass, a 4098th makes the fast
// path give up.
constexpr std::size_t kMaxElements = 4097;

// Points into the caller's string without owning it, so the string must not change while scanning
// goes on.
class Scanner {
public:
    Scanner(const std::string& text, std::size_t at) : p_(text.data() + at), end_(text.data() + text.size()) {}

    std::size_t offset(const std::string& text) const { return static_cast<std::size_t>(p_ - text.data()); }

    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
    }
    bool take(char c) {
        skipSpace();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        skipSpace();
        return p_ < end_ && *p_ == c;
    }
    bool takeWord(std::string_view word) {
        skipSpace();
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }
    // A JSON number as the object model reads it: an integer that fits 64 bits keeps its
    // value (so "-0" is zero, not minus zero), anything else the nearest double. A value
    // that under- or overflows is left to the object model.
    bool number(double& value) {
        skipSpace();
        const char* start = p_;
        const char* q = p_;
        // The JSON grammar is checked by hand because from_chars also takes forms such as "1." and
        // "inf". For "01" only the 0 is read, and the caller then fails on the 1.
        if (q < end_ && *q == '-') ++q;
        if (q >= end_ || *q < '0' || *q > '9') return false;
        if (*q == '0') {
            ++q;
        } else {
            while (q < end_ && *q >= '0' && *q <= '9') ++q;
        }
        bool integer = true;
        if (q < end_ && *q == '.') {
            integer = false;
            ++q;
            if (q >= end_ || *q < '0' || *q > '9') return false;
            while (q < end_ && *q >= '0' && *q <= '9') ++q;
        }
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            integer = false;
            ++q;
            if (q < end_ && (*q == '+' || *q == '-')) ++q;
            if (q >= end_ || *q < '0' || *q > '9') return false;
            while (q < end_ && *q >= '0' && *q <= '9') ++q;
        }
        const auto [ptr, error] = std::from_chars(start, q, value, std::chars_format::general);
        if (error != std::errc() || ptr != q) return false;
        // Only the integer form loses its sign: "-0" gives 0.0, while "-0.0" stays minus zero.
        if (integer && value == 0) value = 0.0;
        p_ = q;
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

// The offset of the quote that opens a top-level "transforms": member, or npos.
std::size_t findTransformsMember(const std::string& line) {
    static constexpr std::string_view kKey = "\"transforms\":";
    int depth = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            // Strings are skipped whole, so this is always an opening quote, and depth 1 rules out
            // members of nested objects. A space before the colon means no match.
            if (depth == 1 && std::string_view(line).substr(i, kKey.size()) == kKey) return i;
            i = jsonStringEnd(line, i);
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::string::npos;
}

bool readElement(Scanner& s, InstanceTransform& out) {
    double instance = 0;
    if (!s.take('{') || !s.takeWord("\"instance\"") || !s.take(':') || !s.number(instance) || !s.take(',') ||
        !s.takeWord("\"worldFromObject\"") || !s.take(':') || !s.take('['))
        return false;
    // Must precede the cast, which is undefined for values outside the 32-bit range.
    if (!json_integers::wholeIn(instance, 0, 4294967295.0)) return false;
    out.instance = static_cast<std::uint32_t>(instance);
    for (int k = 0; k < 12; ++k) {
        double v = 0;
        if ((k > 0 && !s.take(',')) || !s.number(v)) return false;
        out.worldFromObject[k] = liveFloat(v);
    }
    return s.take(']') && s.take('}');
}

}  // namespace

std::optional<std::vector<InstanceTransform>> readTransformsFast(std::string& line) {
    const std::size_t key = findTransformsMember(line);
    if (key == std::string::npos) return std::nullopt;
    Scanner s(line, key + 13);
    if (!s.peek('[')) return std::nullopt;
    const std::size_t open = s.offset(line);
    s.take('[');
    std::vector<InstanceTransform> transforms;
    // An empty array gives an empty vector, which differs from nullopt.
    if (!s.take(']')) {
        do {
            if (transforms.size() == kMaxElements) return std::nullopt;
            InstanceTransform t;
            if (!readElement(s, t)) return std::nullopt;
            transforms.push_back(t);
        } while (s.take(','));
        if (!s.take(']')) return std::nullopt;
    }
    // Both offsets are computed before the text changes; afterwards the scanner's pointers are
    // stale. `"transforms": [{...}],"a":1` becomes `"transforms": [],"a":1`.
    line.replace(open, s.offset(line) - open, "[]");
    return transforms;
}

float liveFloat(double value) {
    if (!(std::fabs(value) > FLT_MAX)) return static_cast<float>(value);  // NaN included
    // Past the largest float by less than half its last step still rounds down to it.
    constexpr double kHalfStepPastMax = static_cast<double>(FLT_MAX) + 0x1p103;
    // The step below FLT_MAX is 2^104, hence the half step of 2^103. 3.4028235e38 lies just past
    // FLT_MAX and gives FLT_MAX; 3.5e38 gives infinity, as does a value exactly at the limit.
    const float magnitude = std::fabs(value) < kHalfStepPastMax ? FLT_MAX : INFINITY;
    return std::signbit(value) ? -magnitude : magnitude;
}
