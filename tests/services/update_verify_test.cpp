// Proving a downloaded installer: the size, the digest and detached signatures made with the
// openssl command under the build's code-signing root, under a root the build does not
// trust, by other publishers and for other usages.

#include "platform/os/code_signature.h"
#include "services/update/update_verify.h"
#include "support/peer_tools.h"
#include "update_download_peer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace halcyte_update;
using namespace update_test;

// Turns a verification that throws into text, with "ok" for one that returns, so that a row can
// compare the exact message. An omitted signature is passed on as an empty path.
std::string verifyText(const fs::path& path, const ManifestFile& file, const fs::path& signature = {}) {
    try {
        verifyDownload(path, file, signature);
        return "ok";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

TEST(UpdateVerify, DigestOfAFileMatchesSha256sum) {
    const fs::path folder = test_support::freshFolder("update_verify_digest");
    // The sizes cover an empty file, exactly one mebibyte and three mebibytes plus 17 bytes, so a
    // digest computed in blocks is tried with no data, with a round size and with a short
    // remainder.
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1048576}, std::uint64_t{3 * 1048576 + 17}}) {
        const fs::path file = folder / ("f" + std::to_string(size));
        writeInstaller(file, size, 7);
        // sha256sum prints the digest and then the file name; the digest is the first 64
        // characters, two for each of its 32 bytes.
        const std::string expected = peers::tool("sha256sum", {file.string()}).substr(0, 64);
        EXPECT_EQ(sha256FileHex(file), expected) << size;
    }
    // A file that cannot be read gives an empty text instead of an exception, which no real digest
    // can equal.
    EXPECT_EQ(sha256FileHex(folder / "missing"), "");
}

