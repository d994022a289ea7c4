// The signed update manifest against a signer of its own (tests/peers/sign_manifest.py with
// the build's throwaway keys), and the address rules the updater shares.

#include "services/update/update_address.h"
#include "services/update/update_log.h"
#include "services/update/update_manifest.h"
#include "update_signer.h"
#include "support/peer_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <random>

namespace {

using nlohmann::json;
using namespace halcyte_update;
using update_test::Signer;
using update_test::envelope;
namespace fs = std::filesystem;

// Sends signed manifests through the updater's parser and compares the exact error text, with an
// empty text meaning acceptance. A test takes basePayload, changes it, has Signer sign the dumped
// text, wraps text and signature with envelope, and passes the result to outcome. Signing needs
// Python's cryptography module, so REQUIRE_SIGNER comes before any use of the signer. The address
// tests need no signature, and the last test starts this same program again to see how it fails
// without the module.
const std::string kDigest(64, 'a');

// The address the manifest is said to come from. File addresses are resolved against its folder,
// so the expected ones below begin with the same host and /stable/studio/.
std::string address() { return allowedUpdateHosts().at(0) + "/stable/studio/latest.json"; }

// A payload that passes as it stands, so a row's result comes from its one change. Returned by
// value, which gives each row its own copy. json::array forces a list around the single file
// entry, while the inner pairs become an object because each begins with a string.
json basePayload() {
    return {{"schema", 1},
            {"product", "studio"},
            {"channel", "stable"},
            {"version", "1.5.0"},
            {"files", json::array({{{"kind", "installer"}, {"name", "setup.run"}, {"path", "files/setup.run"},
                                    {"size", 1000}, {"sha256", kDigest}}})}};
}

// The error text, or "" when the manifest is accepted (then `out` holds it).
std::string outcome(const std::string& body, UpdateManifest* out = nullptr) {
    // Default settings follow the stable channel, which is why a payload for beta is refused
    // below.
    UpdateSettings settings;
    try {
        UpdateManifest manifest = parseSignedManifest(body, address(), settings);
        // Written on success only; after an error the caller's manifest keeps its earlier
        // contents.
        if (out) *out = manifest;
        return "";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

// Each row changes one thing in a valid payload and signs the result, so an error comes from the
// payload rules and not from the signature.
TEST(UpdateManifest, PayloadRulesAfterAValidSignature) {
    Signer signer;
    REQUIRE_SIGNER(signer);
    using Patch = std::function<void(json&)>;
    using Check = std::function<void(const UpdateManifest&)>;
    // Captures by value because the returned patch runs later, after the arguments of this call
    // are gone.
    auto set = [](const char* key, json value) { return Patch([=](json& p) { p[key] = value; }); };
    // Changes the first file entry, the only one in the base payload.
    auto file = [](const char* key, json value) { return Patch([=](json& p) { p["files"][0][key] = value; }); };
    const std::string pathMessage = "manifest file path is not a plain relative path: ";
    // Values out of range are either adjusted or refused, depending on the field. A rollout of 150
    // becomes 100, -5 becomes 0, 33.9 becomes 33 and the text "50" counts as 100. A file size must
    // lie between 1 and 8 * 1024^3 = 8589934592 bytes; one more is an error. The two accepted
    // signedAt rows with checks expect the same number, so the fraction of a second is dropped.
    const struct {
        std::string what;
        Patch patch;
        std::string error;
        Check check;
    } rows[] = {
        {"signedAt Z", set("signedAt", "2024-05-01T10:00:00Z"), "",
         [](const UpdateManifest& m) { EXPECT_EQ(m.signedAt, 133590312000000000LL); }},
        {"signedAt fraction z", set("signedAt", "2024-05-01T10:00:00.123z"), "",
         [](const UpdateManifest& m) { EXPECT_EQ(m.signedAt, 133590312000000000LL); }},
        {"leap day", set("signedAt", "2024-02-29T00:00:00Z"), "", nullptr},
        {"no zone", set("signedAt", "2024-05-01T10:00:00"), "manifest signedAt is not a valid UTC time", nullptr},
        {"dot alone", set("signedAt", "2024-05-01T10:00:00.Z"), "manifest signedAt is not a valid UTC time", nullptr},
        {"space for T", set("signedAt", "2024-05-01 10:00:00Z"), "manifest signedAt is not a valid UTC time", nullptr},
        {"before 2000", set("signedAt", "1999-05-01T10:00:00Z"), "manifest signedAt is not a valid UTC time", nullptr},
        {"30 February", set("signedAt", "2024-02-30T10:00:00Z"), "manifest signedAt is not a valid UTC time", nullptr},
        {"offset", set("signedAt", "2024-05-01T10:00:00+01:00"), "manifest signedAt is not a valid UTC time", nullptr},
        {"signedAt object", set("signedAt", json::object()), "manifest signedAt is not a valid UTC time", nullptr},
        {"expires", set("expires", "2023-02-29T10:00:00Z"), "manifest expires is not a valid UTC time", nullptr},
        {"schema 1.7", set("schema", 1.7), "", nullptr},
        {"schema text", set("schema", "1"), "unsupported manifest schema", nullptr},
        {"product", set("product", "viewer"), "manifest is for product 'viewer'", nullptr},
        {"channel", set("channel", "beta"), "manifest is for channel 'beta'", nullptr},
        {"version", set("version", "1.x"), "manifest version is not valid", nullptr},
        {"minimum", set("minimumSupportedVersion", "v"), "minimumSupportedVersion is not valid", nullptr},
        {"rollout 150", set("rolloutPercent", 150), "", [](const UpdateManifest& m) { EXPECT_EQ(m.rolloutPercent, 100); }},
        {"rollout -5", set("rolloutPercent", -5), "", [](const UpdateManifest& m) { EXPECT_EQ(m.rolloutPercent, 0); }},
        {"rollout 33.9", set("rolloutPercent", 33.9), "", [](const UpdateManifest& m) { EXPECT_EQ(m.rolloutPercent, 33); }},
        {"rollout text", set("rolloutPercent", "50"), "", [](const UpdateManifest& m) { EXPECT_EQ(m.rolloutPercent, 100); }},
        {"notes HTTPS", set("releaseNotes", {{"url", "HTTPS://notes.example/1.5"}, {"en", "New"}}), "",
         [](const UpdateManifest& m) {
             // The scheme is matched without regard to case but the address is kept as written. In
             // the next row a plain http address is blanked without rejecting the manifest.
             EXPECT_EQ(m.releaseNotesUrl, "HTTPS://notes.example/1.5");
             EXPECT_EQ(m.releaseNotesEn, "New");
         }},
        {"notes http", set("releaseNotes", {{"url", "http://notes.example/1.5"}}), "",
         [](const UpdateManifest& m) { EXPECT_EQ(m.releaseNotesUrl, ""); }},
        {"number in files", [](json& p) { p["files"].insert(p["files"].begin(), 5); }, "",
         [](const UpdateManifest& m) {
             // The number placed in front of the real entry must be skipped, not refused. ASSERT
             // stops here if the list is empty, before files[0] is touched.
             ASSERT_EQ(m.files.size(), 1u);
             EXPECT_EQ(m.files[0].url, allowedUpdateHosts().at(0) + "/stable/studio/files/setup.run");
             EXPECT_EQ(m.files[0].size, 1000u);
         }},
        {"8 GiB", file("size", 8589934592ULL), "", nullptr},
        {"8 GiB + 1", file("size", 8589934593ULL), "manifest file size is not valid", nullptr},
        {"size 0", file("size", 0), "manifest file size is not valid", nullptr},
        {"upper digest", file("sha256", std::string(64, 'F')), "",
         [](const UpdateManifest& m) { EXPECT_EQ(m.files[0].sha256, std::string(64, 'f')); }},
        {"short digest", file("sha256", std::string(63, 'a')), "manifest SHA-256 is not valid", nullptr},
        {"path ../x", file("path", "../x"), pathMessage + "../x", nullptr},
        {"path /x", file("path", "/x"), pathMessage + "/x", nullptr},
        {"path a\\b", file("path", "a\\b"), pathMessage + "a\\b", nullptr},
        {"path a?b", file("path", "a?b"), pathMessage + "a?b", nullptr},
        {"path C:x", file("path", "C:x"), pathMessage + "C:x", nullptr},
        {"path CR LF", file("path", "a.run\r\nX"), pathMessage + "a.run\r\nX", nullptr},
        {"path LF", file("path", "a.run\nb"), pathMessage + "a.run\nb", nullptr},
        {"path NUL", file("path", std::string("a.run\0.txt", 10)), pathMessage + "a.run", nullptr},  // what() ends at the NUL
        {"path a/b/c.run", file("path", "a/b/c.run"), "",
         [](const UpdateManifest& m) { EXPECT_EQ(m.files[0].url, allowedUpdateHosts().at(0) + "/stable/studio/a/b/c.run"); }},
        {"name with slash", file("name", "a/b"), "manifest file name is not a plain file name", nullptr},
        {"name with NUL", file("name", std::string("setup.run\0.txt", 14)), "manifest file name is not a plain file name", nullptr},
        {"name with LF", file("name", "setup\n.run"), "manifest file name is not a plain file name", nullptr},
        {"name ..", file("name", ".."), "manifest file name is not a plain file name", nullptr},
        {"name 121", file("name", std::string(121, 'n')), "manifest file name is not a plain file name", nullptr},
        {"Installer", file("kind", "Installer"), "manifest lists no installer", nullptr},
    };
    // Dumped once and kept, so the bytes that are signed are the same ones that later go into the
    // envelope.
    std::vector<std::string> texts;
    for (const auto& row : rows) {
        json payload = basePayload();
        row.patch(payload);
        texts.push_back(payload.dump());
    }
    // One call signs the whole batch, and signatures are matched to rows by position. The size
    // check below guards that indexing.
    const std::vector<std::string> signatures = signer.sign(texts);
    ASSERT_EQ(signatures.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        UpdateManifest manifest;
        EXPECT_EQ(outcome(envelope(texts[i], signatures[i]), &manifest), rows[i].error) << rows[i].what;
        // A row without a check is complete once the manifest is accepted.
        if (rows[i].error.empty() && rows[i].check) rows[i].check(manifest);
    }
}

// Covers what the signature is computed over, how its base64 is read, and which key it is tested
// against.
TEST(UpdateManifest, TheEnvelopeAndItsSignature) {
    Signer signer;
    REQUIRE_SIGNER(signer);
    const std::string plain = basePayload().dump();
    // A payload whose JSON string in the envelope carries escapes: \" and \u00e9.
    json notes = basePayload();
    notes["releaseNotes"] = {{"en", "Say \"hi\" caf\xC3\xA9"}};
    const std::string unescaped = notes.dump();
    std::string escapedInEnvelope = json(unescaped).dump();  // "…\"…\"…é…"
    const size_t accent = escapedInEnvelope.find("\xC3\xA9");
    escapedInEnvelope.replace(accent, 2, "\\u00e9");
    // Drops the outer quotes, leaving the payload exactly as it is spelled inside the envelope.
    // Signing this form must fail while signing the unescaped form passes: the signature covers
    // the decoded string, not its spelling.
    const std::string escapedText = escapedInEnvelope.substr(1, escapedInEnvelope.size() - 2);
    const auto signatures = signer.sign({plain, unescaped, escapedText});
    // The same payload under the second key. It is valid when labelled T2 and refused when
    // labelled T1, so the key id selects one key and the others are not tried.
    const auto second = signer.sign({plain}, "T2");
    // Joined by hand because building the envelope through the JSON library would write the accent
    // its own way and lose the escape under test.
    auto raw = [&](const std::string& keyId, const std::string& signature) {
        return "{\"format\":\"halcyte-signed-manifest/1\",\"keyId\":\"" + keyId + "\",\"signature\":\"" + signature +
               "\",\"manifest\":" + escapedInEnvelope + "}";
    };
    // A line break and an equals sign in the middle of the signature are ignored by the decoder,
    // whereas the tab in a later row is an error.
    std::string broken = signatures[0];
    broken.insert(10, "\r\n");
    broken.insert(30, "=");
    // Lengths one byte either side of 64. Here 84 characters of 6 bits make 504 bits, or 63 bytes;
    // below, 87 characters make 522 bits, which is 65 whole bytes and two bits over. Both decode,
    // so the refusal comes from the signature check and not from the base64 reader.
    const std::string b63 = "A" + std::string(83, 'B') + "=";  // 63 bytes
    const std::string b65 = std::string(87, 'C') + "=";        // 65 bytes
    const struct {
        std::string what;
        std::string body;
        std::string error;
    } rows[] = {
        {"plain", envelope(plain, signatures[0]), ""},
        {"second key", envelope(plain, second[0], "T2"), ""},
        {"other key's signature", envelope(plain, second[0], "T1"), "manifest signature is not valid"},
        {"escapes, signed unescaped", raw("T1", signatures[1]), ""},
        {"escapes, signed escaped", raw("T1", signatures[2]), "manifest signature is not valid"},
        {"byte-order mark", "\xEF\xBB\xBF" + envelope(plain, signatures[0]), ""},
        {"line breaks and =", envelope(plain, broken), ""},
        {"tab", envelope(plain, signatures[0].substr(0, 8) + "\t" + signatures[0].substr(8)), "invalid base64"},
        {"63 bytes", envelope(plain, b63), "manifest signature is not valid"},
        {"65 bytes", envelope(plain, b65), "manifest signature is not valid"},
        {"format", json{{"format", "x"}}.dump(), "unknown manifest format"},
        {"unsigned", envelope(plain, ""), "manifest is not signed"},
        {"array", "[]", "update manifest is not valid JSON"},
        {"lower-case key id", envelope(plain, signatures[0], "t1"), "manifest signed with an unknown key 't1'"},
    };
    for (const auto& row : rows) EXPECT_EQ(outcome(row.body), row.error) << row.what;
}

// The key id comes from the envelope and is not yet verified when it is logged. The exception
// keeps its real line feed, but the log must show it escaped, or the text after it would look like
// an entry of its own.
TEST(UpdateManifest, AnUnknownKeyLeavesOneEscapedLogLineNamingTheTrustedKeys) {
    Signer signer;
    REQUIRE_SIGNER(signer);
    const std::string plain = basePayload().dump();
    const std::string signature = signer.sign({plain})[0];
    const fs::path log = fs::path(test_support::freshFolder("update_manifest_log")) / "update.log";
    setUpdateLogPath(log);
    EXPECT_EQ(outcome(envelope(plain, signature, "T9")), "manifest signed with an unknown key 'T9'");
    EXPECT_EQ(outcome(envelope(plain, signature, "T9\n2026-01-01 00:00:00 forged")),
              "manifest signed with an unknown key 'T9\n2026-01-01 00:00:00 forged'");
    // Clears the process-wide path so that later tests do not add to this log.
    setUpdateLogPath({});
    std::ifstream in(log);
    std::vector<std::string> lines;
    // Cuts off the time stamp, 19 characters and a space, since it differs on every run. A line
    // shorter than that would make substr throw.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "manifest rejected: keyId 'T9' is not a trusted update key (T1, T2)",
                         "manifest rejected: keyId 'T9\\n2026-01-01 00:00:00 forged' is not a trusted update key (T1, T2)"}));
}

