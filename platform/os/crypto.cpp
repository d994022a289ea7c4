/*
 * Turns kernel randomness and libcrypto calls into plain strings, booleans and exceptions.
 * Signature checking hashes the message first, then builds a key from the raw point and a DER
 * signature from the raw pair, and verifies the digest with both. The hash class owns one
 * libcrypto context from construction to destruction: updates feed it, one finish ends it, and the
 * one-shot hash runs that same sequence. Failures of the library's hashing throw, while unusable
 * keys or signatures give false.
 */
#include "platform/os/crypto.h"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace os_crypto {

std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // A request may be filled only partly, for example when a signal arrives during a large
        // one, so each call asks for the rest behind what is already there.
        const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("BCryptGenRandom failed");
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

namespace {

// The public key of the point 04 || X || Y on P-256; null when it is not a valid point.
EVP_PKEY* p256PublicKey(std::string_view publicXY) {
    // Copies the whole view behind the prefix byte, so the caller must have checked that it holds
    // exactly 64 bytes.
    unsigned char point[65];
    point[0] = 0x04;
    std::copy(publicXY.begin(), publicXY.end(), point + 1);
    // The size 0 for the group name makes libcrypto measure the string itself. The array only
    // points at `point`, which must outlive the fromdata call.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
        OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (context && EVP_PKEY_fromdata_init(context) == 1) EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(context);
    return key;
}

// r || s as the DER form libcrypto verifies; empty when it cannot be built.
std::string derSignature(std::string_view signature) {
    // Reads 64 bytes without looking at the view's size; verifyP256 checks it beforehand.
    const auto* bytes = reinterpret_cast<const unsigned char*>(signature.data());
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
    std::string der;
    if (sig && r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
        // Clearing both pointers turns the BN_free calls below into no-ops; otherwise the numbers
        // would be freed twice, there and by ECDSA_SIG_free.
        r = s = nullptr;  // owned by sig now
        // A null `out` makes i2d_ECDSA_SIG allocate the buffer, which is why OPENSSL_free releases
        // it.
        unsigned char* out = nullptr;
        const int length = i2d_ECDSA_SIG(sig, &out);
        if (length > 0) der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
        OPENSSL_free(out);
    }
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return der;
}

}  // namespace

bool verifyP256(std::string_view publicXY, std::string_view message, std::string_view signature) {
    // Both helpers rely on these lengths, so this test has to stay ahead of them.
    if (signature.size() != 64 || publicXY.size() != 64) return false;
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* hash = EVP_MD_CTX_new();
    if (!sha256 || !hash) {
        EVP_MD_free(sha256);
        EVP_MD_CTX_free(hash);
        throw std::runtime_error("SHA-256 unavailable");
    }
    unsigned char digest[32];
    unsigned int digestLength = 0;
    const bool hashed = EVP_DigestInit_ex(hash, sha256, nullptr) == 1 &&
                        EVP_DigestUpdate(hash, message.data(), message.size()) == 1 &&
                        EVP_DigestFinal_ex(hash, digest, &digestLength) == 1 && digestLength == 32;
    EVP_MD_CTX_free(hash);
    EVP_MD_free(sha256);
    if (!hashed) throw std::runtime_error("SHA-256 failed");

    EVP_PKEY* key = p256PublicKey(publicXY);
    if (!key) return false;
    const std::string der = derSignature(signature);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    // EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and a negative value for an error, so
    // only a comparison with 1 keeps errors from counting as valid.
    const bool valid = context && !der.empty() && EVP_PKEY_verify_init(context) == 1 &&
                       EVP_PKEY_verify(context, reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest,
                                       sizeof digest) == 1;
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
    return valid;
}

std::string toHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // The unsigned loop variable keeps bytes from 0x80 up from becoming negative indexes. For
        // 0x3c the two lookups are digits[3] and digits[12], giving "3c".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

Sha256::Sha256() {
    context_ = EVP_MD_CTX_new();
    if (!context_) throw std::runtime_error("SHA-256 provider unavailable");
    if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here.
        EVP_MD_CTX_free(context_);
        throw std::runtime_error("SHA-256 hash unavailable");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(const void* data, std::size_t size) {
    // An empty update returns without calling libcrypto, so a null pointer with size 0 is fine.
    if (size && EVP_DigestUpdate(context_, data, size) != 1) throw std::runtime_error("SHA-256 hash unavailable");
}

std::string Sha256::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest, &length) != 1) throw std::runtime_error("SHA-256 hash unavailable");
    return toHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finishHex();
}

}  // namespace os_crypto
