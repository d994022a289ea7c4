#pragma once
// Detached CMS signatures of files, checked with libcrypto against roots given by the
// caller only, for code signing, with an optional revocation list for the whole chain.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace os_crypto {

struct DetachedSignature {
    bool ok = false;
    std::string signer;          // the first signer's subject common name, at most 255 bytes
    std::uint32_t errorCode = 0;  // libcrypto's error code when not ok
};

// Checks `signatureDer` (a DER CMS SignedData) over the bytes of `file`. The signer's chain
// must end in one of `rootsPem` (certificates carried in the signature may serve as
// intermediates only) and the signing certificate must name the code-signing usage. When
// `crlPem` holds revocation lists, every certificate of the chain is checked against them.
DetachedSignature verifyDetachedSignature(const std::filesystem::path& file, std::string_view signatureDer,
                                          std::string_view rootsPem, std::string_view crlPem);

}  // namespace os_crypto
