/*
 * Turns the downloaded text of a signed manifest into an UpdateManifest, or throws with the
 * reason. parseSignedManifest reads the outer envelope, finds the trusted key it names and checks
 * the signature over the inner manifest text; only then is that text parsed, and readPayload and
 * readFile check its fields one by one. The first rule broken rejects the whole manifest, so a
 * caller does not get a partly filled one. Times become 100-ns ticks since 1601, with 0 kept for
 * absent or invalid.
 */
#include "services/update/update_manifest.h"

#include "platform/os/crypto.h"
#include "services/service_text.h"
#include "services/update/update_address.h"
#include "services/update/update_json.h"
#include "services/update/update_log.h"
#include "services/update/version_text.h"
#include "services/update_trust.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace halcyte_update {

namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxFileSize = 8589934592ULL;
// The length is given because the literal contains NUL bytes; without it the view would end after
// five characters.
constexpr std::string_view kBlobHeader("ECS1\x20\0\0\0", 8);

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The name later becomes part of a path in the download folder, so a separator in it would lead to
// another folder.
bool isPlainFileName(const std::string& name) {
    const size_t units = service::toWide(name).size();
    if (units < 1 || units > 120 || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // A control character would cut the name at a NUL or reach a request line at a CR or LF.
        return std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos ||
               static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

bool isLowerHexDigest(const std::string& digest) {
    return digest.size() == 64 &&
           std::all_of(digest.begin(), digest.end(), [](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); });
}

// A fraction is cut off, so 1.9 gives 1. The negated range test also catches NaN, and what does
// not fit gives INT32_MIN, which readPayload refuses as a schema.
std::int32_t truncatedInt32(double value) {
    const double whole = std::trunc(value);
    if (!(whole >= INT32_MIN && whole <= INT32_MAX)) return INT32_MIN;
    return static_cast<std::int32_t>(whole);
}

std::uint64_t truncatedSize(double value) {
    const double whole = std::trunc(value);
    if (!(whole > 0)) return 0;
    // As a double this constant is 2^64, the first value the cast below could not hold. The
    // UINT64_MAX given instead fails the size limit in readFile.
    if (whole >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(whole);
}

// An absent member is allowed and gives 0. A present one must parse: a member that is neither text
// nor a number reads as an empty string, gives 0 ticks and is refused.
std::int64_t stampMember(const json& payload, const char* key, const char* message) {
    if (!payload.contains(key)) return 0;
    const std::int64_t ticks = parseUtcTime(jsonString(payload, key, ""));
    if (ticks == 0) fail(message);
    return ticks;
}

const update_trust::TrustedKey* trustedKey(const std::string& id) {
    for (const auto& key : update_trust::kKeys)
        if (id == key.id) return &key;
    return nullptr;
}

ManifestFile readFile(const json& entry, std::string_view address) {
    ManifestFile file;
    file.kind = jsonString(entry, "kind", "");
    file.name = jsonString(entry, "name", "");
    if (!isPlainFileName(file.name)) fail("manifest file name is not a plain file name");
    // The entry's path is resolved against the address the manifest came from, and the host check
    // is made on the result, so it covers whatever the path turned into.
    file.url = resolveManifestFileUrl(address, jsonString(entry, "path", ""));
    if (!isOnAllowedUpdateHost(file.url)) fail("manifest file URL is not on an allowed update host");
    file.size = truncatedSize(jsonNumber(entry, "size", 0));
    // Lowered before the check, so a digest in capitals is accepted and stored in the one form
    // that the download file names are built from.
    file.sha256 = service::toLower(jsonString(entry, "sha256", ""));
    file.authenticode = jsonBool(entry, "authenticode", false);
    file.publisher = jsonString(entry, "publisher", "");
    if (file.size < 1 || file.size > kMaxFileSize) fail("manifest file size is not valid");
    if (!isLowerHexDigest(file.sha256)) fail("manifest SHA-256 is not valid");
    return file;
}

UpdateManifest readPayload(const json& payload, const std::string& keyId, std::string_view address,
                           const UpdateSettings& settings) {
    UpdateManifest manifest;
    manifest.keyId = keyId;
    manifest.signedAt = stampMember(payload, "signedAt", "manifest signedAt is not a valid UTC time");
    manifest.expires = stampMember(payload, "expires", "manifest expires is not a valid UTC time");
    manifest.schema = truncatedInt32(jsonNumber(payload, "schema", 0));
    if (manifest.schema != 1) fail("unsupported manifest schema");
    manifest.product = jsonString(payload, "product", "");
    manifest.channel = jsonString(payload, "channel", "");
    manifest.version = jsonString(payload, "version", "");
    manifest.releaseDate = jsonString(payload, "releaseDate", "");
    manifest.minimumSupportedVersion = jsonString(payload, "minimumSupportedVersion", "");
    manifest.mandatory = jsonBool(payload, "mandatory", false);
    // Clamped before the conversion, so the cast stays in range: 150 gives 100, 12.9 gives 12, and
    // a missing member means 100.
    manifest.rolloutPercent = static_cast<std::int32_t>(std::trunc(std::clamp(jsonNumber(payload, "rolloutPercent", 100), 0.0, 100.0)));
    if (manifest.product != "studio") fail("manifest is for product '" + manifest.product + "'");
    if (manifest.channel != settings.channel) fail("manifest is for channel '" + manifest.channel + "'");
    if (!parseVersion(manifest.version).valid) fail("manifest version is not valid");
    if (!manifest.minimumSupportedVersion.empty() && !parseVersion(manifest.minimumSupportedVersion).valid)
        fail("minimumSupportedVersion is not valid");
    if (payload.contains("releaseNotes") && payload["releaseNotes"].is_object()) {
        const json& notes = payload["releaseNotes"];
        manifest.releaseNotesUrl = jsonString(notes, "url", "");
        // Notes without an https address lose only the link; the manifest stays valid.
        if (!manifest.releaseNotesUrl.empty() && service::toLower(manifest.releaseNotesUrl).rfind("https://", 0) != 0)
            manifest.releaseNotesUrl.clear();
        manifest.releaseNotesVi = jsonString(notes, "vi", "");
        manifest.releaseNotesEn = jsonString(notes, "en", "");
    }
    // Entries that are not objects are skipped, but an object that breaks a rule in readFile
    // rejects the whole manifest.
    if (payload.contains("files") && payload["files"].is_array())
        for (const json& entry : payload["files"])
            if (entry.is_object()) manifest.files.push_back(readFile(entry, address));
    if (std::none_of(manifest.files.begin(), manifest.files.end(), [](const ManifestFile& f) { return f.kind == "installer"; }))
        fail("manifest lists no installer");
    return manifest;
}

}  // namespace

// Returns 100-ns ticks since 1601-01-01 UTC, or 0 when the text is not a valid time. Accepted
// years start at 2000, so a valid time is never 0.
std::int64_t parseUtcTime(std::string_view text) {
    // "YYYY-MM-DDThh:mm:ss": digits where the pattern has them, its separators elsewhere.
    constexpr std::string_view pattern = "0000-00-00T00:00:00";
    if (text.size() < pattern.size()) return 0;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == '0' ? !isDigit(text[i]) : text[i] != pattern[i]) return 0;
    size_t at = pattern.size();
    // A fraction of a second may follow and is dropped, but a dot needs at least one digit after
    // it.
    if (at < text.size() && text[at] == '.') {
        const size_t digits = ++at;
        while (at < text.size() && isDigit(text[at])) ++at;
        if (at == digits) return 0;
    }
    // The zone letter must be the last character. The length is tested first, so text[at] is not
    // read past the end.
    if (at + 1 != text.size() || (text[at] != 'Z' && text[at] != 'z')) return 0;
    auto number = [&](size_t from, size_t count) {
        int value = 0;
        for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 2000 || month < 1 || month > 12 || day < 1) return 0;
    // 2024-02-29 passes, 2023-02-29 gives 0.
    if (day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return 0;
    if (hour > 23 || minute > 59 || second > 59) return 0;
    // Days since 1601-01-01 (the civil-date count, shifted to a March-based year).
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400, yearOfEra = y - era * 400;
    // With March as the first month the leap day falls at the year's end, so the month lengths
    // follow one formula: 1 March is day 0, and 1 January is day 306 of the year before.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t daysSinceUnix =
        std::int64_t(era) * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
    // For 2000-03-01T00:00:00Z era is 5 and dayOfYear 0, so daysSinceUnix is 730485 - 719468 =
    // 11017. Adding the 134774 days from 1601 to 1970 gives 145791 days, or 12596342400 seconds.
    const std::int64_t seconds = (daysSinceUnix + 134774) * 86400 + hour * 3600 + minute * 60 + second;
    return seconds * 10000000;
}

// Spaces, line breaks and "=" are skipped wherever they stand; any other character outside the
// alphabet throws. Up to seven bits left over at the end are dropped.
std::string decodeBase64(std::string_view text) {
    std::string bytes;
    std::uint32_t pending = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (isDigit(c)) value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else if (c == ' ' || c == '\r' || c == '\n' || c == '=') continue;
        else fail("invalid base64");
        pending = (pending << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        // For "TW" the values 19 and 22 make 1238 in 12 bits; shifting by the 4 left over gives
        // 77, the byte "M". Bits already used stay in pending, and the mask removes them.
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((pending >> bits) & 0xFF);
        }
    }
    return bytes;
}

