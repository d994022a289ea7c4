#pragma once
// SHA-256 over OpenSSL's libcrypto, as lower-case hexadecimal text.

#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace k4pkg {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view bytes);

// An incremental SHA-256. Construction fails with "SHA-256 provider unavailable" or
// "SHA-256 hash unavailable".
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest of everything added so far; the hash cannot be used afterwards.
    std::string finishHex();

private:
    evp_md_ctx_st* context_ = nullptr;
};

}  // namespace k4pkg
