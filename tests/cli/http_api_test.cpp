// The local HTTP API in the test process: the flat body reader, the answers of both route
// tables byte for byte, the refusals of web pages and oversized lengths, the switch, a busy
// port and a slow client against the real listener.
#include "cli/flat_json.h"
#include "cli/http_api.h"
#include "cli/http_routes.h"
#include "cli/socket_io.h"

#include "platform/wl/backend.h"
#include "platform/wl/window.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "support/loopback_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::string answerFor(const std::string& request, std::uint16_t port = 20702) {
    return http_api::httpAnswerText(http_api::answerHttpRequest(request, port));
}

// Spells out the complete answer, header order and line ends included, so a comparison with it
// also fails on an added, missing or reordered header.
std::string expected(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Extra headers go between Host and Content-Length, so each must bring its own "\r\n"; without it
// the next header would run into it.
std::string post(const std::string& body, const std::string& headers = "") {
    return "POST /command HTTP/1.1\r\nHost: 127.0.0.1:20702\r\n" + headers + "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}


}  // namespace

// A body is either refused or becomes a map of text to text: numbers, true and null keep their
// spelling, and a bare word such as getStatus is taken like a quoted one.
TEST(HttpApi, TheFlatBodyReader) {
    struct Case {
        std::string body;
        bool ok;
        std::map<std::string, std::string> members;
    };
    const Case cases[] = {
        {"{}", true, {}},
        {" \t\n{ } \r\n", true, {}},
        {"{}trailing", true, {}},  // nothing after an empty object is looked at
        {"{\"command\":\"getStatus\"}", true, {{"command", "getStatus"}}},
        {"{\"command\":getStatus}", true, {{"command", "getStatus"}}},
        {"{\"a\":1,\"b\":true,\"c\":null,\"a\":\"2\"}", true, {{"a", "2"}, {"b", "true"}, {"c", "null"}}},
        {"{\"e\":\"\\u00e9\",\"f\":\"\\ud83d\\ude00\",\"h\":\"\\ud800\"}", true,
         {{"e", "\xC3\xA9"}, {"f", "\xF0\x9F\x98\x80"}, {"h", "\xED\xA0\x80"}}},
        {"{\"s\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}", true, {{"s", "\"\\/\b\f\n\r\t"}}},
        {"", false, {}},
        {"[1]", false, {}},
        {"{", false, {}},
        {"{\"a\":{\"b\":1}}", false, {}},
        {"{\"a\":[1]}", false, {}},
        {"{\"a\":1} x", false, {}},
        {"{\"a\":}", false, {}},
        {"{\"a\" 1}", false, {}},
        {"{\"a\":\"\\x\"}", false, {}},
        {"{\"a\":\"\\u00\"}", false, {}},
        {"{\"a\":\"open", false, {}},
        {"{\"a\":1,}", false, {}},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> members;
        EXPECT_EQ(http_api::parseFlatJsonObject(c.body, members), c.ok) << c.body;
        // What the map holds after a refused body is left open; only the return value counts then.
        if (c.ok) {
            EXPECT_EQ(members, c.members) << c.body;
        }
    }
}

// The expected ids count from 1, so nothing may take a task id in this process before this test,
// and the requests below must keep their order.
TEST(HttpApi, AnswersBothRouteTablesByteForByte) {
    struct Case {
        std::string request, answer;
    };
    const std::string ping = "GET /ping HTTP/1.1\r\nHost: localhost:20702\r\n\r\n";
    // Asked before the ready flag is raised below; the flag belongs to the process, so this case
    // cannot move into the later table.
    const Case before[] = {
        {ping, expected("503 Service Unavailable", "{\"ready\":false}")},
    };
    for (const Case& c : before) EXPECT_EQ(answerFor(c.request), c.answer);
    http_api::setHttpApiReady(true);
    // Every command whose body parses takes an id, even if it is then refused; a body that does
    // not parse, a 403 or a bad length takes none. That is how the status after ids 3 to 7 gets 8.
    // Its Content-Length of 23 covers exactly the JSON object, so "trailing" is cut off before
    // parsing. The length 4294967298 is 2^32 + 2: cut to 32 bits it would be 2, just the size of
    // "{}", and would wrongly pass.
    const Case cases[] = {
        {ping, expected("200 OK", "{\"ready\":true}")},
        {"HEAD /ping HTTP/1.1\r\n\r\n", expected("200 OK", "{\"ready\":true}")},
        {"POST /ping HTTP/1.1\r\n\r\n", expected("400 Bad Request", "{\"error\":\"use GET\"}")},
        {"GET /ping?x=1 HTTP/1.1\r\n\r\n", expected("404 Not Found", "{\"error\":\"unknown route\"}")},
        {"GET /command HTTP/1.1\r\n\r\n", expected("400 Bad Request", "{\"error\":\"use POST\"}")},
        {"GET / HTTP/1.1\r\n\r\n", expected("404 Not Found", "{\"error\":\"unknown route\"}")},
        {"GET /ping HTTP/1.1\r\n", expected("400 Bad Request", "{\"error\":\"bad request\"}")},
        {"", expected("400 Bad Request", "{\"error\":\"bad request\"}")},
        // Task ids start at 1; a fresh studio's status reports its own id as processed.
        {post("{\"command\":\"getStatus\"}"),
         expected("200 OK", "{\"taskID\":1,\"state\":\"LoadingScene\",\"liveLinkState\":\"Offline\",\"offlineTaskState\":"
                            "\"None\",\"offlineCurrentFrame\":0,\"offlineStartFrame\":0,\"lastProcessedTaskID\":1}")},
        {post("{\"command\":getStatus}"),
         expected("200 OK", "{\"taskID\":2,\"state\":\"LoadingScene\",\"liveLinkState\":\"Offline\",\"offlineTaskState\":"
                            "\"None\",\"offlineCurrentFrame\":0,\"offlineStartFrame\":0,\"lastProcessedTaskID\":2}")},
        {post("[1]"), expected("400 Bad Request", "{\"error\":\"the body is not a flat JSON object\"}")},
        {post(""), expected("400 Bad Request", "{\"error\":\"the body is not a flat JSON object\"}")},
        {post("{\"command\":\"nothing\"}"), expected("400 Bad Request", "{\"error\":\"unknown command\"}")},  // id 3
        {post("{\"path\":\"/x\"}"), expected("400 Bad Request", "{\"error\":\"unknown command\"}")},           // id 4
        {post("{\"command\":\"openFile\",\"path\":\"/nowhere/a.pstudio\"}"),                                  // id 5
         expected("400 Bad Request",
                  "{\"error\":\"path must name an existing .vrscene, .pstudio, .halcyte or .k4pkg file\"}")},
        {post("{\"command\":\"openFile\",\"path\":\"/tmp\"}"),  // id 6
         expected("400 Bad Request",
                  "{\"error\":\"path must name an existing .vrscene, .pstudio, .halcyte or .k4pkg file\"}")},
        {post("{\"command\":\"continueLiveLinkSequence\"}"),  // id 7
         expected("501 Not Implemented", "{\"error\":\"Live Link sequences are not available through the HTTP API yet "
                                         "(render them from 3ds Max)\"}")},
        // Only programs on this machine: no web page, no other host name.
        {post("{\"command\":\"getStatus\"}", "Origin: http://example.com\r\n"),
         expected("403 Forbidden", "{\"error\":\"requests from web pages are refused\"}")},
        {"POST /command HTTP/1.1\r\nHost: evil.example:20702\r\nContent-Length: 2\r\n\r\n{}",
         expected("403 Forbidden", "{\"error\":\"requests from web pages are refused\"}")},
        {"POST /command HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length: 2\r\n\r\n{}",
         expected("403 Forbidden", "{\"error\":\"requests from web pages are refused\"}")},
        // Lengths: upper-case names are read; beyond the limit, or beyond 32 bits, refused.
        {"POST /command HTTP/1.1\r\nCONTENT-LENGTH: 23\r\n\r\n{\"command\":\"getStatus\"}trailing",
         expected("200 OK", "{\"taskID\":8,\"state\":\"LoadingScene\",\"liveLinkState\":\"Offline\",\"offlineTaskState\":"
                            "\"None\",\"offlineCurrentFrame\":0,\"offlineStartFrame\":0,\"lastProcessedTaskID\":8}")},
        {"POST /command HTTP/1.1\r\nContent-Length: 70000\r\n\r\n{}", expected("400 Bad Request", "{\"error\":\"bad request\"}")},
        {"POST /command HTTP/1.1\r\nContent-Length: 4294967298\r\n\r\n{}",
         expected("400 Bad Request", "{\"error\":\"bad request\"}")},
        {"POST /command HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n{}",
         expected("400 Bad Request", "{\"error\":\"bad request\"}")},
    };
    for (const Case& c : cases) EXPECT_EQ(answerFor(c.request), c.answer) << c.request;
    // No studio window: an open is refused and holds nothing back (ids 9 and 10).
    const std::string package = test_support::freshFolder("http-open") + "/a.K4PKG";
    // The file has to exist, or the path check would answer 400 before the missing window is
    // noticed. The temporary stream closes at the end of the statement, so the file is there for
    // the request.
    std::ofstream(package) << "x";
    EXPECT_EQ(answerFor(post("{\"command\":\"openFile\",\"path\":\"" + package + "\"}")),
              expected("503 Service Unavailable", "{\"error\":\"the viewer window is not ready\"}"));
    // The refused open took id 9. Were it still counted as waiting, this status, id 10, could not
    // report itself as the last one processed.
    EXPECT_NE(answerFor(post("{\"command\":\"getStatus\"}")).find("\"lastProcessedTaskID\":10}"), std::string::npos);
    http_api::setHttpApiViewerState("RenderingInteractive");
    http_api::setHttpApiLiveLinkState("Connected");
    // Raised well past the ids given so far, to show that a status does not pull the counter back:
    // the next one has id 11 and still reports 100.
    http_api::raiseLastProcessedTaskId(100);
    EXPECT_EQ(answerFor(post("{\"command\":\"getStatus\"}")),
              expected("200 OK", "{\"taskID\":11,\"state\":\"RenderingInteractive\",\"liveLinkState\":\"Connected\","
                                 "\"offlineTaskState\":\"None\",\"offlineCurrentFrame\":0,\"offlineStartFrame\":0,"
                                 "\"lastProcessedTaskID\":100}"));
}

// A result of 0 means no usable port. "1" selects the default port instead of port 1, and other
// numbers must lie in 1024..65535. Leading blanks and trailing text are tolerated, as in "
// 9000abc". The last two cases differ only in length: 15 characters are read, 16 are refused.
TEST(HttpApi, TheSwitchNamesThePort) {
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"1", 20702}, {"8080", 8080}, {"80", 0},       {"0", 0},     {"70000", 0},  {"-8080", 0},
        {"", 0},      {"abc", 0},     {" 9000abc", 9000}, {"1024", 1024}, {"65535", 65535}, {"000000000008080", 8080},
        {"0000000000008080", 0}};
    for (const auto& [text, port] : cases) EXPECT_EQ(http_api::portFromSwitch(text), port) << text;
    // Only the text of the path matters here, as none of these files is created. Case is ignored,
    // a name that is nothing but ".pstudio" has no extension, and a dot in a folder name does not
    // count.
    EXPECT_TRUE(http_api::hasOpenableExtension("/a/B.VRSCENE"));
    EXPECT_TRUE(http_api::hasOpenableExtension("x.K4pkg"));
    EXPECT_FALSE(http_api::hasOpenableExtension("/a/.pstudio"));
    EXPECT_FALSE(http_api::hasOpenableExtension("/a.pstudio/b"));
    EXPECT_FALSE(http_api::hasOpenableExtension("/a/b.txt"));
}

