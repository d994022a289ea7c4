/*
 * Each test but the mapping one forks a child that installs crash capture and then faults or
 * terminates, and the parent judges what is left: the ending signal, both output streams and the
 * crash file. Most go through crashInChild, which gathers these into a Crash, and lineStarting
 * then picks single lines out of the file text. In the child the order counts: the environment is
 * set first, then the switches are reset, the logs folder is looked up and the capture installed,
 * and the crash comes last. The mapping from signals to exception codes is checked by a direct
 * call.
 */
#include "app/process/switches.h"
#include "services/crash_capture.h"
#include "services/crash_file.h"
#include "services/report/report_files.h"
#include "storage/user_folders.h"
#include "support/forked_child.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

struct Crash {
    // Kept apart because the tests require the same crash line on both streams.
    std::string out, err;
    int signal = 0;
    std::string file;  // the crash file, empty when none was written
};

// Runs `body` in a forked child that installed crash capture with its logs under a
// fresh state folder, and collects what the crash left behind.
Crash crashInChild(const std::string& name, const std::function<void()>& body) {
    const std::string state = test_support::freshFolder("crash-" + name);
    auto r = test_support::runForked([&] {
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        // A recognisable value in the child's environment; tests search the crash file for
        // "SECRET" to show that it did not get in.
        setenv("HALCYTE_CONTROL_TOKEN", "tok-SECRET-5f1c", 1);
        switches::resetForTests();
        installCrashCapture(storage::logsFolder());
        problem_report::setCrashStep("testing a crash");
        body();
        // Reached when the body returns without crashing; the child then ends normally and the
        // caller's signal check fails.
        return 0;
    });
    Crash crash{r.out, r.err, r.signal, ""};
    // The file name carries the child's process id, so it can be built only after the fork has
    // reported it.
    std::ifstream file(state + "/halcyte/logs/viewer-crash-" + std::to_string(r.pid) + ".txt", std::ios::binary);
    std::stringstream content;
    // If the file could not be opened, nothing is inserted and the text stays empty, which is how
    // a missing crash file shows.
    content << file.rdbuf();
    crash.file = content.str();
    return crash;
}

// Splits at "\n" alone, so a line from the CRLF crash file keeps its "\r", and expected values
// must end in it. The first match wins; an empty result means no such line.
std::string lineStarting(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.rfind(prefix, 0) == 0) return l;
    return "";
}

// Stays 0, but being volatile it must be read at run time, so the compiler cannot fold the
// division or settle the recursion test in advance.
volatile int g_zero = 0;

// Each frame holds at least 4096 bytes, so an 8 MiB stack is used up within 2048 calls. Adding
// pad[0] after the call keeps it from becoming a tail call, which would reuse one frame.
__attribute__((noinline)) int recurse(int depth) {
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    if (g_zero == 0) return recurse(depth + 1) + pad[0];
    return pad[0];
}

// An address the compiler cannot see through, so the faults happen at run time.
__attribute__((noinline)) volatile int* badAddress(std::uintptr_t address) {
    return reinterpret_cast<volatile int*>(address + static_cast<std::uintptr_t>(g_zero));
}

