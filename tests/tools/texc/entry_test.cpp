// The command line of k4texc: command words, option values, usage lines and exit codes, run
// as a real process; the number conversions and option record as units.
#include "texc_fixture.h"

#include "tools/texc/texc_options.h"

using namespace texc_test;

TEST(K4texcEntry, UsageAndExitCodeTable) {
    // The folder exists but is empty. The rows with bad options therefore also show that options
    // are parsed before the session is opened, since otherwise they would all end in the error of
    // the last row.
    const std::string session = test_support::freshFolder("entry-missing");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;  // standard error exactly
        std::string out;  // standard output exactly
    };
    // No arguments at all gives 2, every other error 1, and help or stream-caps 0 whatever follows
    // them. The value 4294967296 is 2^32, one more than 32 bits hold, and must be refused even
    // where unsigned long has 64 bits. The --size option is known to stream only, and --report
    // fails because nothing follows it.
    const std::vector<Case> cases = {
        {{}, 2, "usage: k4texc <session> [options] | crops <session> <cache> <dir> specs... | selftest\n", ""},
        {{"--help"}, 0, "", std::string(texc::kUsage) + texc::kHelp},
        {{"-h", "anything"}, 0, "", std::string(texc::kUsage) + texc::kHelp},
        {{"stream-caps", "whatever", "--follows"}, 0, "", "early-albedo\nsurface-fill\n"},
        {{"early-albedo", "a", "b"}, 1, "k4texc: early-albedo <materials.k4bc> <materials.bin> <out.k4bc>\n", ""},
        {{"hbc-warm"}, 1, "k4texc: hbc-warm <texture-cache-folder> [--threads N]\n", ""},
        {{"gpu-compare"}, 1, "k4texc: gpu-compare <session> [layers]\n", ""},
        {{"crops", "s", "c", "d"}, 1, "k4texc: crops <session> <cache> <dir> albedo:N surface:N ...\n", ""},
        {{"stream"}, 1, "k4texc: stream <out.k4bc> --size N [options]\n", ""},
        {{session, "--threads", "x"}, 1, "k4texc: invalid stoi argument\n", ""},
        {{session, "--threads", "99999999999"}, 1, "k4texc: stoi argument out of range\n", ""},
        {{session, "--layers", "-"}, 1, "k4texc: invalid stoul argument\n", ""},
        {{session, "--layers", "4294967296"}, 1, "k4texc: stoul argument out of range\n", ""},
        {{session, "--size", "512"}, 1, "k4texc: Unknown option --size\n", ""},
        {{session, "--bogus"}, 1, "k4texc: Unknown option --bogus\n", ""},
        {{session, "--report"}, 1, "k4texc: Missing value for --report\n", ""},
        {{"stream", "out.k4bc", "--skip-albedo", "--size", "512"}, 1, "k4texc: stream needs the albedo layers\n", ""},
        {{"stream", "out.k4bc", "--size", "4096"}, 1, "k4texc: stream: --size must be 512, 1024 or 2048\n", ""},
        {{"stream", "out.k4bc"}, 1, "k4texc: stream: --size must be 512, 1024 or 2048\n", ""},
        {{session}, 1, "k4texc: Cannot open " + session + "/materials.bin\n", ""},
    };
    for (const Case& c : cases) {
        const ProcessResult r = k4texc(c.args);
        std::string line;
        // The joined arguments label a failure, because many rows share the same exit code and
        // differ only in what was typed.
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(r.exitCode, c.code) << line << r.err;
        EXPECT_EQ(r.err, c.err) << line;
        EXPECT_EQ(r.out, c.out) << line;
    }
}

TEST(K4texcEntry, SelfTestPassesWithoutInputFiles) {
    const ProcessResult r = k4texc({"selftest"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "PASS: BC1/BC1A/BC3/BC4 encoder self test\n");
    EXPECT_EQ(r.err, "");
}

TEST(K4texcOptions, ValuesAreParsedAsTheStandardConversionsDoAndThreadsAreBounded) {
    // As with strtol, leading blanks and a sign are accepted and parsing stops at the first
    // character that is not a digit, so trailing text is ignored.
    EXPECT_EQ(texc::parseSignedDecimal("  -3xyz"), -3);
    EXPECT_EQ(texc::parseSignedDecimal("+12"), 12);
    EXPECT_EQ(texc::parseSignedDecimal("-2147483648"), INT32_MIN);
    // One more than INT32_MAX is refused with a std::runtime_error. The standard std::out_of_range
    // does not derive from that type, so a handler for runtime errors would miss it.
    EXPECT_THROW(texc::parseSignedDecimal("2147483648"), std::runtime_error);
    EXPECT_EQ(texc::parseUnsignedDecimal(" 7 layers"), 7u);
    // A minus sign is not an error in the unsigned conversion: the value wraps, so -1 becomes the
    // largest 32-bit number.
    EXPECT_EQ(texc::parseUnsignedDecimal("-1"), 0xFFFFFFFFu);
    EXPECT_EQ(texc::parseUnsignedDecimal("4294967295"), 0xFFFFFFFFu);

    const std::vector<std::string> args = {"k4texc", "s", "--threads", "0", "--albedo", "BC3", "--gpu", "yes", "--surface",
                                           "both", "--threads", "100000", "--no-analyze", "--keep-unused"};
    // Parsing starts at index 2, behind the program name and the session.
    const texc::ParsedOptions p = texc::parseOptions(args, 2, false);
    // The later --threads wins and is bounded; BC3 in upper case is not bc3.
    EXPECT_EQ(p.options.threads, texc::kMaxThreads);
    // An unknown value is not an error, unlike an unknown option name: BC3 leaves the albedo at
    // BC1, and the value yes leaves the GPU mode at 0.
    EXPECT_EQ(p.options.albedo, texc::kAlbedoBc1);
    EXPECT_EQ(p.options.surface, texc::kSurfaceBoth);
    EXPECT_EQ(p.gpuMode, 0);
    EXPECT_FALSE(p.options.analyze);
    EXPECT_TRUE(p.options.keepUnused);
    // Values below 1 are raised to 1. The bound has to see -3 as a signed number, because
    // converted to unsigned first it would end up at the upper limit instead.
    for (const char* low : {"0", "-3", "1"})
        EXPECT_EQ(texc::parseOptions({"k4texc", "s", "--threads", low}, 2, false).options.threads, 1u) << low;
    // Only the value off gives mode 2 here; the lower-case bc1a must parse without disturbing it.
    EXPECT_EQ(texc::parseOptions({"k4texc", "s", "--gpu", "off", "--albedo", "bc1a"}, 2, false).gpuMode, 2);
}
