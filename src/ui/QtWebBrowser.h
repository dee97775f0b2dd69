#pragma once

#include "platform/WebBrowser.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWebEngineView>
#include <functional>

class QSslCertificate;
class QWebEngineCertificateError;

namespace korvan {

// The portal browser over QtWebEngine. The view is made on first use by the
// factory (the window's browser box creates its engine lazily). Each DOM step
// runs a small script in the page's main world, wrapped in try/catch, and
// waits for its answer in a nested event loop with a time limit; every text
// from outside reaches the script as a JSON string literal.
//
// TLS: the engine verifies certificates against the system and NSS trust
// stores. A certificate it rejects is accepted only on the portal's HTTPS
// port and only when its public key matches the configured SHA-256 pin.
class QtWebBrowser final : public QObject, public WebBrowser {
public:
    using ViewFactory = std::function<QWebEngineView*()>;
    struct Options {
        QString portalHost; // host[:port] of the portal, as in the endpoints
        QString certPin;    // base64 SHA-256 of the SPKI; empty: no pin
        int stepTimeoutMs = 10000;
    };

    QtWebBrowser(ViewFactory factory, Options options, QObject* parent = nullptr);

    void Navigate(const QString& url) override;
    QString LocationURL() const override;
    void SetDocumentCompleteHandler(std::function<void()> handler) override;
    QString BodyText() override;
    ElementKind ElementById(const QString& id) override;
    void SetInputValue(const QString& id, const QString& value) override;
    void SubmitForm(const QString& id) override;
    void Click(const QString& id) override;
    void ExecScript(const QString& code) override;

    QWebEngineView* view() const { return view_; }

    // The pin of a certificate: base64 of SHA-256 over its SubjectPublicKeyInfo.
    static QString PublicKeyPin(const QSslCertificate& certificate);
    // A JavaScript string literal that evaluates to exactly `text`.
    static QString JsString(const QString& text);

private:
    QWebEngineView* ensureView();
    // Runs `body` (a function body that may `return` a value) and returns
    // its value; raises KorvanError with the page's error or on the limit.
    QVariant run(const QString& body);
    void onLoadStarted();
    void onLoadFinished(bool ok);
    void onCertificateError(const QWebEngineCertificateError& error);

    ViewFactory factory_;
    Options options_;
    QPointer<QWebEngineView> view_;
    std::function<void()> complete_;
    bool failed_ = false;
    QString failedUrl_;
};

} // namespace korvan
