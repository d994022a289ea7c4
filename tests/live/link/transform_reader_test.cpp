// The fast transform reader against the JSON object model and Python's float32
// (struct 'f' of the correctly rounded double): bit-equal on large batches of varied
// number forms; other layouts are left to the object model.
#include "live/link/transform_reader.h"

#include "live/link/protocol.h"
#include "support/peer_tools.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>

namespace {

// Number texts of every form a host may write: integers, long mantissas, exponents,
// minus zero, float subnormals, values near the float limits, and a value that rounds
// differently when read straight to float than through a double.
std::vector<std::string> numberTexts(std::size_t count) {
    // Fixed texts sit where conversions tend to part: 16777217 is one past 2^24 and has no exact
    // float, 9007199254740993 is one past 2^53 and has no exact double, and 7e-46 lies just under
    // half the smallest float subnormal, so it becomes zero.
    std::vector<std::string> fixed = {"0", "-0", "-0.0", "0.0", "1", "-1", "1.5", "1e0", "1E+2", "-2.5e-3",
                                      "1.0000000596046447753906250000000001", "1.000000059604644775390625",
                                      "0.1", "3.4028234663852886e38", "-3.4028235e38",
                                      "1e-45", "1.401298464324817e-45", "7e-46", "1.1754942e-38", "123456789012345678901234567890",
                                      "9007199254740993", "18446744073709551615", "-9223372036854775808", "0.30000000000000004",
                                      "2.00000011920928955078125", "16777217", "1e-30", "-7.038531e-26"};
    // A constant seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937_64 rng(51);
    std::vector<std::string> out = fixed;
    while (out.size() < count) {
        const int form = static_cast<int>(rng() % 4);
        char text[96];
        // Shifting by 11 leaves 53 random bits, as many as a double's mantissa holds; scaling by
        // 2^-53 puts them in the range from 0 up to but not including 1.
        const double mantissa = std::ldexp(static_cast<double>(rng() >> 11), -53);
        const int exponent = static_cast<int>(rng() % 60) - 30;
        const char* sign = rng() % 2 ? "-" : "";
        // The four forms are up to 17 significant digits, 25 decimals with an exponent, plain
        // integers below 100000000, and a capital E with nine decimals. All fit well within the 96
        // characters.
        if (form == 0) std::snprintf(text, sizeof text, "%s%.17g", sign, mantissa * std::pow(10.0, exponent));
        else if (form == 1) std::snprintf(text, sizeof text, "%s%.25fe%d", sign, mantissa, exponent);
        else if (form == 2) std::snprintf(text, sizeof text, "%s%llu", sign, static_cast<unsigned long long>(rng() % 100000000));
        else std::snprintf(text, sizeof text, "%s%.9E", sign, mantissa * 1e3);
        out.push_back(text);
    }
    // Matters when fewer texts are asked for than the fixed list holds: the list is then cut to
    // size.
    out.resize(count);
    return out;
}

// Builds a line with the batch between other members, so a reader has to find it and leave the
// rest alone. The space text goes between tokens, but not between a key and its colon. The numbers
// must not be empty, since their count is a divisor.
std::string batchLine(const std::vector<std::string>& numbers, std::size_t transforms, const char* space = "") {
    std::string line = std::string("{\"op\":\"frame\",\"camera\":{\"x\":[1]},") + space + "\"transforms\":" + space + "[";
    for (std::size_t t = 0; t < transforms; ++t) {
        line += (t ? "," : "") + std::string(space) + "{\"instance\":" + std::to_string(t) + "," + space + "\"worldFromObject\":[";
        // Numbers are dealt out in order and start over at the end: transform 2, element 3 takes
        // index 27, and a single text fills whole matrices.
        for (std::size_t k = 0; k < 12; ++k) line += (k ? "," : "") + std::string(space) + numbers[(t * 12 + k) % numbers.size()];
        line += std::string("]") + space + "}";
    }
    return line + "],\"seq\":1}";
}

// The reference path: parse the whole line, read each number as a double and narrow it with
// liveFloat(). Bits are compared because == would take 0 and -0 for equal.
std::vector<std::uint32_t> objectModelBits(const std::string& line) {
    std::vector<std::uint32_t> bits;
    const nlohmann::json parsed = nlohmann::json::parse(line);
    for (const nlohmann::json& t : parsed.at("transforms"))
        for (const nlohmann::json& v : t.at("worldFromObject")) bits.push_back(std::bit_cast<std::uint32_t>(liveFloat(v.get<double>())));
    return bits;
}

TEST(LiveTransformReader, FastReaderObjectModelAndPythonFloat32AreBitEqual) {
    // 4096 matrices of 12 numbers use each of the 49152 texts exactly once.
    const std::vector<std::string> numbers = numberTexts(4096 * 12);
    for (const char* space : {"", " \t\r\n"}) {
        std::string line = batchLine(numbers, 4096, space);
        // Has to come before the fast reader, which cuts the batch out of the line it is given.
        const std::vector<std::uint32_t> reference = objectModelBits(line);
        const auto fast = readTransformsFast(line);
        ASSERT_TRUE(fast);
        ASSERT_EQ(fast->size(), 4096u);
        std::vector<std::uint32_t> bits;
        for (std::size_t t = 0; t < fast->size(); ++t) {
            EXPECT_EQ((*fast)[t].instance, t);
            for (const float v : (*fast)[t].worldFromObject) bits.push_back(std::bit_cast<std::uint32_t>(v));
        }
        ASSERT_EQ(bits.size(), reference.size());
        // Compared as a whole, so a mismatch does not print tens of thousands of values.
        EXPECT_TRUE(bits == reference) << "the fast reader and the object model differ";
        // The batch is cut out of the line; the rest is as it was.
        EXPECT_EQ(line, std::string("{\"op\":\"frame\",\"camera\":{\"x\":[1]},") + space + "\"transforms\":" + space + "[],\"seq\":1}");
    }
    // Python's float32 of the same texts (the correctly rounded double, narrowed).
    nlohmann::json texts = numbers;
    // The argument list is evaluated before the call, so the lambda has written the file by the
    // time Python starts. Packing as a float and unpacking as an integer shows the bits as eight
    // hex digits.
    const std::string python = peers::python(
        "import json, struct, sys\n"
        "for s in json.load(open(sys.argv[1])):  # read as a host reads JSON numbers\n"
        "    print('%08x' % struct.unpack('<I', struct.pack('<f', float(json.loads(s))))[0])\n",
        {[&] {
            // The texts are stored as JSON strings, so Python converts the original spelling and
            // not a number that was already parsed and printed again.
            const std::string path = std::string(HALCYTE_TEST_BINARY_DIR) + "/live_transform_numbers.json";
            std::FILE* f = std::fopen(path.c_str(), "wb");
            const std::string dump = texts.dump();
            std::fwrite(dump.data(), 1, dump.size(), f);
            // Closing flushes the buffered bytes; without it Python might read a cut-off file.
            std::fclose(f);
            return path;
        }()});
    std::string expected;
    for (const std::uint32_t b : objectModelBits(batchLine(numbers, 4096))) {
        char hex[16];
        // Eight digits, the line feed and the terminator take 10 of the 16 characters, in the same
        // layout that Python prints.
        std::snprintf(hex, sizeof hex, "%08x\n", b);
        expected += hex;
    }
    EXPECT_TRUE(python == expected) << "Python's float32 differs from the object model's";
    // Double rounding: through the double the value is exactly halfway and rounds to even.
    std::string tie = batchLine({"1.0000000596046447753906250000000001"}, 1);
    // The text lies a hair above 1 + 2^-24, the midpoint between 1 and the next float. The double
    // drops that hair and lands on the midpoint, so narrowing goes to the even 1.0, while reading
    // straight to float would give the next float up.
    EXPECT_EQ(readTransformsFast(tie)->front().worldFromObject[0], 1.0f);
}

TEST(LiveTransformReader, OtherLayoutsAreLeftToTheObjectModel) {
    const std::string matrix = "[1,0,0,0,0,1,0,0,0,0,1,0]";
    struct Case {
        std::string line;
        std::optional<std::size_t> count;  // none: the fast reader steps aside
    } cases[] = {
        {R"({"transforms":[]})", 0},
        {R"({"transforms" :[]})", std::nullopt},
        {R"({"transforms":[{"worldFromObject":)" + matrix + R"(,"instance":1}]})", std::nullopt},
        {R"({"transforms":[{"instance":1,"worldFromObject":)" + matrix + R"(,"extra":1}]})", std::nullopt},
        {R"({"transforms":[{"instance":1.5,"worldFromObject":)" + matrix + "}]}", std::nullopt},
        {R"({"transforms":[{"instance":-1,"worldFromObject":)" + matrix + "}]}", std::nullopt},
        {R"({"transforms":[{"instance":4294967296,"worldFromObject":)" + matrix + "}]}", std::nullopt},
        {R"({"transforms":[{"instance":1,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1]}]})", std::nullopt},
        {R"({"transforms":[{"instance":1,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1,NaN]}]})", std::nullopt},
        {R"({"transforms":[{"instance":1,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1,+1]}]})", std::nullopt},
        {R"({"transforms":[{"instance":1,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1,.5]}]})", std::nullopt},
        {R"({"transforms":[{"instance":1,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1,1e999]}]})", std::nullopt},
        {R"({"a":{"transforms":[]},"b":"\"transforms\":[]"})", std::nullopt},
        {R"({"a":"x\\","transforms":[{"instance":4294967295,"worldFromObject":)" + matrix + "}]}", 1},
    };
    // The accepted layout is narrow: a top-level key directly followed by its colon, instance
    // before worldFromObject and nothing else, an unsigned instance up to 4294967295, and twelve
    // finite numbers in JSON spelling. The same words in a nested object or inside a string do not
    // count, and a string ending in an escaped backslash is still closed by its quote.
    for (const Case& c : cases) {
        // Works on a copy because the reader changes the line on success. When it steps aside, the
        // line must be untouched, as the object model still has to parse it.
        std::string line = c.line;
        const auto got = readTransformsFast(line);
        ASSERT_EQ(got.has_value(), c.count.has_value()) << c.line;
        if (got) EXPECT_EQ(got->size(), *c.count) << c.line;
        else EXPECT_EQ(line, c.line);
    }
    // 4097 elements are read (the request refuses them), 4098 are left to the object model.
    std::vector<std::string> one = {"1"};
    std::string line4097 = batchLine(one, 4097), line4098 = batchLine(one, 4098);
    EXPECT_EQ(readTransformsFast(line4097)->size(), 4097u);
    EXPECT_FALSE(readTransformsFast(line4098));
}

TEST(LiveTransformReader, FloatNarrowingOfTheObjectModel) {
    // The largest float is about 3.40282347e38 and the next step would be 2^128. Values below the
    // midpoint round back to the largest float, and the midpoint itself goes to infinity. A plain
    // cast of a double beyond the float range is undefined in C++, so liveFloat() has to settle
    // these cases.
    EXPECT_EQ(liveFloat(3.4028235677973362e38), std::numeric_limits<float>::max());  // just under half a step past
    EXPECT_EQ(liveFloat(3.4028235677973366e38), std::numeric_limits<float>::infinity());  // half a step: to even
    EXPECT_EQ(liveFloat(-1e300), -std::numeric_limits<float>::infinity());
    // NaN is unequal even to itself, so equality could not check this.
    EXPECT_TRUE(std::isnan(liveFloat(std::nan(""))));
    EXPECT_EQ(liveFloat(0.1), 0.1f);
}

}  // namespace
