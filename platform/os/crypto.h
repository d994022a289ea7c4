#pragma once
// Random bytes from the kernel, SHA-256 and P-256 ECDSA verification over OpenSSL's libcrypto.

#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace os_crypto {

// `count` bytes from the kernel's random generator (getrandom). Throws
// std::runtime_error("BCryptGenRandom failed") when the generator cannot give them.
std::string randomBytes(std::size_t count);

// Bytes as lower-case hexadecimal text, two digits per byte, high nibble first.
std::string toHex(std::string_view bytes);

// The SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view bytes);

// True when `signature` (64 bytes: r then s, big-endian) is an ECDSA P-256 signature over the
// SHA-256 of `message` by the public point `publicXY` (64 bytes: X then Y, big-endian). A wrong
// length, a point that is not on the curve or a signature that does not match gives false.
// Throws std::runtime_error("SHA-256 unavailable") or ("SHA-256 failed") when hashing fails.
bool verifyP256(std::string_view publicXY, std::string_view message, std::string_view signature);

// An incremental SHA-256. Construction fails with "SHA-256 provider unavailable" or
// "SHA-256 hash unavailable".
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest of everything added so far; the hash cannot be used afterwards.
    std::string finishHex();

private:
    evp_md_ctx_st* context_ = nullptr;
};

}  // namespace os_crypto
