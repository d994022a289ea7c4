// Proxy-animation answer lines: what is read before a fault is kept, numbers truncate and
// wrap the same way for every value, and nothing throws.
#include "live/proxy_frame_list.h"

#include <gtest/gtest.h>

TEST(ProxyFrameList, AnswersAndFaults) {
    const ProxyFrameAnswer empty = parseProxyFrameList("");
    EXPECT_EQ(empty.id, 0u);
    EXPECT_TRUE(empty.proxies.empty());
    EXPECT_EQ(empty.errors, (std::vector<std::string>{"unreadable answer: "}));

    const ProxyFrameAnswer a = parseProxyFrameList(
        R"({"id":"7","ms":2.5,"proxies":[{"mesh":3.9,"bundle":"/b/1"},{"mesh":-1,"frame":4294967298,"bundle":"/b/2"}],"errors":["slow"]})");
    EXPECT_EQ(a.id, 0u);
    EXPECT_EQ(a.workerMs, 2.5);
    EXPECT_EQ(a.proxies, (std::vector<ProxyFrame>{{3, 0, "/b/1"}, {0xFFFFFFFFu, 2, "/b/2"}}));
    EXPECT_EQ(a.errors, (std::vector<std::string>{"slow"}));

    // Ids from 2^63 upward, huge doubles and negative ones all have a defined result.
    const struct {
        const char* id;
        std::uint64_t expected;
    } ids[] = {{"18446744073709551615", 18446744073709551615ull},
               {"9223372036854775808", 9223372036854775808ull},
               {"1.8446744073709552e19", 0},
               {"1e300", 0},
               {"-1", 18446744073709551615ull},
               {"-2.5", 18446744073709551614ull},
               {"12.99", 12}};
    for (const auto& c : ids)
        EXPECT_EQ(parseProxyFrameList(std::string(R"({"id":)") + c.id + "}").id, c.expected) << c.id;

    // A proxy without a bundle stops the read; earlier proxies stay.
    const std::string line = R"({"id":5,"proxies":[{"mesh":1,"bundle":"/b/1"},{"mesh":2}],"errors":["e"]})";
    const ProxyFrameAnswer cut = parseProxyFrameList(line);
    EXPECT_EQ(cut.id, 5u);
    EXPECT_EQ(cut.proxies.size(), 1u);
    EXPECT_EQ(cut.errors, (std::vector<std::string>{"unreadable answer: " + line}));
    // A long line is cut at 200 bytes, even inside a character.
    const std::string longLine = std::string(199, 'x') + "\xC3\xA9 tail";
    EXPECT_EQ(parseProxyFrameList(longLine).errors.back(), "unreadable answer: " + longLine.substr(0, 200));
    EXPECT_EQ(parseProxyFrameList(R"({"proxies":[{"mesh":"1","bundle":"/b"}]})").errors.size(), 1u);
}
