#pragma once
// The update hosts as a studio test meets them: installers and manifests signed with the build
// folder's test key, served over HTTPS on a loopback port that the studio is routed to, and a
// private 0.8.0 install of the studio that checks them.

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "service_peer.h"
#include "support/fake_install.h"
#include "support/fake_installer.h"
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace update_hosts {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string utcStamp(std::int64_t secondsFromNow) {
    const std::time_t t = std::time(nullptr) + secondsFromNow;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The signed envelope of `manifest` with the build folder's first test key; empty with the
// reason in `why` when this build cannot sign.
inline std::string signedEnvelope(const std::string& manifest, std::string& why) {
    const fs::path trust = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "trust";
    const std::string python = peers::signingPython();
    if (!fs::exists(trust / "T1.pem")) why = "the build trusts keys without private halves here";
    else if (python.empty()) why = "python3 has no cryptography module";
    if (!why.empty()) return {};
    const fs::path list = fs::path(test_support::freshFolder("update-hosts-sign")) / "messages.json";
    std::ofstream(list, std::ios::binary) << json::array({manifest}).dump();
    const test_support::ProcessResult run = test_support::runProcess(
        python, {HALCYTE_SOURCE_DIR "/tests/peers/sign_manifest.py", (trust / "T1.pem").string(), list.string()});
    const json signatures = json::parse(run.out, nullptr, false);
    if (run.exitCode != 0 || !signatures.is_array() || signatures.empty()) {
        why = "signing failed: " + run.err;
        return {};
    }
    return json{{"format", "halcyte-signed-manifest/1"}, {"keyId", "T1"}, {"signature", signatures[0]}, {"manifest", manifest}}.dump();
}

struct Release {
    std::string channel = "stable";
    std::string version = "0.9.0";
    bool mandatory = false;
    std::size_t padBytes = 0;  // a comment of this size at the installer's end, for a longer download
};

// Lays out `release` below `served`: the fake installer (recording into `record`) and the
// signed latest.json of its channel. False with the reason in `why` when it cannot be signed.
inline bool publish(const fs::path& served, const Release& release, const fs::path& record, std::string& why) {
    const fs::path channel = served / "halcyte" / release.channel / "studio";
    fs::create_directories(channel / "files");
    const std::string name = "halcyte-setup-" + release.version + ".run";
    const fs::path installer = channel / "files" / name;
    test_support::writeFakeInstaller(installer, {record, 0, release.version});
    if (release.padBytes) std::ofstream(installer, std::ios::binary | std::ios::app) << "#" << std::string(release.padBytes, 'x') << "\n";
    const test_support::ProcessResult digest = test_support::runProcess(peers::resolve("sha256sum"), {installer.string()});
    json payload = {{"schema", 1},
                    {"product", "studio"},
                    {"channel", release.channel},
                    {"version", release.version},
                    {"signedAt", utcStamp(-86400)},
                    {"expires", utcStamp(30 * 86400)},
                    {"releaseNotes", {{"en", "Faster denoising."}}},
                    {"files", json::array({{{"kind", "installer"},
                                            {"name", name},
                                            {"path", "files/" + name},
                                            {"size", fs::file_size(installer)},
                                            {"sha256", digest.out.substr(0, 64)}}})}};
    if (release.mandatory) payload["mandatory"] = true;
    const std::string envelope = signedEnvelope(payload.dump(), why);
    if (envelope.empty()) return false;
    std::ofstream(channel / "latest.json", std::ios::binary) << envelope;
    return true;
}

// The same stand-in sending every body in pieces of 64 KiB, one each 50 ms.
inline constexpr const char* kSlowFilesServer =
    "import http.server, sys, time\n"
    "sys.path.insert(0, sys.argv[1])\n"
    "import update_files_server\n"
    "def copy(self, source, target):\n"
    "    while True:\n"
    "        piece = source.read(65536)\n"
    "        if not piece:\n"
    "            break\n"
    "        target.write(piece)\n"
    "        target.flush()\n"
    "        time.sleep(0.05)\n"
    "http.server.SimpleHTTPRequestHandler.copyfile = copy\n"
    "sys.argv = sys.argv[1:]\n"
    "update_files_server.main()\n";

// The update hosts' stand-in serving `folder` (slowly when asked), and the studio's routes to it.
struct UpdateFiles {
    std::unique_ptr<test_support::LiveProcess> process;
    int port = 0;
    UpdateFiles(const fs::path& folder, const fs::path& log, bool slow = false) {
        const service_test::Authority& ca = service_test::trustedAuthority();
        std::vector<std::string> args{ca.serverPem.string(), ca.serverKey.string(), folder.string(), log.string()};
        if (slow) args.insert(args.begin(), {"-c", kSlowFilesServer, HALCYTE_SOURCE_DIR "/tests/peers"});
        else args.insert(args.begin(), HALCYTE_SOURCE_DIR "/tests/peers/update_files_server.py");
        process = std::make_unique<test_support::LiveProcess>(peers::resolve("python3"), args);
        if (const auto line = process->waitForLine("UPDATE FILES port=")) port = std::stoi(line->substr(18));
    }
    void route(std::map<std::string, std::string>& env) const {
        const std::string to = ":443:127.0.0.1:" + std::to_string(port);
        env["HALCYTE_NET_CONNECT_TO"] = "updates.halcyte.example" + to + ",updates-fallback.halcyte.example" + to;
        env["HALCYTE_NET_EXTRA_CA"] = service_test::trustedAuthority().caPem.string();
        env["HALCYTE_INSTALL_IGNORE_RUNNING_HOSTS"] = "1";
    }
};

// A private install of 0.8.0 with the helper that installs at exit beside the program.
inline test_support::FakeInstallTree install080(const std::string& name) {
    const test_support::FakeInstallTree install = test_support::makeFakeInstall(name, R"({"version":"0.8.0"})");
    test_support::linkOrCopy(fs::canonical(test_support::halcyteBinary()).parent_path() / "halcyte-update-helper",
                             install.root / "bin" / "halcyte-update-helper");
    return install;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where a window is on the screen.
template <typename Server>
std::optional<Geometry> windowGeometry(Server& x, const std::string& window) {
    std::string out;
    x.run("xdotool", {"getwindowgeometry", "--shell", window}, &out);
    std::smatch at;
    if (!std::regex_search(out, at, std::regex("X=(-?\\d+)\\nY=(-?\\d+)\\nWIDTH=(\\d+)\\nHEIGHT=(\\d+)"))) return std::nullopt;
    return Geometry{std::stoi(at[1].str()), std::stoi(at[2].str()), std::stoi(at[3].str()), std::stoi(at[4].str())};
}

// Waits until `text` is in the file.
inline bool waitForFileText(const fs::path& file, const std::string& text, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(100)))
        if (readAll(file).find(text) != std::string::npos) return true;
    return false;
}

}  // namespace update_hosts
