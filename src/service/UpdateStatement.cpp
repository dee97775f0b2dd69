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

// "file <name> <size> <sha256>" for the expected name.
UpdateFile fileLine(const QByteArray& line, const QString& name) {
    // At most ten digits, so the value always fits before it is compared.
    const QByteArray value =
        field(line, "file",
              QRegularExpression::escape(name) + QStringLiteral(" [1-9][0-9]{0,9} [0-9a-f]{64}"));
    const QList<QByteArray> parts = value.split(' ');
    UpdateFile f;
    f.name = name;
    bool ok = false;
    f.size = parts[1].toULongLong(&ok);
    if (!ok || f.size > kMaxUpdateBytes)
        refuse(QStringLiteral("升级声明中 %1 的大小超过%2字节").arg(name).arg(kMaxUpdateBytes));
    f.sha256 = QByteArray::fromHex(parts[2]);
    return f;
}

} // namespace

QStringList UpdateSetNames() {
    return {QStringLiteral("Korvan"), QStringLiteral("korvan-webengine.so"),
            QStringLiteral("korvan-services.so"), QStringLiteral("korvan-cli")};
}

UpdateStatement ParseUpdateStatement(const QByteArray& bytes) {
    const QStringList names = UpdateSetNames();
    const qsizetype lineCount = 3 + names.size();
    // Every line with its LF, and nothing after the last: split gives an
    // empty piece after them.
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() == 6 && lines[0] == "korvan-update-statement 2")
        refuse(QStringLiteral("升级声明是只含程序文件的旧格式 2，程序与模块须一同升级，不予接受"));
    if (lines.size() != lineCount + 1 || !lines.constLast().isEmpty())
        refuse(QStringLiteral("升级声明不是%1行").arg(lineCount));
    if (lines[0] != "korvan-update-statement 3")
        refuse(QStringLiteral("升级声明的格式未知"));

    UpdateStatement s;
    s.version = QVersionNumber::fromString(
        QString::fromLatin1(field(lines[1], "version", QStringLiteral("[0-9]+(\\.[0-9]+)*"))));
    for (qsizetype i = 0; i < names.size(); ++i)
        s.files.push_back(fileLine(lines[2 + i], names[i]));
    // Only the canonical base64 of exactly 64 bytes.
    const QByteArray& last = lines[lineCount - 1];
    const QByteArray sig = field(last, "signature", QStringLiteral("[A-Za-z0-9+/]{85}[AQgw]=="));
    s.signature = QByteArray::fromBase64(sig);
    s.signedPart = bytes.left(bytes.size() - last.size() - 1);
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

void VerifyUpdateFile(const UpdateFile& stated, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(QStringLiteral("无法读取升级文件 %1：%2").arg(stated.name, file.errorString()));
    if (static_cast<quint64>(file.size()) != stated.size)
        refuse(QStringLiteral("升级文件 %1 有%2字节，声明的是%3字节")
                   .arg(stated.name)
                   .arg(file.size())
                   .arg(stated.size));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        refuse(QStringLiteral("无法读取升级文件 %1：%2").arg(stated.name, file.errorString()));
    if (hash.result() != stated.sha256)
        refuse(QStringLiteral("升级文件 %1 与声明的摘要不符").arg(stated.name));
}

} // namespace korvan
