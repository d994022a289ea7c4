#pragma once
// SHA-256 over OpenSSL's libcrypto, as lower-case hexadecimal text.

#include "platform/os/crypto.h"

#include <string>
#include <string_view>

namespace k4pkg {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view bytes);

// An incremental SHA-256. Construction fails with "SHA-256 provider unavailable" or
// "SHA-256 hash unavailable".
class Sha256 {
public:
    void update(const void* data, size_t size) { hash_.update(data, size); }
    void update(std::string_view bytes) { hash_.update(bytes); }
    // The digest of everything added so far; the hash cannot be used afterwards.
    std::string finishHex() { return hash_.finishHex(); }

private:
    os_crypto::Sha256 hash_;
};

}  // namespace k4pkg