TEST(UpdateManifest, RandomByteChangesNeverVerifyAndNeverCrash) {
    Signer signer;
    REQUIRE_SIGNER(signer);
    const std::string text = basePayload().dump();
    const std::string signature = signer.sign({text})[0];
    const std::string body = envelope(text, signature);
    // The untouched envelope has to pass first; otherwise the refusals in the loop would prove
    // nothing.
    ASSERT_EQ(outcome(body), "");
    // A fixed seed makes each run use the same changes, so a failing round number can be repeated.
    std::mt19937 random(125);
    for (int i = 0; i < 10000; ++i) {
        // A change to the signed text never verifies.
        std::string changed = text;
        const size_t at = random() % changed.size();
        const char old = changed[at];
        // Draws again until the byte really differs. A random byte can equal the old one, and the
        // unchanged text would then verify and fail the test by mistake.
        do changed[at] = static_cast<char>(random());
        while (changed[at] == old);
        EXPECT_NE(outcome(envelope(changed, signature)), "") << i;
        // A change anywhere in the envelope is handled, whatever it gives.
        std::string mangled = body;
        // May hit a harmless spot or write the same byte, so the result is not compared. What
        // fails here is a crash, or an exception that outcome does not catch.
        mangled[random() % mangled.size()] = static_cast<char>(random());
        outcome(mangled);
    }
}

