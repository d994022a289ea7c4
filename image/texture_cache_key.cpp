/*
 * Turns an encode request into the name its cache file is stored under. The request is first
 * spelled out as one line of text, with the gamma printed by the float formatter, and that text is
 * then hashed and cut to 40 hexadecimal digits. A change to the text's form, even of one
 * character, changes the names, so files already cached would no longer be found.
 */
#include "image/texture_cache_key.h"

#include <openssl/sha.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace texsvc {

std::array<std::uint8_t, 32> sha256(const void* data, std::size_t length) {
    std::array<std::uint8_t, 32> digest{};
    SHA256(static_cast<const unsigned char*>(data), length, digest.data());
    return digest;
}

std::string hexString(const std::uint8_t* bytes, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(length * 2, '0');
    for (std::size_t i = 0; i < length; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return out;
}

std::string reprFloat(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
    // Shortest digits and decimal exponent: d1.d2…dn × 10^e.
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    std::string sci(buf, result.ptr);
    const std::size_t ePos = sci.find('e');
    std::string digits;
    for (std::size_t i = 0; i < ePos; ++i)
        if (sci[i] != '.') digits.push_back(sci[i]);
    const int e = std::atoi(sci.c_str() + ePos + 1);
    const int n = static_cast<int>(digits.size());
    std::string out;
    // Exponents from -4 to 15 are written out in full, others in scientific form with at least two
    // exponent digits. 0.05 has digits "5" and e = -2, so one zero follows "0."; 1234.5 has n = 5
    // and e = 3, so the point goes after four digits; 100 has n = 1 and e = 2, so two zeros and
    // ".0" are added.
    if (e < -4 || e >= 16) {
        out = digits.substr(0, 1);
        if (n > 1) out += "." + digits.substr(1);
        const int magnitude = e < 0 ? -e : e;
        out += std::string("e") + (e < 0 ? "-" : "+") + (magnitude < 10 ? "0" : "") + std::to_string(magnitude);
    } else if (e < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + digits;
    } else if (e + 1 < n) {
        out = digits.substr(0, static_cast<std::size_t>(e + 1)) + "." + digits.substr(static_cast<std::size_t>(e + 1));
    } else {
        out = digits + std::string(static_cast<std::size_t>(e + 1 - n), '0') + ".0";
    }
    return x < 0 ? "-" + out : out;
}

std::string cacheKeyText(const EncodeRequest& request, const std::string& text) {
    // The gamma counts only under the gamma curve. Otherwise 1.0 stands in, so requests that
    // differ only in an unused gamma share one key, just as sameEncodeRequest calls them equal.
    const double gamma = request.transfer == kTransferGamma ? static_cast<double>(request.gamma) : 1.0;
    return "('hbc1', '" + hexString(request.sourceDigest.data(), request.sourceDigest.size()) + "', " +
           std::to_string(request.use) + ", " + std::to_string(request.format) + ", " +
           std::to_string(request.transfer) + ", " + reprFloat(gamma) + ", " + std::to_string(request.channel) + ", " +
           std::to_string(request.maxSize) + ", '" + text + "')";
}

std::string cacheKeyHex(const EncodeRequest& request, const std::string& text) {
    const std::string key = cacheKeyText(request, text);
    const std::array<std::uint8_t, 32> digest = sha256(key.data(), key.size());
    return hexString(digest.data(), digest.size()).substr(0, 40);
}

const std::string& encoderId() {
    static const std::string id = "texsvc1-bc_codec-cpu-1";
    return id;
}

}  // namespace texsvc
