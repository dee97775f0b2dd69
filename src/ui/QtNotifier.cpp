#include "ui/QtNotifier.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

namespace korvan {

namespace {

// When KORVAN_NOTIFIER_JOURNAL names a file, every box's kind and text is
// appended to it before the box shows, so end-to-end tests can check what
// the user was told (the box itself is answered like a user would).
void journal(const char* kind, const QString& text) {
    const QString path = qEnvironmentVariable("KORVAN_NOTIFIER_JOURNAL");
    if (path.isEmpty())
        return;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(QByteArray(kind) + '\t' + text.toUtf8() + '\n');
}

} // namespace

void InstallQtTranslations() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         folder) ||
        translator->load(QStringLiteral("qtbase_zh_CN"), folder))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

void QtNotifier::showMessage(const QString& text) {
    journal("message", text);
    QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok, owner_);
    box.exec();
}

void QtNotifier::warn(const QString& text) {
    journal("warn", text);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"), text, QMessageBox::Ok, owner_);
    box.exec();
}

void QtNotifier::showError(const QString& text) {
    journal("error", text);
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok, owner_);
    box.exec();
}

} // namespace korvan