// The host must be followed directly by a path: a port, extra letters after the name, or no path
// at all is refused.
TEST(UpdateAddress, HostsPathsAndMasking) {
    const std::string base = allowedUpdateHosts().at(0);
    ASSERT_EQ(allowedUpdateHosts().size(), 2u);
    const struct {
        std::string address;
        bool allowed;
    } hosts[] = {{base + "/stable/x.run", true}, {base + ":8443/x.run", false}, {base + "x/x.run", false},
                 {base, false}, {"https://other.example/x.run", false}};
    for (const auto& row : hosts) EXPECT_EQ(isOnAllowedUpdateHost(row.address), row.allowed) << row.address;

    EXPECT_EQ(resolveManifestFileUrl(base + "/stable/studio/latest.json", "files/setup.exe"),
              base + "/stable/studio/files/setup.exe");
    // The query is removed before the last slash is looked for. Otherwise the slash in 1/2 would
    // count as the end of the folder and leave part of the query in the result.
    EXPECT_EQ(resolveManifestFileUrl(base + "/a/latest.json?x=1/2", "f.run"), base + "/a/f.run");

    EXPECT_TRUE(isLoopbackHttpUrl("HTTP://LOCALHOST:8080/x"));
    // The name must match as a whole, not just at its start.
    EXPECT_FALSE(isLoopbackHttpUrl("http://localhost.example/x"));

    // Hides complete addresses but keeps the punctuation after them: the comma here, and the
    // closing bracket and quote in the next check.
    EXPECT_EQ(maskUpdateUrls("Download from https://updates.example/a/b.run, then retry."),
              "Download from the update server, then retry.");
    EXPECT_EQ(maskUpdateUrls("(http://x/a) and 'https://y/b': done"), "(the update server) and 'the update server': done");
}

}  // namespace