// Each check in order, first failure wins; signatures checked only when the entry asks.
TEST(UpdateVerify, SizeDigestAndSignatureInOrder) {
    const fs::path folder = test_support::freshFolder("update_verify_table");
    const fs::path installer = folder / "setup.run";
    const std::string digest = writeInstaller(installer, 4096, 3);
    const fs::path other = folder / "other.run";
    // Same size as the installer but different content, so it passes the size check and is stopped
    // by the digest.
    writeInstaller(other, 4096, 4);

    const SigningCert ownRoot = makeRoot(folder / "own_root", "Halcyte Test Code Signing Root");
    const SigningCert publisher{buildTrust() / "test-publisher.pem", buildTrust() / "test-publisher.key"};
    const SigningCert someoneElse = makeSigner(folder / "someone", "Someone Else", buildRoot());
    // Carries the right publisher name under a root made just for this test, so it is the chain to
    // the root that has to refuse it, not the name.
    const SigningCert impostor = makeSigner(folder / "impostor", "Halcyte Test Publisher", ownRoot);
    // Right name and trusted root, but issued for mail, so the usage alone is left to refuse it.
    const SigningCert mailOnly = makeSigner(folder / "mail", "Halcyte Test Publisher", buildRoot(), "emailProtection");
    const auto signature = [&](const std::string& name, const SigningCert& by, const fs::path& over) {
        const fs::path sig = folder / (name + ".sig");
        signFile(over, by, sig);
        return sig;
    };
    const fs::path byPublisher = signature("publisher", publisher, installer);
    const fs::path bySomeone = signature("someone", someoneElse, installer);
    const fs::path byImpostor = signature("impostor", impostor, installer);
    const fs::path byMailOnly = signature("mail", mailOnly, installer);
    // A genuine signature by the real publisher over another file; it must not be accepted for the
    // installer.
    const fs::path overOther = signature("other", publisher, other);
    const fs::path garbage = folder / "garbage.sig";
    std::ofstream(garbage) << "not a signature";

    std::string upperDigest = digest;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : upperDigest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string refused = "Authenticode signature required but not valid: ";
    // Each row spoils one thing, and its message shows which check stopped it. The "digest" row
    // also asks for a signature and has none, yet reports the digest, which proves that the digest
    // is checked first. A missing file counts as size 18446744073709551615, the largest 64-bit
    // value, so the size check catches it. Digests and publisher names are compared with exact
    // case. A publisher named in the manifest entry is accepted in addition to what the build
    // knows.
    const struct {
        const char* what;
        fs::path file;
        std::uint64_t size;
        std::string sha256;
        bool authenticode;
        std::string publisher;
        fs::path signature;
        std::string expected;  // a text ending in "0x" matches any libcrypto code after it
    } rows[] = {
        {"size", installer, 4097, digest, false, "", {}, "downloaded size 4096 does not match the manifest (4097)"},
        {"missing", folder / "none", 4096, digest, false, "", {},
         "downloaded size 18446744073709551615 does not match the manifest (4096)"},
        {"digest", other, 4096, digest, true, "", {},
         "SHA-256 mismatch: the download is corrupted or was tampered with (got " + sha256FileHex(other) + ")"},
        {"digest case", installer, 4096, upperDigest, false, "", {},
         "SHA-256 mismatch: the download is corrupted or was tampered with (got " + digest + ")"},
        {"no check asked", installer, 4096, digest, false, "", folder / "absent.sig", "ok"},
        {"unsigned", installer, 4096, digest, true, "", folder / "absent.sig", refused + "the file is not signed"},
        {"built-in publisher", installer, 4096, digest, true, "", byPublisher, "ok"},
        {"other publisher", installer, 4096, digest, true, "", bySomeone,
         "signed by 'Someone Else', not by the Halcyte publisher"},
        {"manifest publisher", installer, 4096, digest, true, "Someone Else", bySomeone, "ok"},
        {"publisher case", installer, 4096, digest, true, "someone else", bySomeone,
         "signed by 'Someone Else', not by the Halcyte publisher"},
        {"untrusted root", installer, 4096, digest, true, "", byImpostor, refused + "signature check failed 0x"},
        {"not for code", installer, 4096, digest, true, "", byMailOnly, refused + "signature check failed 0x"},
        {"other content", installer, 4096, digest, true, "", overOther, refused + "signature check failed 0x"},
        {"garbage", installer, 4096, digest, true, "", garbage, refused + "signature check failed 0x"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh entry for each row, so no value carries over from the row before.
        ManifestFile file;
        file.name = "setup.run";
        file.size = r.size;
        file.sha256 = r.sha256;
        file.authenticode = r.authenticode;
        file.publisher = r.publisher;
        const std::string text = verifyText(r.file, file, r.signature);
        if (r.expected.ends_with("0x")) {
            EXPECT_TRUE(text.starts_with(r.expected)) << text;
            // The code after "0x" must be exactly eight characters long; its value is left open
            // because it comes from the library.
            EXPECT_EQ(text.size(), r.expected.size() + 8) << text;
        } else {
            EXPECT_EQ(text, r.expected);
        }
    }
    // Without a named signature file the one beside the file is used.
    fs::copy_file(byPublisher, folder / "setup.run.sig");
    // The signature copied to "setup.run.sig" just above is found by adding ".sig" to the
    // installer's full name.
    const SignatureCheck beside = verifyAuthenticode(installer);
    EXPECT_TRUE(beside.ok) << beside.failure;
    EXPECT_EQ(beside.signer, "Halcyte Test Publisher");
    EXPECT_TRUE(isBuiltInPublisher("Halcyte Test Publisher"));
    EXPECT_FALSE(isBuiltInPublisher(""));
    // The built-in publisher must match in case as well, just like a publisher from the manifest.
    EXPECT_FALSE(isBuiltInPublisher("halcyte test publisher"));
    // The test binary has no "halcyte.sig" beside it.
    EXPECT_EQ(ownPublisherName(), "");
}

// A revocation list of the root refuses the certificate it names and keeps the others.
TEST(UpdateVerify, ARevokedSignerIsRefused) {
    const fs::path folder = test_support::freshFolder("update_verify_crl");
    const fs::path installer = folder / "setup.run";
    writeInstaller(installer, 1000, 5);
    const SigningCert root = makeRoot(folder / "root", "Revoking Root");
    const SigningCert revoked = makeSigner(folder / "revoked", "Halcyte Test Publisher", root);
    // Has the same subject name and the same root as the revoked certificate, so the revocation
    // list is what tells the two apart.
    const SigningCert kept = makeSigner(folder / "kept", "Halcyte Test Publisher", root);
    // A minimal authority database for the openssl command to write the list from.
    const fs::path db = folder / "ca";
    fs::create_directories(db);
    // The openssl command expects its database file to exist, and an empty one means that no
    // certificate has been recorded yet.
    std::ofstream(db / "index.txt").close();
    std::ofstream(db / "crlnumber") << "01\n";
    // The streams here are temporaries, so each file is closed before openssl reads it. The list
    // stays valid for two days, long enough not to expire during the test.
    std::ofstream(db / "ca.cnf") << "[ca]\ndefault_ca=d\n[d]\ndatabase=" << (db / "index.txt").string()
                                 << "\ncrlnumber=" << (db / "crlnumber").string()
                                 << "\ndefault_md=sha256\ndefault_crl_days=2\n";
    const std::string cnf = (db / "ca.cnf").string();
    // Revoking writes the certificate into the database, and the next command builds the list from
    // that database; in the other order the list would name nobody.
    peers::tool("openssl", {"ca", "-config", cnf, "-revoke", revoked.cert.string(), "-keyfile", root.key.string(), "-cert",
                            root.cert.string()});
    peers::tool("openssl", {"ca", "-config", cnf, "-gencrl", "-keyfile", root.key.string(), "-cert", root.cert.string(),
                            "-out", (folder / "crl.pem").string()});
    // Reads a whole file as bytes. It serves the PEM texts as well as the signatures, and binary
    // mode keeps the latter unchanged.
    const auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string roots = read(root.cert);
    const std::string crl = read(folder / "crl.pem");
    signFile(installer, revoked, folder / "revoked.sig");
    signFile(installer, kept, folder / "kept.sig");
    // The first row is the control: the revoked certificate passes without a list, so the refusal
    // in the second row comes from the list. The third shows that the list does not refuse other
    // certificates of the same root.
    const struct {
        const char* what;
        fs::path signature;
        std::string crl;
        bool ok;
    } rows[] = {
        {"revoked, no list", folder / "revoked.sig", "", true},
        {"revoked, listed", folder / "revoked.sig", crl, false},
        {"kept, listed", folder / "kept.sig", crl, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const os_crypto::DetachedSignature result =
            os_crypto::verifyDetachedSignature(installer, read(r.signature), roots, r.crl);
        EXPECT_EQ(result.ok, r.ok);
        // A signer is reported only for an accepted signature; a refused one gives no name, so a
        // caller cannot show an unproven publisher.
        EXPECT_EQ(result.signer, r.ok ? "Halcyte Test Publisher" : "");
        // The error code is nonzero exactly when the check fails.
        EXPECT_EQ(result.errorCode != 0, !r.ok);
    }
}

}  // namespace
