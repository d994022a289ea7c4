// Playback's proxy hand-off against a helper in a small install tree (the install's Python
// and a proxy_frames.py that logs what it is asked): the helper starts on the first time,
// one request is in flight, the newest time waits behind it and the times between are
// skipped; a helper without verified proxies is started once and never asked.
#include "studio/session/proxy_playback.h"

#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Greets with `verified` proxies and answers each request once told to by a file, so the
// test holds the first answer back while newer times arrive.
const char* kHelper = R"PY(import json, os, sys, time
folder = sys.argv[-1]
verified = open(os.path.join(folder, 'verified.txt')).read().strip() == '1'
log = open(os.path.join(folder, 'helper-log.txt'), 'a')
print(json.dumps({'proxies': [{'verified': verified, 'geometry': 'cube'}]}), flush=True)
for line in sys.stdin:
    request = json.loads(line)
    if 'quit' in request:
        break
    log.write('%g\n' % request['time'])
    log.flush()
    while not os.path.exists(os.path.join(folder, 'go')):
        time.sleep(0.01)
    print(json.dumps({'id': request['id'], 'ms': 1, 'errors': [], 'proxies': []}), flush=True)
)PY";

fs::path install(const fs::path& base) {
    fs::create_directories(base / "bin");
    fs::create_directories(base / "runtime" / "python");
    fs::create_directories(base / "app" / "kel4096");
    fs::create_symlink(peers::resolve("python3"), base / "runtime" / "python" / "python3");
    std::ofstream(base / "app" / "kel4096" / "proxy_frames.py") << kHelper;
    return base / "bin" / "halcyte";
}

fs::path sceneFolder(const fs::path& base, bool verified) {
    const fs::path folder = base / "scene";
    fs::create_directories(folder);
    std::ofstream(folder / "scene.pgr") << "x";
    std::ofstream(folder / "verified.txt") << (verified ? "1" : "0");
    return folder;
}

std::vector<std::string> asked(const fs::path& folder) {
    std::vector<std::string> lines;
    std::ifstream in(folder / "helper-log.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(ProxyPlayback, OneRequestInFlightAndTheNewestTimeBehindIt) {
    const fs::path base = test_support::freshFolder("proxy-playback");
    const fs::path folder = sceneFolder(base, true);
    studio::ProxyPlayback playback(install(base));
    std::vector<double> applied;
    auto apply = [&](const nlohmann::json&, double time) { applied.push_back(time); };

    playback.handOn(folder, 1.0);
    ASSERT_TRUE(playback.helper().running());
    playback.poll(apply);
    for (double t : {2.0, 3.0}) {
        playback.handOn(folder, t);
        playback.poll(apply);
    }
    EXPECT_TRUE(applied.empty());
    std::ofstream(folder / "go") << "";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (applied.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        playback.poll(apply);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(applied, (std::vector<double>{1.0, 3.0}));
    EXPECT_EQ(asked(folder), (std::vector<std::string>{"1", "3"}));
}

TEST(ProxyPlayback, AHelperWithoutVerifiedProxiesIsStartedOnceAndNeverAsked) {
    const fs::path base = test_support::freshFolder("proxy-playback-none");
    const fs::path folder = sceneFolder(base, false);
    studio::ProxyPlayback playback(install(base));
    int applied = 0;
    for (double t : {1.0, 2.0}) {
        playback.handOn(folder, t);
        playback.poll([&](const nlohmann::json&, double) { ++applied; });
    }
    EXPECT_FALSE(playback.helper().running());
    EXPECT_TRUE(playback.helper().attempted());
    EXPECT_EQ(applied, 0);
    EXPECT_TRUE(asked(folder).empty());
}
