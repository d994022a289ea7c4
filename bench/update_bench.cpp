// update_bench: the installer download and its verification against the usual tools.
//
//   UPDATE DOWNLOAD bytes=268435456 ours_ms=… curl_ms=… ratio=…
//     ours_ms: downloadUpdate of a 256 MiB installer from the local HTTPS update stand-in
//     (tests/peers/update_server.py), size and digest check and rename included; curl_ms: the
//     curl command fetching the same file from the same stand-in to a file. Best of five
//     each, taken in turns. Target: ratio <= 1.3.
//   UPDATE VERIFY bytes=268435456 ours_ms=… sha256sum_ms=… ratio=…
//     ours_ms: verifyDownload (size and SHA-256) of that file, already in the page cache;
//     sha256sum_ms: the sha256sum command on it. Best of three each. Target: ratio <= 1.2.
//   UPDATE POPUP: see update_popup_bench.cpp.

#include "bench_timing.h"
#include "platform/os/child_process.h"
#include "platform/os/crypto.h"
#include "quiet_stdout.h"
#include "services/update/update_address.h"
#include "services/update/update_download.h"
#include "services/update/update_verify.h"
#include "update_popup_bench.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Times the updater's download and verification of a generated installer against curl and
// sha256sum, after printing the popup's line. Everything needed is made in a scratch folder:
// certificates for the update host, the installer with its digest, and a local server that
// announces its port on its first output line. Both downloaders are then routed to that port while
// the URL keeps the update host's name. A timed step that reports failure ends the process, and
// the fastest round of each side goes into the ratios.
constexpr std::uint64_t kBytes = 268435456;

// The program found on PATH, or the name as given.
std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    // Walks the colon-separated folders and skips empty entries. A missing colon makes find return
    // npos, which min turns into the string's length. With "/usr/bin:/bin" the pieces are 0 to 8
    // and 9 to 13; start then becomes 14, past the length of 13, and the loop ends.
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return name;
}

os_process::ChildProcess start(std::vector<std::string> argv) {
    argv[0] = onPath(argv[0]);
    return os_process::spawnWithPipe(argv);
}

// Runs a command to its end; false unless it exits with 0.
bool run(const std::vector<std::string>& argv) {
    // The pipe is read until it closes and the text thrown away, because a child that fills an
    // unread pipe would block and never exit. A missing exit code counts as failure, just like a
    // nonzero one.
    os_process::ChildProcess child = start(argv);
    if (child.pid < 0) return false;
    std::string output;
    while (os_process::readWaiting(child.outputFd, output)) output.clear();
    ::close(child.outputFd);
    const std::optional<int> code = os_process::waitExit(child.pid, -1);
    return code && *code == 0;
}

// Returns the wall time of one step in milliseconds. For the command-line tools this includes
// starting the process and waiting for its exit.
double timed(const std::function<bool()>& step) {
    const auto start = bench_timing::Clock::now();
    if (!step()) {
        std::fprintf(stderr, "update_bench: a step failed\n");
        std::exit(1);
    }
    return bench_timing::ms(start, bench_timing::Clock::now());
}

std::string writeInstaller(const fs::path& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    os_crypto::Sha256 hash;
    std::vector<std::uint32_t> block(262144);
    // The fixed seed gives the same bytes on every run, and the unsigned arithmetic wraps at 32
    // bits: the first word is 87628868. Each block is 262,144 words or 1 MiB, so 1,024 passes give
    // exactly kBytes; a block size that does not divide kBytes would overshoot the size put in the
    // manifest. Hashing in the same pass saves reading the file again.
    std::uint32_t state = 12345u;
    for (std::uint64_t done = 0; done < kBytes; done += block.size() * 4) {
        for (auto& word : block) word = state = state * 1664525u + 1013904223u;
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 4));
        hash.update(block.data(), block.size() * 4);
    }
    return hash.finishHex();
}

}  // namespace

