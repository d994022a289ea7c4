#include "package/sha256.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace k4pkg {

Sha256::Sha256() {
    context_ = EVP_MD_CTX_new();
    if (!context_) throw std::runtime_error("SHA-256 provider unavailable");
    if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        throw std::runtime_error("SHA-256 hash unavailable");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(const void* data, size_t size) {
    if (size && EVP_DigestUpdate(context_, data, size) != 1) throw std::runtime_error("SHA-256 hash unavailable");
}

std::string Sha256::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest, &length) != 1) throw std::runtime_error("SHA-256 hash unavailable");
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finishHex();
}

}  // namespace k4pkg
