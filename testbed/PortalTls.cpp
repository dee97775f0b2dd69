#include "PortalTls.h"

#include "Crypto.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

namespace testbed {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

bool addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

CertPtr makeCert(EVP_PKEY* key, const char* cn, X509* issuer, long serial) {
    CertPtr cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 300);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("KARU testbed"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

bool writePem(const std::string& path, X509* a, X509* b) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = PEM_write_X509(f, a) == 1;
    if (b)
        ok = ok && PEM_write_X509(f, b) == 1;
    std::fclose(f);
    return ok;
}

} // namespace

bool MakePortalTls(const std::string& dir, const std::string& host, PortalTlsFiles* out,
                   std::string* error) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot make " + dir + ": " + std::strerror(errno);
        return false;
    }
    KeyPtr caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    KeyPtr leafKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!caKey || !leafKey) {
        *error = "cannot generate the portal's keys";
        return false;
    }
    CertPtr ca = makeCert(caKey.get(), "KARU testbed CA", nullptr, 1);
    bool ok = addExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") &&
              addExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
              addExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
              X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0;

    CertPtr leaf =
        makeCert(leafKey.get(), host.c_str(), ca.get(), static_cast<long>(::time(nullptr)));
    in_addr probe{};
    const std::string san = (inet_pton(AF_INET, host.c_str(), &probe) == 1 ? "IP:" : "DNS:") + host;
    ok = ok && addExt(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         addExt(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature") &&
         addExt(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
         addExt(leaf.get(), ca.get(), NID_subject_alt_name, san.c_str()) &&
         addExt(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always") &&
         X509_sign(leaf.get(), caKey.get(), EVP_sha256()) > 0;
    if (!ok) {
        *error = "cannot build the portal's certificates";
        return false;
    }

    out->chain = dir + "/portal.pem";
    out->key = dir + "/portal.key";
    FILE* kf = std::fopen(out->key.c_str(), "w");
    const bool keyOk =
        kf && PEM_write_PrivateKey(kf, leafKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (kf)
        std::fclose(kf);
    if (!keyOk || !writePem(dir + "/ca.pem", ca.get(), nullptr) ||
        !writePem(out->chain, leaf.get(), ca.get())) {
        *error = "cannot write the portal's certificates into " + dir;
        return false;
    }

    // The pin the client accepts instead of a trusted CA: SHA-256 of the
    // leaf's SubjectPublicKeyInfo.
    unsigned char* spki = nullptr;
    const int spkiLen = i2d_PUBKEY(leafKey.get(), &spki);
    unsigned char digest[32];
    unsigned int digestLen = 0;
    EVP_Digest(spki, static_cast<size_t>(spkiLen), digest, &digestLen, EVP_sha256(), nullptr);
    OPENSSL_free(spki);
    const std::string pin = Base64(std::string(reinterpret_cast<const char*>(digest), digestLen));
    std::ofstream(dir + "/pin.txt") << pin << '\n';
    std::ofstream(dir + "/endpoints.ini") << "[endpoints]\nPortalCertPin=" << pin << '\n';
    return true;
}

} // namespace testbed