TEST(CrashCapture, FaultsWriteTheCrashLineAndFile) {
    struct Case {
        const char* name;
        std::function<void()> body;
        int signal;
        const char* code;
        const char* access;  // the file's access line, empty when it has none
    };
    const Case cases[] = {
        {"write", [] { *badAddress(0x10) = 1; }, SIGSEGV, "0xc0000005",
         "access: write 0x0000000000000010"},
        {"read", [] { (void)*badAddress(0x18); }, SIGSEGV, "0xc0000005",
         "access: read 0x0000000000000018"},
        {"execute", [] { reinterpret_cast<void (*)()>(const_cast<int*>(badAddress(0x10)))(); }, SIGSEGV, "0xc0000005",
         "access: execute 0x0000000000000010"},
        {"divide", [] { volatile int x = 7 / g_zero; (void)x; }, SIGFPE, "0xc0000094", ""},
        {"overflow", [] { recurse(0); }, SIGSEGV, "0xc00000fd", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Crash crash = crashInChild(c.name, c.body);
        EXPECT_EQ(crash.signal, c.signal);

        // The whole output has to match, so a second line or any stray text fails the case.
        const std::regex crashLine(std::string("VIEWER CRASH unhandled exception code=") + c.code +
                                   R"( address=0x[0-9a-f]+ private_mb=\d+ module=\S+ thread=\d+ name=\S+ step="testing a crash"\n)");
        EXPECT_TRUE(std::regex_match(crash.out, crashLine)) << crash.out;
        EXPECT_EQ(crash.err, crash.out);

        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        // A failure leaves the test, and the remaining cases do not run.
        ASSERT_EQ(crash.file.rfind("HALCYTE CRASH v1\r\nwhat: unhandled exception\r\ncode: ", 0), 0u) << crash.file << crash.out << " signal " << crash.signal;
        EXPECT_EQ(lineStarting(crash.file, "code: "), std::string("code: ") + c.code + "\r");
        EXPECT_EQ(lineStarting(crash.file, "step: "), "step: testing a crash\r");
        EXPECT_EQ(lineStarting(crash.file, "access: "), *c.access ? std::string(c.access) + "\r" : "");
        EXPECT_NE(lineStarting(crash.file, "  #00 "), "");
        // The crashing thread is not repeated under "threads:", so with no other thread "end"
        // follows directly.
        EXPECT_NE(crash.file.find("\r\nthreads:\r\nend\r\n"), std::string::npos) << "a one-thread process";
        EXPECT_EQ(crash.file.find("SECRET"), std::string::npos);
    }
}

TEST(CrashCapture, TerminateWritesTheCrashLineAndAbortsAndOtherThreadsAreListed) {
    Crash crash = crashInChild("terminate", [] {
        // Nothing is written to this pipe and its write end stays open, so the worker blocks in
        // read and is still alive at the crash.
        int hold[2];
        if (pipe(hold) != 0) return;
        std::thread worker([fd = hold[0]] {
            pthread_setname_np(pthread_self(), "render-worker");
            char c;
            (void)read(fd, &c, 1);
        });
        worker.detach();
        // Wait until the worker has named itself, so the crash file can list it.
        for (int i = 0; i < 1000; ++i) {
            // Read afresh each round, since the count is a snapshot. It is tried up to 1000 times
            // with 1 ms pauses; two threads are the main one and the worker.
            std::ifstream status("/proc/self/status");
            std::string line;
            bool two = false;
            while (std::getline(status, line))
                if (line == "Threads:\t2") two = true;
            if (two) break;
            usleep(1000);
        }
        // The count reaches two as soon as the thread exists, perhaps before it has run a
        // statement; this pause gives it time to set its name.
        usleep(20000);
        std::terminate();
    });
    EXPECT_EQ(crash.signal, SIGABRT);
    // No fault lies behind a terminate, so code, address and module are expected as zeros.
    const std::regex crashLine(R"(VIEWER CRASH std::terminate code=0x00000000 address=0x0 private_mb=\d+ module=0x0000000000000000 thread=\d+ name=\S+ step="testing a crash"\n)");
    EXPECT_TRUE(std::regex_match(crash.out, crashLine)) << crash.out;
    EXPECT_EQ(crash.err, crash.out);

    EXPECT_EQ(lineStarting(crash.file, "what: "), "what: std::terminate\r");
    EXPECT_EQ(lineStarting(crash.file, "code: "), "code: 0x00000000\r");
    EXPECT_EQ(lineStarting(crash.file, "access: "), "");
    EXPECT_EQ(lineStarting(crash.file, "  #00 ").rfind("  #00 test_services+0x", 0), 0u) << crash.file;
    EXPECT_TRUE(std::regex_search(crash.file, std::regex("\r\nthreads:\r\nthread \\d+ name=render-worker start=\\S+\r\n    #00 \\S+\r\n")))
        << crash.file;
    EXPECT_EQ(crash.file.substr(crash.file.size() - 5), "end\r\n");
    EXPECT_EQ(crash.file.find("SECRET"), std::string::npos);
}

TEST(CrashCapture, WithoutALogsFolderOnlyTheLineIsWritten) {
    auto r = test_support::runForked([] {
        // Calls runForked directly because crashInChild would set a state folder. Without either
        // variable the crash line must still reach both streams.
        unsetenv("XDG_STATE_HOME");
        unsetenv("HOME");
        switches::resetForTests();
        installCrashCapture(storage::logsFolder());
        *badAddress(0x10) = 1;
        return 0;
    });
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_EQ(r.out.rfind("VIEWER CRASH unhandled exception code=0xc0000005 ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, r.out);
}

TEST(CrashCapture, SignalsMapToWindowsExceptionCodes) {
    struct Case {
        int signal, code;
        // With this set, a SIGSEGV is expected as 0xC00000FD instead of 0xC0000005.
        bool overflow;
        unsigned long expected;
    };
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, false, 0xC0000005ul}, {SIGSEGV, SEGV_ACCERR, true, 0xC00000FDul},
        {SIGFPE, FPE_INTDIV, false, 0xC0000094ul},   {SIGFPE, FPE_FLTDIV, false, 0xC000008Eul},
        {SIGFPE, FPE_FLTINV, false, 0xC0000090ul},   {SIGILL, ILL_ILLOPC, false, 0xC000001Dul},
        {SIGILL, ILL_PRVOPC, false, 0xC0000096ul},   {SIGBUS, BUS_ADRERR, false, 0xC0000006ul},
        {SIGBUS, BUS_ADRALN, false, 0x80000002ul},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crash_capture::exceptionCodeForSignal(c.signal, c.code, c.overflow), c.expected) << c.signal << "/" << c.code;
}

}  // namespace

// The crash file names the open session log, its path cut on a whole character to fit.
TEST(CrashCapture, CrashFileNamesTheSessionLog) {
    std::string path = "/home/ana/.local/state/halcyte/logs/";
    while (path.size() < 2000) path += "\xE2\x82\xAC";  // three bytes each
    // The part before the first three-byte character is 36 bytes, leaving 987 of 1023, which is
    // exactly 329 characters, so 1023 bytes are kept. One more byte in front would leave 986, room
    // for 328 characters, and keep 1021.
    const std::size_t kept = path.find("\xE2") + (1023 - path.find("\xE2")) / 3 * 3;
    Crash crash = crashInChild("session-log", [&] {
        problem_report::setSessionLogPath(path);
        std::terminate();
    });
    EXPECT_EQ(lineStarting(crash.file, "session_log: "), "session_log: " + path.substr(0, kept) + "\r") << crash.file;
}
