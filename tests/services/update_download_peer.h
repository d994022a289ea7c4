#pragma once
// The update server's file downloads as a stand-in (tests/peers/update_server.py) serving a
// folder over HTTPS, installer files with known digests, and detached signatures made with
// the openssl command under the build's code-signing root or under a root of the test's own.

#include "platform/os/crypto.h"
#include "service_peer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace update_test {

namespace fs = std::filesystem;

class UpdatePeer {
public:
    // Serves `root`; each request takes the next entry of `script` (the last repeats).
    UpdatePeer(const std::string& name, const fs::path& root, const nlohmann::json& script = nlohmann::json::array()) {
        folder_ = test_support::freshFolder("update_peer_" + name);
        std::ofstream(folder_ / "script.json") << script.dump();
        const service_test::Authority& authority = service_test::trustedAuthority();
        process_ = std::make_unique<test_support::LiveProcess>(
            peers::resolve("python3"),
            std::vector<std::string>{HALCYTE_SOURCE_DIR "/tests/peers/update_server.py", authority.serverPem.string(),
                                     authority.serverKey.string(), root.string(), (folder_ / "script.json").string(),
                                     log().string()});
        const auto line = process_->waitForLine("UPDATE SERVER port=");
        if (!line) ADD_FAILURE() << "the update stand-in did not start";
        else port_ = std::stoi(line->substr(std::string("UPDATE SERVER port=").size()));
    }
    std::string route(const std::string& host) const { return host + ":443:127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // The requests so far: path, "range" (null when none) and the status sent.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::vector<std::string> ranges() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r["range"].is_null() ? "none" : r["range"].get<std::string>());
        return out;
    }

private:
    fs::path log() const { return folder_ / "requests.jsonl"; }
    fs::path folder_;
    std::unique_ptr<test_support::LiveProcess> process_;
    int port_ = 0;
};

// A file of `size` bytes that differ with their offset, so a piece written at the wrong
// place changes the digest. Answers its SHA-256.
inline std::string writeInstaller(const fs::path& path, std::uint64_t size, std::uint32_t seed = 1) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    os_crypto::Sha256 hash;
    std::vector<std::uint32_t> block(16384);
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (std::uint64_t done = 0; done < size;) {
        for (auto& word : block) word = state = state * 1664525u + 1013904223u;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size() * 4, size - done));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        hash.update(block.data(), n);
        done += n;
    }
    return hash.finishHex();
}

// The first `size` bytes of `from` as `to`.
inline void copyPrefix(const fs::path& from, const fs::path& to, std::uint64_t size) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(1 << 20);
    while (size > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size));
        in.read(buffer.data(), static_cast<std::streamsize>(n));
        out.write(buffer.data(), in.gcount());
        if (in.gcount() == 0) break;
        size -= static_cast<std::uint64_t>(in.gcount());
    }
}

inline unsigned modeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

// The build folder's trust folder (code-signing root and its key, test publisher).
inline fs::path buildTrust() { return fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "trust"; }

struct SigningCert {
    fs::path cert, key;
};

// A root of the test's own, named `name`, in `folder`.
inline SigningCert makeRoot(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const SigningCert root{folder / "root.pem", folder / "root.key"};
    peers::tool("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-keyout", root.key.string(), "-out", root.cert.string(), "-days", "2", "-subj", "/CN=" + name,
                            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    return root;
}

// A certificate for `commonName` under `issuer`, for `usage` ("codeSigning" or another
// extended key usage).
inline SigningCert makeSigner(const fs::path& folder, const std::string& commonName, const SigningCert& issuer,
                              const std::string& usage = "codeSigning") {
    fs::create_directories(folder);
    const SigningCert out{folder / "signer.pem", folder / "signer.key"};
    peers::tool("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                            out.key.string(), "-out", (folder / "signer.csr").string(), "-subj", "/CN=" + commonName});
    std::ofstream(folder / "signer.ext") << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                            "extendedKeyUsage=" << usage << "\n";
    peers::tool("openssl", {"x509", "-req", "-in", (folder / "signer.csr").string(), "-CA", issuer.cert.string(), "-CAkey",
                            issuer.key.string(), "-CAcreateserial", "-CAserial", (folder / "issuer.srl").string(), "-days",
                            "2", "-extfile", (folder / "signer.ext").string(), "-out", out.cert.string()});
    return out;
}

inline SigningCert buildRoot() { return {buildTrust() / "codesign-root.pem", buildTrust() / "codesign-root.key"}; }

// A detached DER CMS signature of `file` by `signer`, written to `signature`.
inline void signFile(const fs::path& file, const SigningCert& signer, const fs::path& signature) {
    peers::tool("openssl", {"cms", "-sign", "-binary", "-in", file.string(), "-signer", signer.cert.string(), "-inkey",
                            signer.key.string(), "-outform", "DER", "-out", signature.string()});
}

}  // namespace update_test