namespace {

// Without Python's cryptography module the signing tests fail and say what to install; they
// never pass as skipped. The module is hidden from both interpreters by a package of the same
// name first on the module path.
TEST(UpdateManifest, SigningTestsFailWithoutTheSigningModule) {
    // A package folder whose import raises at once. PYTHONPATH is searched before the installed
    // packages, so Python finds this one first.
    const fs::path shadow = fs::path(test_support::freshFolder("update-no-cryptography")) / "cryptography";
    fs::create_directories(shadow);
    std::ofstream(shadow / "__init__.py") << "raise ImportError('hidden for this test')\n";
    test_support::ProcessOptions options;
    options.setEnv["PYTHONPATH"] = shadow.parent_path().string();
    // On Linux this link names the running test program, which is started again as a child. The
    // filter limits the child to one signing test, so it does not reach this test and start
    // further copies.
    const test_support::ProcessResult run = test_support::runProcess(
        fs::read_symlink("/proc/self/exe").string(), {"--gtest_filter=UpdateManifest.PayloadRulesAfterAValidSignature"},
        options);
    // GoogleTest exits with 1 when a test fails, so this tells an ordinary failure from a crash or
    // a pass.
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("python3 has no cryptography module"), std::string::npos) << run.out;
    // The explicit failure line rules out a skipped test.
    EXPECT_NE(run.out.find("[  FAILED  ] UpdateManifest.PayloadRulesAfterAValidSignature"), std::string::npos) << run.out;
}

}  // namespace
