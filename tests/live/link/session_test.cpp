/*
 * Runs live link sessions against real loopback sockets, with the test process playing the studio
 * and a TestHost or a Python child playing the host. Bytes travel from the host into the kernel,
 * session.poll() accepts the connection and turns lines into requests, and the test takes those
 * requests and answers them by id. Answers gather in the session's output and go out with
 * answerRenderedFrame() or flushOutput(), so a test calls one of them before it reads a reply.
 * Because arrival takes time, tests poll towards a condition first and check it afterwards.
 */
#include "live/link/session.h"

#include "live/link/listener.h"
#include "support/live_test_host.h"
#include "support/log_capture.h"

#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <chrono>
#include <thread>

namespace {

using test_support::TestHost;

// A blocking loopback connect from this process; answers 0 or the errno.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // errno is saved before close(), which may overwrite it. A result of 0 needs no accept on the
    // other side: the kernel completes the connection into the listener's backlog.
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// Answers the text of the runtime_error that listening on this port throws. If listening works,
// the unnamed session dies at the end of its statement, which frees the port again, and the fixed
// text comes back.
std::string listenError(std::uint16_t port) {
    try {
        listenLiveLink(true, "", port);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(LiveLinkSession, AHostProcessConnectsToTheLoopbackListener) {
    // Port 0 lets the kernel pick a free port, so runs side by side do not collide; port() then
    // gives the real number.
    LiveLinkSession session = listenLiveLink(true, "empty", 0);
    ASSERT_TRUE(session.listening());
    ASSERT_NE(session.port(), 0);
    EXPECT_EQ(session.sceneKey(), "empty");

    const int fd = session.listenerSocket();
    // Status flags and descriptor flags are separate sets, hence two fcntl calls. Without
    // O_NONBLOCK an accept with nobody waiting would stall the caller; without FD_CLOEXEC a child
    // process could inherit the listener and keep the port taken.
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    // The bound address is in network byte order and INADDR_LOOPBACK in host order, so one is
    // converted before they are compared.
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);

    // Nobody waiting yet: the listener answers at once instead of blocking.
    EXPECT_EQ(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    // The doubled backslash leaves an escape for Python to turn into the line feed, so the host
    // sends 15 bytes.
    const std::string script =
        "import socket, sys\n"
        "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)\n"
        "s.sendall(b'{\"op\":\"hello\"}\\n')\n"
        "s.close()\n";
    const test_support::ProcessResult python =
        test_support::runProcess(peers::resolve("python3"), {"-c", script, std::to_string(session.port())});
    ASSERT_EQ(python.exitCode, 0) << python.err;

    // The child has already exited, so its connection and bytes wait in the kernel and this accept
    // cannot come too early. On Linux the accepted socket does not inherit O_NONBLOCK from the
    // listener.
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(client, 0) << errno;
    char bytes[64] = {};
    // MSG_WAITALL keeps reading until 63 bytes or the end of the stream, so a split delivery does
    // no harm; the host's close ends it after 15.
    const ssize_t got = ::recv(client, bytes, sizeof bytes - 1, MSG_WAITALL);
    ::close(client);
    // A failed recv gives -1, which would become a huge length when cast, so it counts as zero
    // bytes.
    EXPECT_EQ(std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0), "{\"op\":\"hello\"}\n");
}

TEST(LiveLinkSession, ATakenPortFailsAndAFreedOneCanBeNamed) {
    std::uint16_t port = 0;
    {
        const LiveLinkSession first = listenLiveLink(true, "", 0);
        port = first.port();
        EXPECT_EQ(listenError(port), "Cannot listen on loopback Live Link port");
        // Succeeds although nothing polls or accepts; it also shows that the failed second listen
        // left the first listener working.
        EXPECT_EQ(connectTo(port), 0);
    }
    // The destructor closed the listener: the port refuses hosts and can be listened on again.
    EXPECT_EQ(connectTo(port), ECONNREFUSED);
    const LiveLinkSession again = listenLiveLink(true, "", port);
    EXPECT_EQ(again.port(), port);
}

TEST(LiveLinkSession, OfflineSessionHasNoSocketAndMovesKeepTheListener) {
    // With listening off the port argument has no effect: port() stays 0 and the descriptor -1,
    // while the scene key is still kept.
    const LiveLinkSession offline = listenLiveLink(false, "scene-key", 38747);
    EXPECT_FALSE(offline.listening());
    EXPECT_EQ(offline.listenerSocket(), -1);
    EXPECT_EQ(offline.port(), 0);
    EXPECT_EQ(offline.sceneKey(), "scene-key");

    LiveLinkSession source = listenLiveLink(true, "", 0);
    const std::uint16_t port = source.port();
    // The move must take the descriptor away from the source. If both held it, the assignment to
    // source below would close the listener under target.
    LiveLinkSession target = std::move(source);
    EXPECT_FALSE(source.listening());  // NOLINT(bugprone-use-after-move)
    source = listenLiveLink(false, "", 0);  // replacing the moved-from session closes nothing of the target
    EXPECT_EQ(target.port(), port);
    // A real connect proves that the socket is still open; port() alone could be a remembered
    // number.
    EXPECT_EQ(connectTo(port), 0);
}



// Builds a frame line that moves one instance by the identity, written as three rows of four
// numbers. The session id and scene key are read when it is called, so a host must be connected by
// then. The line feed sits in an ordinary literal because a raw string would keep the escape as
// two characters.
std::string frameLine(LiveLinkSession& session, int seq, int instance) {
    return R"({"protocol":"K4LiveLink","version":3,"op":"frame","seq":)" + std::to_string(seq) + R"(,"session":")" +
           session.sessionId() + R"(","scene_key":")" + session.sceneKey() +
           R"(","transforms":[{"instance":)" + std::to_string(instance) + R"(,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1,0]}]})" "\n";
}

