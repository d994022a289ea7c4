#pragma once
// The signed update manifest: an envelope carrying the newest release's manifest as a JSON
// string, an ECDSA P-256 signature over that string and the id of the signing key.

#include "services/update/update_settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halcyte_update {

struct ManifestFile {
    std::string kind;
    std::string name;
    std::string url;  // the resolved absolute address
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    bool authenticode = false;
    std::string publisher;
};

struct UpdateManifest {
    std::int32_t schema = 0;
    std::string product;
    std::string channel;
    std::string version;
    std::string releaseDate;
    std::string minimumSupportedVersion;
    bool mandatory = false;
    std::int32_t rolloutPercent = 100;
    std::string releaseNotesUrl;
    std::string releaseNotesVi;
    std::string releaseNotesEn;
    std::string keyId;
    std::int64_t signedAt = 0;  // 100-ns ticks since 1601-01-01 UTC; 0: not given
    std::int64_t expires = 0;
    std::vector<ManifestFile> files;
};

// The manifest's installer entry; null when it has none.
const ManifestFile* installerFile(const UpdateManifest& manifest);

// Verifies the envelope `body` fetched from `address` (without its cache-busting query)
// for the channel of `settings`, and returns the manifest it carries. Throws
// std::runtime_error with one sentence that says what was wrong.
UpdateManifest parseSignedManifest(std::string_view body, std::string_view address, const UpdateSettings& settings);

// "YYYY-MM-DDThh:mm:ss" with an optional fraction and a final "Z" or "z", year 2000 or later,
// as 100-ns ticks since 1601-01-01 UTC; 0 when the text is not such a stamp.
std::int64_t parseUtcTime(std::string_view text);

// Standard base64; spaces, CR, LF and "=" are skipped anywhere. Throws
// std::runtime_error("invalid base64") for any other character outside the alphabet.
std::string decodeBase64(std::string_view text);

// True when `signature` (64 bytes) verifies `message` under the 72-byte P-256 public blob.
bool verifyManifestSignature(std::string_view keyBlob, std::string_view message, std::string_view signature);

}  // namespace halcyte_update
