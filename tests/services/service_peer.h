#pragma once
// The account service's stand-in (tests/peers/service_server.py) on a loopback port, with
// certificates the test makes with openssl: a CA the client is told to trust, a
// *.halcyte.example server certificate from it, and the same from a CA nobody trusts.

#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace service_test {

namespace fs = std::filesystem;

struct Authority {
    fs::path caPem, serverPem, serverKey;
};

// A CA and a server certificate for halcyte.example and its subdomains, in `folder`.
inline Authority makeAuthority(const fs::path& folder, const std::string& caName) {
    fs::create_directories(folder);
    const auto f = [&](const char* name) { return (folder / name).string(); };
    const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca{"req", "-x509"};
    ca.insert(ca.end(), ec.begin(), ec.end());
    ca.insert(ca.end(), {"-keyout", f("ca.key"), "-out", f("ca.pem"), "-days", "2", "-subj", "/CN=" + caName});
    peers::tool("openssl", ca);
    std::vector<std::string> csr{"req"};
    csr.insert(csr.end(), ec.begin(), ec.end());
    csr.insert(csr.end(), {"-keyout", f("server.key"), "-out", f("server.csr"), "-subj", "/CN=service.halcyte.example"});
    peers::tool("openssl", csr);
    std::ofstream(f("server.ext")) << "subjectAltName=DNS:*.halcyte.example,DNS:halcyte.example\n"
                                      "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    peers::tool("openssl", {"x509", "-req", "-in", f("server.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"),
                            "-CAcreateserial", "-out", f("server.pem"), "-days", "2", "-extfile", f("server.ext")});
    return {folder / "ca.pem", folder / "server.pem", folder / "server.key"};
}

// The trusted authority and the untrusted one, made once per test binary.
inline const Authority& trustedAuthority() {
    static const Authority a = makeAuthority(test_support::freshFolder("service_ca_trusted"), "Halcyte Test CA");
    return a;
}
inline const Authority& untrustedAuthority() {
    static const Authority a = makeAuthority(test_support::freshFolder("service_ca_other"), "Someone Else CA");
    return a;
}

enum class Mode { https, plainHttp, silentTcp };

// One running stand-in answering from `script` (a JSON array; the last entry repeats).
class ServicePeer {
public:
    ServicePeer(const std::string& name, const nlohmann::json& script, Mode mode = Mode::https,
                const Authority& authority = trustedAuthority()) {
        folder_ = test_support::freshFolder("service_peer_" + name);
        std::ofstream(folder_ / "script.json") << script.dump();
        std::vector<std::string> args{fs::path(HALCYTE_SOURCE_DIR "/tests/peers/service_server.py").string(),
                                      authority.serverPem.string(), authority.serverKey.string(),
                                      (folder_ / "script.json").string(), log().string()};
        if (mode == Mode::plainHttp) args.push_back("--plain");
        if (mode == Mode::silentTcp) args.push_back("--silent-tcp");
        process_ = std::make_unique<test_support::LiveProcess>(peers::resolve("python3"), args);
        const auto line = process_->waitForLine("SERVICE SERVER port=");
        if (!line) ADD_FAILURE() << "the service stand-in did not start";
        else port_ = std::stoi(line->substr(std::string("SERVICE SERVER port=").size()));
    }

    int port() const { return port_; }
    // curl's connect-to route of `host` (port 443, or 80 for plain http) to this stand-in.
    std::string route(const std::string& host, int fromPort = 443) const {
        return host + ":" + std::to_string(fromPort) + ":127.0.0.1:" + std::to_string(port_);
    }
    // The requests recorded so far, in arrival order.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }

private:
    fs::path log() const { return folder_ / "requests.jsonl"; }
    fs::path folder_;
    std::unique_ptr<test_support::LiveProcess> process_;
    int port_ = 0;
};

}  // namespace service_test