// Same envelope for any operation. The members text is pasted in as raw JSON after a comma, so it
// must hold at least one member and bring its own quotes but no outer braces.
std::string versioned(LiveLinkSession& session, const std::string& op, int seq, const std::string& members) {
    return R"({"protocol":"K4LiveLink","version":3,"op":")" + op + R"(","seq":)" + std::to_string(seq) + R"(,"session":")" +
           session.sessionId() + R"(","scene_key":")" + session.sceneKey() + "\"," + members + "}\n";
}

// A hello carries no session id, since the host learns it from the answer. Its host member is what
// hostName() and lastHostName() report later.
const std::string kHello = R"({"protocol":"K4LiveLink","op":"hello","version":3,"host":"blender"})" "\n";

// Polls until `done` holds (the host's bytes take a moment to arrive).
template <typename Done>
void pollUntil(LiveLinkSession& session, Done done) {
    // Gives up silently after 5000 rounds, at least about five seconds, so callers have to check
    // the condition themselves. The second done() call skips the sleep once the poll has brought
    // the result.
    for (int i = 0; i < 5000 && !done(); ++i) {
        session.poll();
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(LiveLinkSessionSockets, HandshakeOverTheSocketAndHostsRememberedOnlyAfterHello) {
    LiveLinkSession session = listenLiveLink(true, "scene-1", 0);
    EXPECT_EQ(session.poll(), -1);  // nobody waiting
    {
        // Connects but never says hello: it gets a session id, yet leaves no name behind when it
        // goes.
        TestHost quiet(session.port());
        pollUntil(session, [&] { return session.connected(); });
        ASSERT_TRUE(session.connected());
        EXPECT_EQ(session.sessionId().size(), 38u);
        quiet.close();
        pollUntil(session, [&] { return !session.connected(); });
    }
    EXPECT_FALSE(session.lastHostName());
    TestHost host(session.port());
    host.send(kHello);
    pollUntil(session, [&] { return session.handshakeDone(); });
    // The id -1 names no request; the call serves to send the waiting hello answer, without which
    // the read below would have nothing to get.
    session.answerRenderedFrame(-1);
    const nlohmann::json hello = nlohmann::json::parse(host.read());
    EXPECT_EQ(hello["session"], session.sessionId());
    EXPECT_TRUE(session.hostLinked());
    EXPECT_EQ(session.hostName(), "blender");
    host.close();
    pollUntil(session, [&] { return !session.connected(); });
    EXPECT_EQ(session.lastHostName(), std::optional<std::string>("blender"));
    // The current name is cleared with the connection, while lastHostName() keeps it.
    EXPECT_EQ(session.hostName(), "");
}

TEST(LiveLinkSessionSockets, OneHostAtATimeTheNextWaitsInTheBacklog) {
    LiveLinkSession session = listenLiveLink(true, "scene-1", 0);
    TestHost first(session.port());
    pollUntil(session, [&] { return session.connected(); });
    TestHost second(session.port());
    // The second host speaks first, yet the first one is served, because the order of connecting
    // decides.
    second.send(kHello);
    first.send(kHello);
    pollUntil(session, [&] { return session.handshakeDone(); });
    session.answerRenderedFrame(-1);
    const std::string firstSession = nlohmann::json::parse(first.read())["session"];
    // That something does not happen cannot be waited for, so twenty more polls give the session a
    // chance to read the wrong host.
    for (int i = 0; i < 20; ++i) session.poll();
    EXPECT_EQ(session.outputText(), "");  // the second host is not read while the first is connected
    first.close();
    // handshakeDone() may still be true from the first host, so the changed session id is what
    // shows that the second one has taken over.
    pollUntil(session, [&] { return session.handshakeDone() && session.sessionId() != firstSession; });
    session.answerRenderedFrame(-1);
    EXPECT_NE(nlohmann::json::parse(second.read())["session"], firstSession);
}

TEST(LiveLinkSessionSockets, LinesUpTo4MiBAreHandledAndLongerOnesDropTheHost) {
    for (const bool over : {false, true}) {
        LiveLinkSession session = listenLiveLink(true, "scene-1", 0);
        TestHost host(session.port());
        // A hello padded with blanks to the limit: exactly 4 MiB with its line feed, or one byte more without it.
        std::string line = kHello;
        // The hello ends in a brace and a line feed, so size() - 2 puts the blanks just before the
        // brace, where JSON allows them. Adding 4194304 minus the old size makes the total exactly
        // 4194304.
        line.insert(line.size() - 2, 4194304 - line.size(), ' ');
        // Overwrites the line feed and adds one blank: 4194305 bytes with no line end, so the
        // session has to give up on length alone.
        if (over) line.back() = ' ', line += ' ';
        // A send this large can fill the socket buffers and wait for a reader, so it needs its own
        // thread while this one polls.
        std::thread writer([&] { host.send(line); });
        // Before the accept connected() is false as well. Without this flag the oversized case
        // would end at its first poll, before the host was let in.
        bool seen = false;
        for (int i = 0; i < 20000; ++i) {
            session.poll();
            seen = seen || session.connected();
            if (over ? seen && !session.connected() : session.handshakeDone()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The thread uses host and line by reference, so it must end before host is read and both
        // go out of scope.
        writer.join();
        if (over) {
            EXPECT_FALSE(session.handshakeDone());
            EXPECT_EQ(host.read(), "<closed>");
        } else {
            EXPECT_TRUE(session.handshakeDone());
        }
    }
}

TEST(LiveLinkSessionSockets, BackPressureStopsAtEightRequestsSixtyFourIdsAnd256KiBOfAnswers) {
    LiveLinkSession session = listenLiveLink(true, "scene-1", 0);
    TestHost host(session.port());
    host.send(kHello);
    pollUntil(session, [&] { return session.handshakeDone(); });

    // Ten animations with frame states (never merged): eight queue, two wait unread.
    std::string ten;
    for (int seq = 1; seq <= 10; ++seq) ten += versioned(session, "animation", seq, R"("frameState":{})");
    host.send(ten);
    pollUntil(session, [&] { return session.requests().size() == 8; });
    // Polling on with two lines unread must not grow the queue past eight.
    for (int i = 0; i < 20; ++i) session.poll();
    EXPECT_EQ(session.requests().size(), 8u);
    EXPECT_EQ(session.frontRequestId(), 1);
    // Answering 1 leaves 2 to 8 queued, which makes room for one more: the next poll reads 9,
    // returns its id and fills the queue again.
    session.answerRenderedFrame(1);
    EXPECT_EQ(session.poll(), 9);
    EXPECT_EQ(session.requests().size(), 8u);
    while (session.frontRequestId() >= 0) session.answerRenderedFrame(session.frontRequestId());
    pollUntil(session, [&] { return session.frontRequestId() == 10; });
    session.answerRenderedFrame(10);

    // Seventy frames of one instance merge into one request of 64 ids; the rest wait.
    std::string seventy;
    // Ids 11 to 80 are seventy frames. The first 64, up to 11 + 63 = 74, fill one request, and 75
    // to 80 stay unread.
    for (int seq = 11; seq <= 80; ++seq) seventy += frameLine(session, seq, 1);
    host.send(seventy);
    pollUntil(session, [&] { return session.requestsInFlight() == 64; });
    for (int i = 0; i < 20; ++i) session.poll();
    EXPECT_EQ(session.requestsInFlight(), 64);
    EXPECT_EQ(session.requests().size(), 1u);
    // A merged request goes by its newest id, so answering 74 settles all 64. The six frames left
    // then merge into a request named 80.
    session.answerRenderedFrame(74);
    pollUntil(session, [&] { return session.requestsInFlight() == 6; });
    EXPECT_EQ(session.frontRequestId(), 80);
    session.answerRenderedFrame(80);

    // Outbox answers of 40 KiB pile up unsent: reading stops at 256 KiB of answers.
    for (int id = 0; id < 12; ++id) session.queueOutboxItem(id, "{\"pad\":\"" + std::string(40000, 'p') + "\"}");
    std::string polls;
    // Twelve polls for twelve queued items, so neither side runs out before the limit is reached.
    for (int seq = 81; seq <= 92; ++seq) polls += versioned(session, "outbox", seq, R"("results":[])");
    host.send(polls);
    std::size_t lines = 0;
    // Answers end in a line feed, so counting those in the unsent output counts the answers.
    pollUntil(session, [&] {
        lines = std::count(session.outputText().begin(), session.outputText().end(), '\n');
        return lines >= 7;
    });
    for (int i = 0; i < 20; ++i) session.poll();
    // Six answers hold 240000 bytes of padding, still below 262144, so a seventh line is read;
    // that brings at least 280000 and reading stops. The output may thus pass the limit by the
    // answer that crosses it.
    EXPECT_EQ(std::count(session.outputText().begin(), session.outputText().end(), '\n'), 7);
    EXPECT_GE(session.outputText().size(), 262144u);
}

TEST(LiveLinkSessionSockets, AnErrorTheHandlerDoesNotAnswerDropsTheHostAndTheStudioGoesOn) {
    test_support::LogCapture log;
    LiveLinkSession session = listenLiveLink(true, "empty", 0);
    // The opener throws while poll() handles the ingest line. The exception must not leave poll(),
    // as nothing in this test would catch it.
    session.setIngestOpener([](const std::string&, std::uint32_t, std::string&) -> std::string {
        throw std::runtime_error("pipe\nforged=1");
    });
    TestHost host(session.port());
    host.send(kHello);
    pollUntil(session, [&] { return session.handshakeDone(); });
    host.send(versioned(session, "ingest", 1, R"("stream":"s","format":1)"));
    pollUntil(session, [&] { return !session.connected(); });
    EXPECT_FALSE(session.connected());
    // The line feed of the message is logged as a backslash and an n, so an error text cannot
    // start a log line of its own.
    EXPECT_EQ(log.last("LIVE LINK DROPPED"), "LIVE LINK DROPPED reason=error error=pipe\\nforged=1");
    TestHost next(session.port());
    pollUntil(session, [&] { return session.connected(); });
    EXPECT_TRUE(session.connected());
}

TEST(LiveLinkSessionSockets, ALineHoldingANulIsNoJsonAndMovesNothing) {
    LiveLinkSession session = listenLiveLink(true, "scene-1", 0);
    TestHost host(session.port());
    host.send(kHello);
    pollUntil(session, [&] { return session.handshakeDone(); });
    session.answerRenderedFrame(-1);
    // Takes the hello answer out of the way, so that the last read meets nothing but the close.
    host.read();
    // A whole frame with a camera, then a NUL and a batch that only a reader of the whole line sees.
    std::string line = versioned(session, "frame", 1,
                                 R"("camera":{"azimuth":0,"elevation":0.2,"distance":10,"fieldOfView":45,"focus":[0,0,0]})");
    // Removes the line feed so that the NUL and the second object belong to the same line.
    line.pop_back();
    // The NUL is built by count because a literal holding only a NUL would be appended as an empty
    // C string.
    line += std::string(1, '\0') + R"({"transforms":[{"instance":7,"worldFromObject":[1,0,0,5,0,1,0,0,0,0,1,0]}]})" "\n";
    host.send(line);
    // Waits for either outcome, so a wrongly accepted line fails at once instead of running into
    // the time limit.
    pollUntil(session, [&] { return !session.connected() || session.frontRequestId() >= 0; });
    EXPECT_FALSE(session.connected());
    EXPECT_EQ(session.frontRequestId(), -1);
    EXPECT_FALSE(session.takeTransforms());
    EXPECT_EQ(host.read(), "<closed>");
}

// Waits until the host's close reached the studio's socket, without reading from it.
void waitForHostClose(const LiveLinkSession& session) {
    // This is the system call, not session.poll(). A reset is reported as an error or hang-up even
    // though only POLLRDHUP is asked for, so both kinds of close end the wait.
    pollfd watched{session.connectionSocket(), POLLRDHUP, 0};
    // A failed ASSERT here leaves only this helper; the calling test runs on.
    ASSERT_EQ(::poll(&watched, 1, 10000), 1);
}

TEST(LiveLinkSessionSockets, LinesSentRightBeforeTheHostClosesTakeEffectBeforeItIsLetGo) {
    // Answers read by the host: its close ends the stream; left unread: its close resets the connection.
    for (const bool hostReadsAnswers : {true, false}) {
        SCOPED_TRACE(hostReadsAnswers ? "end of stream" : "reset");
        LiveLinkSession session = listenLiveLink(true, "scene-1", 0);
        TestHost host(session.port());
        host.send(kHello);
        pollUntil(session, [&] { return session.handshakeDone(); });
        session.answerRenderedFrame(-1);
        if (hostReadsAnswers) host.read();
        // Three complete lines, a partial one, and the close right after them.
        host.send(frameLine(session, 1, 7) + versioned(session, "animation", 2, R"("frameState":{"id":5,"frame":12})") +
                  versioned(session, "outbox", 3, R"("results":[{"saved":1}])") + R"({"protocol":"K4LiveLink","op":)");
        host.close();
        // Makes sure the close is there before the first poll, so that poll meets the lines and
        // the close together.
        waitForHostClose(session);

        session.poll();
        // The host is gone, yet the session counts as connected while requests 1 and 2 wait for
        // their answers.
        ASSERT_TRUE(session.connected());
        // Outbox results are available right after the poll, without waiting for the two requests
        // sent before them.
        EXPECT_EQ(session.takeOutboxResults(), std::vector<std::string>{R"({"saved":1})"});
        ASSERT_EQ(session.frontRequestId(), 1);
        const std::optional<std::vector<InstanceTransform>> moved = session.takeTransforms();
        ASSERT_TRUE(moved && moved->size() == 1);
        EXPECT_EQ(moved->front().instance, 7u);
        session.answerRenderedFrame(1);
        session.poll();
        ASSERT_TRUE(session.connected());  // the frame answer still waits to be applied
        ASSERT_EQ(session.frontRequestId(), 2);
        // Id 5 and frame 12 come from the animation line; the whole number 12 is read as 12.0.
        EXPECT_EQ(session.frontFrameState(), (LiveLinkRequest::FrameStateHead{5, 12.0}));
        EXPECT_TRUE(session.takeAnimationText());
        session.answerRenderedFrame(2);
        // The last answer alone does not let the host go; the next poll does.
        EXPECT_TRUE(session.connected());

        // Then the host is let go as any closed host; the partial line was no message.
        session.poll();
        EXPECT_FALSE(session.connected());
        EXPECT_EQ(session.lastHostName(), std::optional<std::string>("blender"));
        EXPECT_EQ(session.frontRequestId(), -1);
    }
}

TEST(LiveLinkSessionSockets, AHostOfAnotherUserIsClosedBeforeAByteIsRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a host as another user";
    test_support::LogCapture log;
    LiveLinkSession session = listenLiveLink(true, "scene-1", 0);
    // The child waits in recv until it is refused and runProcess waits for the child, so polling
    // has to happen on another thread.
    std::thread studio([&] { pollUntil(session, [&] { return log.count("LIVE LINK REFUSED") > 0; }); });
    // Closing a socket with unread bytes can reach the host as a reset instead of an end of
    // stream, so the script prints the same empty result for both.
    const std::string script =
        "import socket, sys\n"
        "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)\n"
        "s.sendall(b'{\"protocol\":\"K4LiveLink\",\"op\":\"hello\",\"version\":3}\\n')\n"
        "try:\n"
        "    print(repr(s.recv(100)))\n"
        "except ConnectionResetError:\n"
        "    print(repr(b''))\n";
    const test_support::ProcessResult other = test_support::runProcess(
        "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", script,
                             std::to_string(session.port())});
    studio.join();
    EXPECT_EQ(other.out, "b''\n") << other.err;
    EXPECT_EQ(log.last("LIVE LINK REFUSED"), "LIVE LINK REFUSED peer_uid=65534 reason=another-user");
    // The child did send a hello, but it was never taken up.
    EXPECT_FALSE(session.handshakeDone());
}

TEST(LiveLinkSessionSockets, FlushSendsTheAnswersClosesAndTheClosedPortIsTakenAgain) {
    std::uint16_t port = 0;
    {
        LiveLinkSession session = listenLiveLink(true, "scene-1", 0);
        port = session.port();
        TestHost host(port);
        host.send(kHello);
        pollUntil(session, [&] { return session.handshakeDone(); });
        session.flushOutput();  // the studio closes first: its end waits in TIME_WAIT
        // Flushing also ends the session's state: the scene key is gone, not just the connection.
        EXPECT_EQ(session.sceneKey(), "");
        // The hello answer comes before the closing mark, so the mark is searched for within what
        // was read.
        EXPECT_NE(host.read(2).find("<closed>"), std::string::npos);
    }
    // On Linux a plain bind to a port with an end in TIME_WAIT fails unless SO_REUSEADDR is set,
    // so naming the port again right away has to work despite that.
    const LiveLinkSession again = listenLiveLink(true, "scene-1", port);
    EXPECT_EQ(again.port(), port);
}

TEST(LiveLinkListener, PortChoiceFallbackAndExplicitPorts) {
    // Text that is not a whole number from 1 to 65535 gives 38747, as an unset value does. Leading
    // zeros are fine up to 15 characters in all: the 15-character text gives 40001, the same
    // number with one more zero falls back.
    for (const auto& [text, port] : std::vector<std::pair<std::optional<std::string>, int>>{
             {std::nullopt, 38747}, {"0", 38747}, {"70000", 38747}, {"12a", 38747}, {"", 38747}, {" 4000", 38747},
             {"40000", 40000}, {"000000000040001", 40001}, {"0000000000040001", 38747}, {"65535", 65535}}) {
        EXPECT_EQ(liveLinkPortFromText(text ? std::optional<std::string_view>(*text) : std::nullopt), port) << text.value_or("unset");
    }
    const LiveLinkSession holder = listenLiveLink(true, "", 0);
    test_support::LogCapture log;
    // With both flags false a taken port is no failure: the session listens on a free port and
    // logs the reason.
    const LiveLinkSession fallback = openLiveLinkListener(false, false, holder.port());
    EXPECT_TRUE(fallback.listening());
    EXPECT_NE(fallback.port(), holder.port());
    EXPECT_EQ(log.last("LIVE LINK port"), "LIVE LINK port " + std::to_string(holder.port()) +
                                              " unavailable (Cannot listen on loopback Live Link port; another Halcyte "
                                              "window?): this window listens on a free port");
    // With the second flag true the port was asked for by name, so a taken one throws instead of
    // moving elsewhere.
    EXPECT_THROW(openLiveLinkListener(false, true, holder.port()), std::runtime_error);
    // The first flag switches listening off, so the taken port does not matter and polling finds
    // nothing.
    LiveLinkSession offline = openLiveLinkListener(true, false, holder.port());
    EXPECT_FALSE(offline.listening());
    EXPECT_EQ(offline.poll(), -1);
}

}  // namespace
