#pragma once

#include "platform/UpdateVerifier.h"

#include <QString>

using evp_pkey_st_ptr = struct evp_pkey_st*;

namespace korvan {

// Ed25519 through OpenSSL's EVP interface. The key is the UpdatePublicKey
// endpoint setting: base64 of the raw 32-byte public key. An empty key, or
// one that is not exactly that, leaves the verifier without a key, and then
// nothing verifies: a build without the maker's key must refuse every update
// rather than trust anything.
class OpenSslUpdateVerifier final : public UpdateVerifier {
public:
    explicit OpenSslUpdateVerifier(const QString& publicKeyBase64);
    ~OpenSslUpdateVerifier() override;
    OpenSslUpdateVerifier(const OpenSslUpdateVerifier&) = delete;
    OpenSslUpdateVerifier& operator=(const OpenSslUpdateVerifier&) = delete;

    // `signature` is the raw 64-byte signature (already base64-decoded);
    // `statement` the exact signed bytes.
    bool Verify(const QByteArray& statement, const QByteArray& signature) const override;

    bool HasKey() const { return key_ != nullptr; }

private:
    evp_pkey_st_ptr key_ = nullptr;
};

} // namespace korvan
