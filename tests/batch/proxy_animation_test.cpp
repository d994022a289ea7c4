// The proxy animation helper as a real child: a fake proxy_frames.py in a test install tree
// greets late, never, with nothing verified, dies, floods, or answers an earlier request
// first; the request and quit lines it reads and the arguments it was started with.
#include "support/peer_tools.h"
#include "support/forked_child.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <fstream>
#include <sstream>

#include "batch/proxy_animation_process.h"

namespace fs = std::filesystem;

namespace {

// The `mode` file in the scene folder picks the behaviour. The first log line records the bytecode
// flag and the arguments, later ones the input as received. Apart from the flood, nothing sent to
// standard output is flushed, so the exchange relies on Python being started without block
// buffering. The warning and the indented JSON ahead of the greeting must be skipped by the
// reader. Every request gets two answers, the first with an id one too low.
const char* kFakeHelper = R"PY(import json, os, sys, time
folder = sys.argv[-1]
mode = open(os.path.join(folder, 'mode')).read().strip()
log = open(os.path.join(folder, 'log.txt'), 'a')
log.write(json.dumps([sys.flags.dont_write_bytecode] + sys.argv) + '\n')
log.flush()
open(os.path.join(folder, 'pid'), 'w').write(str(os.getpid()))
if mode == 'silent':
    print('Traceback oops')
    time.sleep(30)
if mode == 'flood':
    sys.stdout.write('x' * (17 << 20))
    sys.stdout.flush()
    time.sleep(30)
if mode == 'empty':
    print('{}')
else:
    print('warning: before the greeting')
    print(' {"indented": true}')
    print(json.dumps({'proxies': [{'verified': True, 'geometry': 'a'}, {'verified': True, 'geometry': 'b'},
                                  {'geometry': 'tree'}]}))
for line in sys.stdin:
    log.write(line)
    log.flush()
    request = json.loads(line)
    if 'quit' in request:
        break
    if mode == 'dies':
        sys.exit(3)
    print(json.dumps({'id': request['id'] - 1, 'ms': 1, 'proxies': [], 'errors': []}))
    print(json.dumps({'id': request['id'], 'ms': 2.5, 'proxies': [], 'errors': []}))
if mode == 'stubborn':
    time.sleep(30)  # not even the end of its input stops it
)PY";

// `program` is only a path: no file is made there, since the helper class just derives the places
// of Python and the script from it.
struct InstallTree {
    fs::path base, program;
    InstallTree() : base(test_support::freshFolder("proxy-install")) {
        program = base / "bin" / "halcyte";
        fs::create_directories(base / "runtime" / "python");
        fs::create_directories(base / "app" / "kel4096");
        fs::create_symlink(peers::resolve("python3"), base / "runtime" / "python" / "python3");
        std::ofstream(base / "app" / "kel4096" / "proxy_frames.py") << kFakeHelper;
    }
    // The content of scene.pgr does not matter here, but a folder without it is refused as having
    // no prepared scene. The script opens its log for appending, so a second start on the same
    // folder adds to it.
    fs::path scene(const std::string& name, const std::string& mode) const {
        const fs::path folder = base / "scenes" / name;
        fs::create_directories(folder);
        std::ofstream(folder / "scene.pgr") << "x";
        std::ofstream(folder / "mode") << mode;
        return folder;
    }
};

