/*
 * Turns manifest texts into signatures by running a Python script with a private key from the
 * build's trust folder, then packs text and signature into one JSON envelope. A test first runs
 * REQUIRE_SIGNER, which skips it when the key or Python is absent, then calls sign and passes a
 * result to envelope.
 */
#pragma once
// Signs update manifests with the build folder's throwaway keys (tests/peers/sign_manifest.py)
// and wraps them in the signed envelope.

#include "support/peer_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace update_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Signs texts with the build folder's test keys; skips when the build trusts other keys.
class Signer {
public:
    Signer() {
        trust_ = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "trust";
        python_ = peers::signingPython();
    }
    // The caller passes an empty why: a text left in it would make the answer false even with key
    // and Python present.
    bool usable(std::string& why) const {
        if (!fs::exists(trust_ / "T1.pem")) why = "the build trusts keys without private halves here";
        else if (python_.empty()) why = "python3 has no cryptography module";
        return why.empty();
    }
    std::vector<std::string> sign(const std::vector<std::string>& texts, const std::string& key = "T1") const {
        const fs::path list = fs::path(test_support::freshFolder("update_sign")) / "messages.json";
        // The temporary stream closes at the end of this statement, so the list is complete on
        // disk before the script opens it.
        std::ofstream(list, std::ios::binary) << json(texts).dump();
        const auto run = test_support::runProcess(
            python_, {HALCYTE_SOURCE_DIR "/tests/peers/sign_manifest.py", (trust_ / (key + ".pem")).string(), list.string()});
        // This check does not stop the function; after a failed run, output that is not JSON makes
        // the parse below throw.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return json::parse(run.out).get<std::vector<std::string>>();
    }

private:
    fs::path trust_;
    std::string python_;
};

}  // namespace update_test

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, not in
// a helper.
#define REQUIRE_SIGNER(signer)                            \
    do {                                                  \
        std::string why;                                  \
        if (!(signer).usable(why)) GTEST_SKIP() << why;   \
    } while (0)

namespace update_test {

// The manifest goes in as a JSON string, not as nested JSON, so parsing the envelope gives back
// the exact signed text. Invalid UTF-8 is replaced instead of throwing, and such a text no longer
// matches its signature.
inline std::string envelope(const std::string& manifest, const std::string& signature, const std::string& keyId = "T1") {
    return json{{"format", "halcyte-signed-manifest/1"}, {"keyId", keyId}, {"signature", signature}, {"manifest", manifest}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace update_test
