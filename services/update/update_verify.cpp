/*
 * Decides whether a downloaded file is the one its manifest entry describes. The size is compared
 * first, then the SHA-256 digest, then, if the entry asks for it, the detached signature and the
 * name of its signer; the first mismatch throws. The two public entry points share these steps and
 * differ only in whether the digest is computed here or supplied by the caller. The running
 * program's own signer, one of the accepted names, is worked out once and kept for the life of the
 * process.
 */
#include "services/update/update_verify.h"

#include "app/process/executable_path.h"
#include "platform/os/code_signature.h"
#include "platform/os/crypto.h"
#include "services/update_trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace halcyte_update {

namespace {

constexpr std::size_t kHashRead = 1048576;
constexpr std::uintmax_t kSignatureCap = 1048576;

// The signature's bytes; none when the file is missing, not a plain file or too large.
std::optional<std::string> readSignature(const std::filesystem::path& path, bool& tooLarge) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    // The size is tested before memory is set aside for the content. The flag lets the caller
    // report an oversized signature differently from an absent one.
    if (size > kSignatureCap) {
        tooLarge = true;
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // Fails when the file has become shorter since its size was taken, which then counts as no
    // signature. An empty file reads successfully and goes on to the signature check as empty
    // text.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
    return bytes;
}

std::string checkFailedText(std::uint32_t code) {
    // The longest result is 33 characters and a terminator. The code is padded to eight digits, so
    // 0 prints as 0x00000000, which is also the text for an oversized signature.
    char text[64];
    std::snprintf(text, sizeof text, "signature check failed 0x%08" PRIx32, code);
    return text;
}

}  // namespace

std::string sha256FileHex(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::string hex;
    try {
        os_crypto::Sha256 hash;
        std::vector<char> buffer(kHashRead);
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            // A signal can interrupt the read before any byte arrives; the same read is then
            // simply repeated.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            hash.update(buffer.data(), static_cast<std::size_t>(got));
        }
        hex = hash.finishHex();
    } catch (const std::runtime_error& error) {
        ::close(fd);
        // The descriptor is a bare number that no destructor closes, hence the close before
        // rethrowing. Any message other than "SHA-256 failed" is replaced, which leaves callers
        // just two texts to expect.
        const std::string text = error.what();
        throw std::runtime_error(text == "SHA-256 failed" ? text : "SHA-256 unavailable");
    }
    ::close(fd);
    return hex;
}

SignatureCheck verifyAuthenticode(const std::filesystem::path& path, const std::filesystem::path& signature) {
    SignatureCheck check;
    bool tooLarge = false;
    // The suffix is added to the full name, so "setup.exe" is paired with "setup.exe.sig".
    const std::optional<std::string> der =
        readSignature(signature.empty() ? std::filesystem::path(path.string() + ".sig") : signature, tooLarge);
    if (!der) {
        check.failure = tooLarge ? checkFailedText(0) : "the file is not signed";
        return check;
    }
    const os_crypto::DetachedSignature result =
        os_crypto::verifyDetachedSignature(path, *der, update_trust::kCodeSigningRoots, update_trust::kCodeSigningCrl);
    check.ok = result.ok;
    // The signer is copied even when the check failed, so it means nothing until `ok` has been
    // tested.
    check.signer = result.signer;
    if (!result.ok) check.failure = checkFailedText(result.errorCode);
    return check;
}

bool isBuiltInPublisher(std::string_view name) {
    if (name.empty()) return false;
    for (const char* publisher : update_trust::kPublishers)
        if (name == publisher) return true;
    return false;
}

std::string ownPublisherName() {
    // The first call does the work and concurrent callers wait for it. An empty result is kept
    // too, so a signature file added or replaced later is noticed only after a restart.
    static const std::string name = [] {
        const std::filesystem::path program = executableFile();
        if (program.empty()) return std::string();
        const SignatureCheck check = verifyAuthenticode(program, program.parent_path() / "halcyte.sig");
        return check.ok ? check.signer : std::string();
    }();
    return name;
}

namespace {

void checkSize(const std::filesystem::path& path, const ManifestFile& file) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    // A size that cannot be read is reported as 18446744073709551615 in the mismatch text.
    if (ec) size = std::numeric_limits<std::uint64_t>::max();
    if (size != file.size)
        throw std::runtime_error("downloaded size " + std::to_string(size) + " does not match the manifest (" +
                                 std::to_string(file.size) + ")");
}

// The checks after the size: the digest, then the signature when the entry asks for one.
void checkDigestAndSignature(const std::filesystem::path& path, const ManifestFile& file, const std::string& digest,
                             const std::filesystem::path& signature) {
    // The comparison is exact text, so both sides must be lower-case. A file that could not be
    // opened has an empty digest and fails here against the manifest's 64 digits.
    if (digest != file.sha256)
        throw std::runtime_error("SHA-256 mismatch: the download is corrupted or was tampered with (got " + digest + ")");
    if (!file.authenticode) return;
    const SignatureCheck check = verifyAuthenticode(path, signature);
    if (!check.ok) throw std::runtime_error("Authenticode signature required but not valid: " + check.failure);
    // The publisher named in the entry is one more accepted signer, not the only one: if it
    // differs, a built-in name or this program's own signer still passes below.
    if (!file.publisher.empty() && check.signer == file.publisher) return;
    // The empty signer is refused first because ownPublisherName is also empty for an unsigned
    // program, and the two would otherwise compare equal. The own name comes last, so the
    // program's signature is checked only when the built-in names did not match.
    if (check.signer.empty() || (!isBuiltInPublisher(check.signer) && check.signer != ownPublisherName()))
        throw std::runtime_error("signed by '" + check.signer + "', not by the Halcyte publisher");
}

}  // namespace

void verifyDownload(const std::filesystem::path& path, const ManifestFile& file, const std::filesystem::path& signature) {
    // Comparing the size first spares reading and hashing a file of the wrong length.
    checkSize(path, file);
    checkDigestAndSignature(path, file, sha256FileHex(path), signature);
}

// The content is not read again for the digest, so the result holds only if `digest` covers the
// bytes now in the file. The size is still taken from the disk, which catches a file that ended up
// shorter than what was hashed.
void verifyDownloadDigest(const std::filesystem::path& path, const ManifestFile& file, const std::string& digest,
                          const std::filesystem::path& signature) {
    checkSize(path, file);
    checkDigestAndSignature(path, file, digest, signature);
}

}  // namespace halcyte_update