// A missing log gives an empty string.
std::string logOf(const fs::path& folder) {
    std::ifstream in(folder / "log.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(ProxyAnimationProcess, GreetingRequestsLateAnswersAndQuit) {
    InstallTree tree;
    // A folder name with quotes and a dollar sign reaches the helper as one argument.
    const fs::path folder = tree.scene("it's \"odd\" $HOME", "answers");
    batch::ProxyAnimationProcess helper(tree.program, std::chrono::milliseconds(2000));
    std::string status;
    ASSERT_TRUE(helper.start(folder, 10000, &status)) << status;
    // Three proxies are greeted and two have `verified` set; the third lacks the key, counts as
    // unverified and gets a note under its geometry name.
    EXPECT_EQ(status, "animated proxies=3 verified=2");
    EXPECT_EQ(helper.staticNotes(), std::vector<std::string>{"tree: not verified"});
    const auto answer = helper.evaluateAt(1.5, 10000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["id"], 1);  // the answer to id 0 that came first was dropped
    EXPECT_EQ((*answer)["ms"], 2.5);
    helper.quit();
    EXPECT_FALSE(helper.running());
    // The leading 1 is Python's flag for not writing bytecode. The log is read after quit() and
    // before the next start, which would append another argument line. `$HOME` coming through
    // unexpanded shows that no shell has reinterpreted the folder name.
    EXPECT_EQ(logOf(folder), "[1, \"" + (tree.base / "app/kel4096/proxy_frames.py").string() +
                                 "\", \"serve\", \"--session\", \"" + tree.base.string() +
                                 "/scenes/it's \\\"odd\\\" $HOME\"]\n{\"time\": 1.5, \"id\": 1}\n{\"quit\": true}\n");
    // Request ids keep growing across starts.
    ASSERT_TRUE(helper.start(folder, 10000, &status));
    // The first start used id 1, so this one gets 2 although the child is new.
    EXPECT_EQ(helper.requestFrame(2), 2u);
}

TEST(ProxyAnimationProcess, EveryStatusOfAStart) {
    InstallTree tree;
    batch::ProxyAnimationProcess helper(tree.program, std::chrono::milliseconds(100));
    std::string status;
    // The greeting `{}` is valid JSON but holds no proxies. With nothing verified the start fails
    // and the child is not left running.
    EXPECT_FALSE(helper.start(tree.scene("empty", "empty"), 10000, &status));
    EXPECT_EQ(status, "animated proxies=0 verified=0");
    EXPECT_FALSE(helper.running());

    // Long enough for the helper to start and print even on a busy machine.
    EXPECT_FALSE(helper.start(tree.scene("silent", "silent"), 3000, &status));
    // Whatever the child printed instead of a greeting is appended to the status, line feed
    // included.
    EXPECT_EQ(status, "no answer from proxy_frames.py Traceback oops\n");
    EXPECT_FALSE(helper.running());

    // Bytes without a line feed are held up to a cap, then the helper counts as broken.
    EXPECT_FALSE(helper.start(tree.scene("flood", "flood"), 20000, &status));
    // The fixed text with its trailing space is 31 characters long; the part after it comes from
    // the flood and is not pinned down.
    EXPECT_EQ(status.substr(0, 31), "no answer from proxy_frames.py ");
    EXPECT_FALSE(helper.running());

    const fs::path bare = tree.base / "scenes" / "bare";
    fs::create_directories(bare);
    EXPECT_FALSE(helper.start(bare, 1000, &status));
    EXPECT_EQ(status, "no prepared scene");

    ::setenv("HALCYTE_PROXY_ANIM", "0", 1);
    // The helper object already exists when the variable is set, so this also shows that the
    // switch is read at each start. It is unset afterwards because it belongs to the whole test
    // process.
    EXPECT_FALSE(helper.start(tree.scene("off", "answers"), 1000, &status));
    EXPECT_EQ(status, "switched off (HALCYTE_PROXY_ANIM=0)");
    ::unsetenv("HALCYTE_PROXY_ANIM");

    // The scene is valid here, so only the lookup beside the program can fail. A failed start
    // still counts as attempted.
    batch::ProxyAnimationProcess elsewhere(tree.base / "nowhere" / "bin" / "halcyte");
    EXPECT_FALSE(elsewhere.start(tree.scene("lost", "answers"), 1000, &status));
    EXPECT_EQ(status, "Python or proxy_frames.py not found");
    EXPECT_TRUE(elsewhere.attempted());
}

TEST(ProxyAnimationProcess, AHelperThatDiesOrIgnoresQuit) {
    InstallTree tree;
    batch::ProxyAnimationProcess helper(tree.program, std::chrono::milliseconds(100));
    std::string status;
    ASSERT_TRUE(helper.start(tree.scene("dies", "dies"), 10000, &status)) << status;
    // The child reads the request and exits with code 3 before answering. The caller gets no
    // value, and later requests return 0, which is never a real id because ids begin at 1.
    EXPECT_FALSE(helper.evaluateAt(1, 10000).has_value());
    EXPECT_FALSE(helper.running());
    EXPECT_EQ(helper.requestFrame(1), 0u);

    // One that ignores the quit line is killed after the grace period.
    ASSERT_TRUE(helper.start(tree.scene("stubborn", "stubborn"), 10000, &status)) << status;
    const auto start = std::chrono::steady_clock::now();
    helper.quit();
    // Five seconds lies between the 100 ms grace period and the script's 30 second sleep, so
    // passing means the child was killed and did not finish by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(helper.running());
}

TEST(ProxyAnimationProcess, TheHelperDiesWithItsParent) {
    InstallTree tree;
    const fs::path folder = tree.scene("orphan", "stubborn");
    // The helper is started from a forked child so that its parent can be killed without ending
    // the test. Stubborn mode matters: the parent's death also closes the helper's input, and any
    // other mode would simply leave its loop and exit. A failed start returns 2, which the signal
    // check below catches.
    const test_support::ForkedResult r = test_support::runForked([&] {
        batch::ProxyAnimationProcess helper(tree.program);
        if (!helper.start(folder, 10000, nullptr)) return 2;
        ::raise(SIGKILL);  // no quit, no destructor
        return 0;
    });
    EXPECT_EQ(r.signal, SIGKILL);
    std::ifstream in(folder / "pid");
    // The script writes its pid before the greeting, and start() succeeds only after the greeting,
    // so the number is already there.
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    bool gone = false;
    // Waits up to about five seconds, 500 rounds of 10 ms, well below the 30 second sleep. An
    // empty read means the process has gone. A zombie, as in `1234 (python3) Z 1`, counts as dead
    // too, because reaping it is up to whichever process inherited it.
    for (int i = 0; i < 500 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        gone = text.empty() || text.find(") Z ") != std::string::npos;
        if (!gone) ::poll(nullptr, 0, 10);
    }
    EXPECT_TRUE(gone);
}
