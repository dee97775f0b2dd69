#include "services/OpenSslUpdateVerifier.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace korvan {

namespace {
constexpr qsizetype kPublicKeySize = 32;
constexpr qsizetype kSignatureSize = 64;
} // namespace

OpenSslUpdateVerifier::OpenSslUpdateVerifier(const QString& publicKeyBase64) {
    // Strict base64 (no blanks, no stray characters): a key that only
    // half-decodes is a configuration mistake, not a key.
    const auto decoded = QByteArray::fromBase64Encoding(publicKeyBase64.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (publicKeyBase64.isEmpty() || !decoded || decoded.decoded.size() != kPublicKeySize)
        return;
    key_ = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(decoded.decoded.data()),
        static_cast<size_t>(decoded.decoded.size()));
    // libcurl reads the same thread's OpenSSL error queue for its TLS errors;
    // leave nothing of ours behind in it.
    ERR_clear_error();
}

OpenSslUpdateVerifier::~OpenSslUpdateVerifier() {
    EVP_PKEY_free(key_);
}

bool OpenSslUpdateVerifier::Verify(const QByteArray& statement, const QByteArray& signature) const {
    if (!key_ || signature.size() != kSignatureSize)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 takes the message itself (no digest of our choosing), in one call.
    const bool ok =
        ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()),
                         static_cast<size_t>(signature.size()),
                         reinterpret_cast<const unsigned char*>(statement.constData()),
                         static_cast<size_t>(statement.size())) == 1;
    EVP_MD_CTX_free(ctx);
    ERR_clear_error();
    return ok;
}

} // namespace korvan