// The sizes are fixed: 64 signature bytes, and a key blob of 8 header bytes followed by 64 key
// bytes. Anything else is false before the crypto call.
bool verifyManifestSignature(std::string_view keyBlob, std::string_view message, std::string_view signature) {
    if (signature.size() != 64 || keyBlob.size() != 72 || keyBlob.substr(0, 8) != kBlobHeader) return false;
    return os_crypto::verifyP256(keyBlob.substr(8), message, signature);
}

UpdateManifest parseSignedManifest(std::string_view body, std::string_view address, const UpdateSettings& settings) {
    try {
        const json envelope = parseJsonObject(body, "update manifest");
        if (jsonString(envelope, "format", "") != "halcyte-signed-manifest/1") fail("unknown manifest format");
        const std::string text = jsonString(envelope, "manifest", "");
        const std::string signature = jsonString(envelope, "signature", "");
        if (text.empty() || signature.empty()) fail("manifest is not signed");
        const std::string keyId = jsonString(envelope, "keyId", "");
        // keyId lies outside the signed text, so it only chooses among the built-in keys; a wrong
        // choice makes the signature check fail.
        const update_trust::TrustedKey* key = trustedKey(keyId);
        if (!key) {
            std::string ids;
            for (const auto& trusted : update_trust::kKeys) ids += (ids.empty() ? "" : ", ") + std::string(trusted.id);
            writeUpdateLog("manifest rejected: keyId '" + keyId + "' is not a trusted update key (" + ids + ")");
            fail("manifest signed with an unknown key '" + keyId + "'");
        }
        const std::string signatureBytes = decodeBase64(signature);
        if (!verifyManifestSignature(decodeBase64(key->blobBase64), text, signatureBytes))
            fail("manifest signature is not valid");
        // The string parsed here is the very one the signature was checked over. Fields taken from
        // the envelope instead would not be covered by it.
        return readPayload(parseJsonObject(text, "signed manifest"), keyId, address, settings);
    } catch (const json::exception& error) {
        // Only the JSON library's own exceptions are reworded; those thrown by fail are of another
        // type and pass through with their text unchanged.
        fail(std::string("update manifest: ") + error.what());
    }
}

// The first installer in manifest order wins. The pointer refers into manifest.files, so the
// manifest must outlive it and the vector must not change. A manifest from parseSignedManifest has
// at least one installer, so null arises only for one built another way.
const ManifestFile* installerFile(const UpdateManifest& manifest) {
    for (const ManifestFile& file : manifest.files)
        if (file.kind == "installer") return &file;
    return nullptr;
}

}  // namespace halcyte_update
