#include "service/UpdateStatement.h"

#include "core/Errors.h"
#include "platform/UpdateVerifier.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QRegularExpression>

namespace korvan {

namespace {

[[noreturn]] void refuse(const QString& why) {
    throw KorvanError(why);
}

// The value of a line "<name> <value>" whose value matches pattern.
QByteArray field(const QByteArray& line, const QByteArray& name, const QString& pattern) {
    const QByteArray head = name + ' ';
    if (!line.startsWith(head))
        refuse(QStringLiteral("升级声明缺少“%1”行").arg(QString::fromLatin1(name)));
    const QByteArray value = line.mid(head.size());
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    if (!re.match(QString::fromLatin1(value)).hasMatch())
        refuse(QStringLiteral("升级声明的“%1”行格式不对").arg(QString::fromLatin1(name)));
    return value;
}

} // namespace

UpdateStatement ParseUpdateStatement(const QByteArray& bytes) {
    // Five lines, each with its LF, and nothing after the last: split gives
    // an empty sixth piece.
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() != 6 || !lines[5].isEmpty())
        refuse(QStringLiteral("升级声明不是五行"));
    if (lines[0] != "korvan-update-statement 2")
        refuse(QStringLiteral("升级声明的格式未知"));

    UpdateStatement s;
    s.version = QVersionNumber::fromString(
        QString::fromLatin1(field(lines[1], "version", QStringLiteral("[0-9]+(\\.[0-9]+)*"))));
    // At most ten digits, so the value always fits before it is compared.
    bool ok = false;
    s.size = field(lines[2], "size", QStringLiteral("[1-9][0-9]{0,9}")).toULongLong(&ok);
    if (!ok || s.size > kMaxUpdateBytes)
        refuse(QStringLiteral("升级声明的文件大小超过%1字节").arg(kMaxUpdateBytes));
    s.sha256 = QByteArray::fromHex(field(lines[3], "sha256", QStringLiteral("[0-9a-f]{64}")));
    // Only the canonical base64 of exactly 64 bytes.
    const QByteArray sig =
        field(lines[4], "signature", QStringLiteral("[A-Za-z0-9+/]{85}[AQgw]=="));
    s.signature = QByteArray::fromBase64(sig);
    s.signedPart = bytes.left(bytes.size() - lines[4].size() - 1);
    return s;
}

UpdateStatement VerifyUpdateStatement(const QByteArray& bytes, const UpdateVerifier& verifier,
                                      const QVersionNumber& current) {
    const UpdateStatement s = ParseUpdateStatement(bytes);
    if (!verifier.Verify(s.signedPart, s.signature))
        refuse(QStringLiteral("升级声明的签名无效"));
    // 1.0 and 1.0.0 are the same build.
    if (QVersionNumber::compare(s.version.normalized(), current.normalized()) <= 0)
        throw UpdateNotNewer(QStringLiteral("升级版本%1不高于当前版本%2")
                                 .arg(s.version.toString(), current.toString()));
    return s;
}

void VerifyUpdateFile(const UpdateStatement& statement, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(QStringLiteral("无法读取升级文件：") + file.errorString());
    if (static_cast<quint64>(file.size()) != statement.size)
        refuse(QStringLiteral("升级文件有%1字节，声明的是%2字节")
                   .arg(file.size())
                   .arg(statement.size));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        refuse(QStringLiteral("无法读取升级文件：") + file.errorString());
    if (hash.result() != statement.sha256)
        refuse(QStringLiteral("升级文件与声明的摘要不符"));
}

} // namespace korvan