TEST(HttpApi, AServerThatStartsOnceServesAndOutlastsASlowClient) {
    const std::uint16_t port = test_support::freeLoopbackPort();
    ::setenv("HALCYTE_HTTP_API", std::to_string(port).c_str(), 1);
    test_support::LogCapture log;
    // Must be set well below the two seconds the slow client can take (40 bytes, 50 ms apart), or
    // that client would finish trickling before the limit is reached.
    http_api::setRequestLimit(400ms);
    ASSERT_EQ(http_api::startHttpApi(0), port);
    // The 0 does not mean the server stopped: the first listener keeps serving, and the log count
    // below shows that no second one was opened.
    EXPECT_EQ(http_api::startHttpApi(0), 0);  // a later start only takes the window
    EXPECT_EQ(log.count("HTTP API listening on 127.0.0.1:" + std::to_string(port)), 1u);

    // A client that trickles its request is cut off once the whole request took too long.
    const int slow = socket_io::connectLoopback(port);
    ASSERT_GE(slow, 0);
    const auto start = std::chrono::steady_clock::now();
    std::string answer;
    std::thread trickle([&] {
        for (int i = 0; i < 40; ++i) {
            // MSG_NOSIGNAL turns a write to the connection the server has closed into an error
            // that ends the loop; a plain send could raise SIGPIPE and kill the test process.
            if (::send(slow, "G", 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(50ms);
        }
    });
    char piece[4096];
    // Reads until the server closes the connection, which is also what ends the measured time.
    for (ssize_t n; (n = ::recv(slow, piece, sizeof piece, 0)) > 0;) answer.append(piece, static_cast<std::size_t>(n));
    // Taken before the join, so that the time the trickling thread needs to notice the closed
    // connection is not counted. The join must in turn come before the close, as the thread still
    // uses the descriptor.
    const auto took = std::chrono::steady_clock::now() - start;
    trickle.join();
    ::close(slow);
    EXPECT_EQ(answer, expected("400 Bad Request", "{\"error\":\"bad request\"}"));
    // A limit that started anew with each byte would let the client go on for the full two
    // seconds; 1.5 s tells that apart from a 400 ms limit on the whole request.
    EXPECT_LT(took, 1500ms);

    // Four clients at once, 500 status requests each: every one answered once, with the
    // task ids 1..2000 each given once, and no descriptor left behind.
    const auto descriptors = [] {
        // The listing includes the descriptor opened to read the folder itself. It is there in
        // every count, so comparisons still hold.
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
    };
    // The server closes a connection just after its answer left: counts settle first.
    const auto settled = [&](long expected) {
        // Polls for at most about a second (50 times 20 ms) and returns the last count either way,
        // so a failure shows the real number.
        long now = descriptors();
        for (int i = 0; i < 50 && now != expected; ++i, std::this_thread::sleep_for(20ms)) now = descriptors();
        return now;
    };
    // Gives the server time to drop the slow client's connection; if it were still in the
    // baseline, the final count would come out one lower and fail.
    std::this_thread::sleep_for(100ms);
    const long before = descriptors();
    // One list per client thread, so the threads share no container and need no lock.
    std::vector<std::vector<std::uint64_t>> ids(4);
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < 4; ++c) {
        // The client number is captured by value because the loop changes it while the threads
        // run; the rest is by reference and outlives them thanks to the joins below.
        clients.emplace_back([&, c] {
            const std::string request = "POST /command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                        "\r\nContent-Length: 23\r\n\r\n{\"command\":\"getStatus\"}";
            for (int i = 0; i < 500; ++i) {
                const int fd = socket_io::connectLoopback(port);
                // A failed connection is not reported here; its missing id makes the comparison
                // with 1..2000 fail.
                if (fd < 0) continue;
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                std::string text;
                char buffer[4096];
                for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
                ::close(fd);
                const std::size_t at = text.find("{\"taskID\":");
                // The 10 skips the text {"taskID": and the conversion stops at the comma after the
                // number.
                if (at != std::string::npos) ids[c].push_back(std::stoull(text.substr(at + 10)));
            }
        });
    }
    for (std::thread& t : clients) t.join();
    std::vector<std::uint64_t> all;
    for (const auto& list : ids) all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    std::vector<std::uint64_t> expectedIds(2000);
    std::iota(expectedIds.begin(), expectedIds.end(), 1);
    // One comparison of sorted lists catches a lost answer, an id given twice and an id outside
    // the range. It also relies on the cut-off slow request having taken no id.
    EXPECT_EQ(all, expectedIds);
    EXPECT_EQ(settled(before), before);

}

TEST(HttpApi, ABusyPortLeavesTheApiOff) {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one at bind; getsockname below then tells
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(holder, 1);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);
    ::setenv("HALCYTE_HTTP_API", std::to_string(port).c_str(), 1);
    test_support::LogCapture log;
    // The port is really held by a listening socket of this test, so the start has to fail: it
    // returns 0 and logs the reason once.
    EXPECT_EQ(http_api::startHttpApi(0), 0);
    EXPECT_EQ(log.count("HTTP API not started: port " + std::to_string(port) + " is in use (by another application?)"), 1u)
        << log.joined();
    ::close(holder);
}

// Ids run through the whole test: 1 for the first status, 2 for the open, 3 and 4 for the later
// statuses.
TEST(HttpApi, AStatusDoesNotPassAnOpenTheStudioHasNotRunYet) {
    wl::useHeadlessBackend();
    // A window whose thread does not take its messages yet, as while the studio is busy.
    const wl::WindowHandle window = wl::createWindow([](wl::WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) {
        return std::intptr_t{0};
    });
    // The result is not checked, since only the window handed over matters: requests go through
    // answerFor and not through a listener.
    http_api::startHttpApi(window);
    const std::string package = test_support::freshFolder("http-open-held") + "/scene.vrscene";
    std::ofstream(package) << "x";
    const auto lastProcessed = [] {
        const std::string answer = answerFor(post("{\"command\":\"getStatus\"}"));
        // The counter is the last member of the answer, so the last colon stands before it and the
        // conversion stops at the brace. Each call is itself a command and uses up an id.
        return std::stoull(answer.substr(answer.rfind(':') + 1));
    };
    EXPECT_EQ(lastProcessed(), 1u);
    EXPECT_EQ(answerFor(post("{\"command\":\"openFile\",\"path\":\"" + package + "\"}")),
              expected("200 OK", "{\"taskID\":2}"));
    // This status has id 3, yet it may not report 3, because that would tell the caller that the
    // open with id 2 was done.
    EXPECT_EQ(lastProcessed(), 1u) << "the open (task 2) has not run";
    http_api::raiseLastProcessedTaskId(2);  // what the shell does once it opened the file
    // With the open out of the way, the status reports its own id, 4, and so also passes 3, which
    // was held back before.
    EXPECT_EQ(lastProcessed(), 4u);
    wl::destroyWindow(window);
}