int main() {
    printUpdatePopupBench();
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/update_bench_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return 1;
    const fs::path home = made;
    const auto f = [&](const char* name) { return (home / name).string(); };

    // A CA and a certificate for the update host, served by the stand-in.
    const std::string base = halcyte_update::allowedUpdateHosts().front();
    const std::string host = base.substr(base.find("://") + 3);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // openssl reads it. The host goes into subjectAltName because that is where TLS clients look
    // for the name.
    std::ofstream(f("server.ext")) << "subjectAltName=DNS:" << host << "\nbasicConstraints=CA:FALSE\n";
    // Shared by the CA and the server request; -nodes leaves the keys unencrypted, so openssl does
    // not stop to ask for a passphrase.
    const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca{"openssl", "req", "-x509"};
    ca.insert(ca.end(), ec.begin(), ec.end());
    ca.insert(ca.end(), {"-keyout", f("ca.key"), "-out", f("ca.pem"), "-days", "2", "-subj", "/CN=Bench CA"});
    std::vector<std::string> csr{"openssl", "req"};
    csr.insert(csr.end(), ec.begin(), ec.end());
    csr.insert(csr.end(), {"-keyout", f("server.key"), "-out", f("server.csr"), "-subj", "/CN=" + host});
    // The order matters: signing reads the CA's key and certificate and the server's request,
    // which the first two commands write.
    if (!run(ca) || !run(csr) ||
        !run({"openssl", "x509", "-req", "-in", f("server.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"),
              "-CAcreateserial", "-out", f("server.pem"), "-days", "2", "-extfile", f("server.ext")})) {
        std::fprintf(stderr, "update_bench: openssl could not make the certificates\n");
        return 1;
    }
    // The path below root has to match the path part of file.url, since root is the folder handed
    // to the server.
    const fs::path served = home / "root/halcyte/files/setup.run";
    fs::create_directories(served.parent_path());
    halcyte_update::ManifestFile file;
    file.name = "setup.run";
    file.url = base + "/halcyte/files/setup.run";
    file.size = kBytes;
    file.sha256 = writeInstaller(served);
    std::ofstream(f("script.json")) << "[]";

    os_process::ChildProcess server = start(
        {"python3", HALCYTE_SOURCE_DIR "/tests/peers/update_server.py", f("server.pem"), f("server.key"),
         (home / "root").string(), f("script.json"), f("requests.jsonl")});
    std::string output;
    // Waits for a whole line, as the port could arrive in pieces. If the server ends early the
    // loop stops too, and the prefix test below catches it.
    while (output.find('\n') == std::string::npos && os_process::readWaiting(server.outputFd, output)) {
    }
    const std::string prefix = "UPDATE SERVER port=";
    if (output.rfind(prefix, 0) != 0) {
        std::fprintf(stderr, "update_bench: the update stand-in did not start\n");
        os_process::killGroup(server.pid);
        return 1;
    }
    // stoi stops at the first character that is not a digit, so the rest of the output after the
    // port is dropped.
    const std::string port = std::to_string(std::stoi(output.substr(prefix.size())));
    // This is curl's connect-to form, host:port:newhost:newport. A connection meant for port 443
    // of the update host goes to the loopback port, while the certificate is still checked against
    // the host's name.
    const std::string route = host + ":443:127.0.0.1:" + port;
    ::setenv("HALCYTE_NET_CONNECT_TO", route.c_str(), 1);
    ::setenv("HALCYTE_NET_EXTRA_CA", f("ca.pem").c_str(), 1);

    halcyte_update::InstallInfo info;
    info.downloadFolder = (home / "downloads").string();
    halcyte_update::UpdateSettings settings;
    settings.proxy = "none";
    std::atomic<bool> cancel{false};
    double ours = 1e30, curl = 1e30, hashOurs = 1e30, hashTool = 1e30;
    for (int round = 0; round < 5; ++round) {
        std::error_code error;
        // Each round starts with no downloaded file left over from the one before; the removal
        // stays outside the timed step.
        fs::remove_all(info.downloadFolder, error);
        ours = std::min(ours, timed([&] {
                            QuietStdout quiet;
                            return !halcyte_update::downloadUpdate(info, settings, file, {}, cancel).empty();
                        }));
        curl = std::min(curl, timed([&] {
                            return run({"curl", "-sS", "--fail", "--noproxy", "*", "--cacert", f("ca.pem"),
                                        "--connect-to", route, "-o", f("curl.out"), file.url});
                        }));
        fs::remove(f("curl.out"), error);
    }
    for (int round = 0; round < 3; ++round) {
        hashOurs = std::min(hashOurs, timed([&] {
                                halcyte_update::verifyDownload(served, file);
                                return true;
                            }));
        hashTool = std::min(hashTool, timed([&] { return run({"sha256sum", served.string()}); }));
    }
    // The server is stopped and reaped before its pipe is closed and the folder it serves from is
    // removed.
    os_process::killGroup(server.pid);
    os_process::waitExit(server.pid, -1);
    ::close(server.outputFd);

    std::printf("UPDATE DOWNLOAD bytes=%llu ours_ms=%.0f curl_ms=%.0f ratio=%s\n", static_cast<unsigned long long>(kBytes),
                ours, curl, bench_timing::three(ours / curl).c_str());
    std::printf("UPDATE VERIFY bytes=%llu ours_ms=%.0f sha256sum_ms=%.0f ratio=%s\n",
                static_cast<unsigned long long>(kBytes), hashOurs, hashTool, bench_timing::three(hashOurs / hashTool).c_str());
    std::error_code error;
    fs::remove_all(home, error);
    return 0;
}
