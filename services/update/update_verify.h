#pragma once
// Proving a downloaded installer before anyone may run it: the manifest's size, its SHA-256
// digest, and, when the manifest asks, a detached CMS signature (the file's path + ".sig")
// by an accepted publisher under the build's code-signing roots.

#include "services/update/update_manifest.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace halcyte_update {

// Returns normally or throws std::runtime_error with the first failed check's text.
// `signature` is the detached signature; empty: `path` + ".sig".
void verifyDownload(const std::filesystem::path& path, const ManifestFile& file,
                    const std::filesystem::path& signature = {});

// As verifyDownload, with the SHA-256 already computed (lower-case hexadecimal) over the
// bytes as they were written to the file.
void verifyDownloadDigest(const std::filesystem::path& path, const ManifestFile& file, const std::string& digest,
                          const std::filesystem::path& signature = {});

struct SignatureCheck {
    bool ok = false;
    std::string signer;   // the signing certificate's subject common name
    std::string failure;  // "the file is not signed" or "signature check failed 0x%08lx"
};

// Checks the detached signature `signature` (empty: `path` + ".sig") of `path` against the
// build's code-signing roots only, for code signing, honouring the build's revocation list.
SignatureCheck verifyAuthenticode(const std::filesystem::path& path, const std::filesystem::path& signature = {});

// True for one of the built-in publisher names (exact, case-sensitive; empty never matches).
bool isBuiltInPublisher(std::string_view name);

// The signer of the running program (its "halcyte.sig" beside it), computed once; empty
// when it is not signed or the check fails.
std::string ownPublisherName();

// The SHA-256 of the file as 64 lower-case hexadecimal characters; empty when it cannot be
// opened. Throws "SHA-256 unavailable" or "SHA-256 failed" when hashing fails.
std::string sha256FileHex(const std::filesystem::path& path);

}  // namespace halcyte_update
