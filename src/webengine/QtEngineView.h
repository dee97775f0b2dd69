#pragma once

#include "browser/EngineView.h"

#include <QObject>
#include <QPointer>

class QSslCertificate;
class QWebEngineCertificateError;
class QWebEngineView;

namespace korvan {

// EngineView over a QWebEngineView. The adapter is a child of the view, so
// it ends with it.
class QtEngineView final : public QObject, public EngineView {
public:
    // An adapter for `view` (made by the caller, e.g. with a page of its own
    // profile); the view owns it.
    static QtEngineView* Over(QWebEngineView* view);
    // A new view, child of `parent`, with its adapter. The first call sets
    // the engine's rendering up (see PrepareRendering).
    static EngineView* Create(QWidget* parent);

    // The engine draws in software, through Qt Quick's software renderer,
    // without a GPU process: a portal page needs no GPU, and the client then
    // never loads the system's GL stack (on a machine without a GPU, Mesa's
    // llvmpipe: tens of MB and ~100 ms at start). Call before the first
    // view; later calls do nothing.
    static void PrepareRendering();

    QWidget* widget() override;
    void load(const QUrl& url) override;
    QUrl url() const override;
    void runJavaScript(const QString& script, quint32 world,
                       std::function<void(const QVariant&)> done) override;
    void setHandlers(Handlers handlers) override;

    // The pin of a certificate: base64 of SHA-256 over its
    // SubjectPublicKeyInfo; empty when Qt cannot read the certificate's key
    // (an Ed25519 key, for one), which then matches no pin. Here, with the
    // engine, so that the window itself needs no network library of Qt's.
    static QString PublicKeyPin(const QSslCertificate& certificate);

private:
    explicit QtEngineView(QWebEngineView* view);
    void onCertificateError(const QWebEngineCertificateError& error);

    QWebEngineView* view_;
    Handlers handlers_;
};

} // namespace korvan
