// The self-update's statement and its check: nothing unsigned, tampered or
// older is ever accepted, and a genuine newer update is. The target holds a
// signing key of its own (the maker's stand-in) and signs a genuine
// statement for the offered version and set of each input (the input's
// file as the program, fixed files for the rest); the input then tampers
// with statement and program byte by byte, or replaces the statement
// with bytes of its own, and names the running version. Accepted must mean:
// the statement and file are exactly the signed ones, the file is not empty
// (a statement states at least one byte) and the version is newer. A
// verifier without a key accepts nothing.
//
// Input fields (NUL-separated): running version, offered version, file,
// statement edits, file edits. Edits are (position, xor) byte pairs; an
// edit field starting with "=" replaces the statement with the rest.

#include "FuzzSupport.h"
#include "core/Errors.h"
#include "service/UpdateStatement.h"
#include "services/OpenSslUpdateVerifier.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <openssl/evp.h>

using namespace korvan;
using namespace korvan::fuzz;

namespace {

EVP_PKEY* signingKey = nullptr;
OpenSslUpdateVerifier* verifier = nullptr;
OpenSslUpdateVerifier* keyless = nullptr;

QByteArray sign(const QByteArray& message) {
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, signingKey) != 1 ||
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                       static_cast<size_t>(message.size())) != 1)
        std::abort();
    EVP_MD_CTX_free(ctx);
    return QByteArray(reinterpret_cast<const char*>(sig), static_cast<qsizetype>(len));
}

QByteArray tampered(QByteArray bytes, const QByteArray& edits) {
    for (qsizetype i = 0; i + 1 < edits.size() && !bytes.isEmpty(); i += 2) {
        const qsizetype at = static_cast<unsigned char>(edits[i]) % bytes.size();
        bytes[at] = static_cast<char>(bytes[at] ^ edits[i + 1]);
    }
    return bytes;
}

QString updateFile() {
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("Korvan.tmp"));
}

// The module files of the set, written once.
QString moduleFile(size_t index, const QByteArray& content) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("module%1").arg(index));
    if (!QFileInfo::exists(path)) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            std::abort();
    }
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A fixed seed: the same key, and so the same signatures, in every run.
    const unsigned char seed[32] = {7, 1, 4, 2, 8, 5, 7, 1, 4, 2, 8, 5, 7, 1, 4, 2,
                                    8, 5, 7, 1, 4, 2, 8, 5, 7, 1, 4, 2, 8, 5, 7, 1};
    signingKey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
    unsigned char pub[32];
    size_t len = sizeof pub;
    if (!signingKey || EVP_PKEY_get_raw_public_key(signingKey, pub, &len) != 1)
        std::abort();
    const QByteArray publicKey(reinterpret_cast<const char*>(pub), static_cast<qsizetype>(len));
    verifier = new OpenSslUpdateVerifier(QString::fromLatin1(publicKey.toBase64()));
    keyless = new OpenSslUpdateVerifier(QString());
    if (!verifier->HasKey())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<QByteArray> f = Fields(data, size, 5);
    const QVersionNumber running = QVersionNumber::fromString(QString::fromLatin1(f[0]));
    // The maker only ever signs a well-formed version.
    static const QRegularExpression versionForm(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,9}(\\.[0-9]{1,9}){0,3}")));
    const QString offeredText = QString::fromLatin1(f[1]);
    const QString offered =
        versionForm.match(offeredText).hasMatch() ? offeredText : QStringLiteral("1.0.1");
    const QByteArray file = f[2];

    // The input is the program; the rest of the set is fixed files.
    const QByteArray modules[] = {"webengine module", "services module", "headless client"};
    const auto fileLine = [](const QString& name, const QByteArray& content) {
        return "file " + name.toLatin1() + ' ' + QByteArray::number(content.size()) + ' ' +
               QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() + '\n';
    };
    const QStringList names = UpdateSetNames();
    const QByteArray signedPart = "korvan-update-statement 3\nversion " + offered.toLatin1() +
                                  "\n" + fileLine(names[0], file) + fileLine(names[1], modules[0]) +
                                  fileLine(names[2], modules[1]) + fileLine(names[3], modules[2]);
    const QByteArray genuine = signedPart + "signature " + sign(signedPart).toBase64() + "\n";

    const QByteArray statement = f[3].startsWith('=') ? f[3].mid(1) : tampered(genuine, f[3]);
    const QByteArray delivered = tampered(file, f[4]);
    {
        QFile out(updateFile());
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(delivered) != delivered.size())
            std::abort();
    }

    const bool newer = QVersionNumber::compare(QVersionNumber::fromString(offered).normalized(),
                                               running.normalized()) > 0;
    const bool intact = statement == genuine && delivered == file && !file.isEmpty();
    const QByteArray detail = "running " + Show(f[0]) + ", statement " + Show(statement) +
                              ", file " + Show(delivered) + " (signed " + Show(file) + ")";

    // Every file of the set checked as the client checks them.
    const auto check = [&](const UpdateVerifier& key) {
        const UpdateStatement s = VerifyUpdateStatement(statement, key, running);
        VerifyUpdateFile(s.files.at(0), updateFile());
        for (size_t i = 1; i < s.files.size(); ++i)
            VerifyUpdateFile(s.files[i], moduleFile(i - 1, modules[i - 1]));
    };
    bool accepted = true;
    try {
        check(*verifier);
    } catch (const KorvanError&) {
        accepted = false;
    }
    FUZZ_CHECK(accepted == (intact && newer), (accepted ? "accepted " : "refused ") + detail);

    bool acceptedWithoutKey = true;
    try {
        check(*keyless);
    } catch (const KorvanError&) {
        acceptedWithoutKey = false;
    }
    FUZZ_CHECK(!acceptedWithoutKey, "accepted without a key: " + detail);
    return 0;
}
