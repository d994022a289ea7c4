/*
 * Checks a detached CMS signature over a file against roots and revocation lists handed in as PEM
 * text, then requires the signer's certificate to carry the code-signing usage. The trust store is
 * filled first, the signature is parsed next, and the file is hashed last. Failures pass through
 * libcrypto's per-thread error queue, which is emptied on entry and again after a failure is
 * recorded.
 */
#include "platform/os/code_signature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace os_crypto {

namespace {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;

// The error libcrypto left last, or `fallback` when it left none.
std::uint32_t lastError(std::uint32_t fallback) {
    const unsigned long code = ERR_peek_last_error();
    return code != 0 ? static_cast<std::uint32_t>(code) : fallback;
}

// The BIO reads the caller's bytes in place, so they must outlive it.
BioPtr memoryBio(std::string_view bytes) {
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Adds every certificate of `pem` as a root; false when there is none.
bool addRoots(X509_STORE* store, std::string_view pem) {
    BioPtr bio = memoryBio(pem);
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        // The store holds its own reference, so ours is released whether or not the add succeeded.
        X509_free(cert);
    }
    ERR_clear_error();  // the end of the text reads as an error
    return added > 0;
}

bool addCrls(X509_STORE* store, std::string_view pem) {
    BioPtr bio = memoryBio(pem);
    int added = 0;
    while (X509_CRL* crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_crl(store, crl) == 1) ++added;
        X509_CRL_free(crl);
    }
    ERR_clear_error();
    return added > 0;
}

// Takes the first common name in the subject, converted to UTF-8; empty when there is none or it
// cannot be converted.
std::string commonName(X509* cert) {
    X509_NAME* name = X509_get_subject_name(cert);
    const int at = name ? X509_NAME_get_index_by_NID(name, NID_commonName, -1) : -1;
    if (at < 0) return {};
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    if (length < 0) return {};
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    if (text.size() > 255) text.resize(255);
    return text;
}

}  // namespace

DetachedSignature verifyDetachedSignature(const std::filesystem::path& file, std::string_view signatureDer,
                                          std::string_view rootsPem, std::string_view crlPem) {
    DetachedSignature result;
    // An error left by earlier work on this thread would otherwise be reported as this call's
    // result.
    ERR_clear_error();
    const auto fail = [&](std::uint32_t fallback) {
        result.errorCode = lastError(fallback);
        ERR_clear_error();
        return result;
    };
    const std::uint32_t verifyError = ERR_PACK(ERR_LIB_CMS, 0, CMS_R_CERTIFICATE_VERIFY_ERROR);
    StorePtr store(X509_STORE_new());
    if (!store || !addRoots(store.get(), rootsPem)) return fail(verifyError);
    // The code-signing usage is checked on the signer below; the chain itself is checked for
    // any purpose, since libcrypto's S/MIME default would refuse a code-signing certificate.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    // With both flags set, every certificate in the chain needs a matching list, not just the
    // signer's.
    if (addCrls(store.get(), crlPem))
        X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);

    const std::uint32_t notSignedData = ERR_PACK(ERR_LIB_CMS, 0, CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA);
    BioPtr signatureBio = memoryBio(signatureDer);
    CmsPtr cms(d2i_CMS_bio(signatureBio.get(), nullptr));
    if (!cms) return fail(notSignedData);
    // Other CMS types, such as enveloped data, parse without error too, so the type is tested
    // separately.
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return fail(notSignedData);
    BioPtr content(BIO_new_file(file.c_str(), "rb"));
    if (!content) return fail(ERR_PACK(ERR_LIB_BIO, 0, BIO_R_NO_SUCH_FILE));
    // CMS_BINARY keeps the file's bytes as they are; without it line endings would be converted to
    // CRLF before hashing and the digest could differ.
    if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1) return fail(verifyError);

    // The stack is ours, the certificates in it stay the signature's.
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    X509* signer = signers && sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
    // The flag test matters: for a certificate without the extension, libcrypto answers the usage
    // query with all bits set, which would pass the second test.
    const bool codeSigning = signer && (X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) &&
                             (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN);
    if (codeSigning) {
        result.ok = true;
        result.signer = commonName(signer);
    }
    // Frees the stack alone; sk_X509_pop_free would also release certificates that cms still owns.
    sk_X509_free(signers);
    return codeSigning ? result : fail(verifyError);
}

}  // namespace os_crypto
