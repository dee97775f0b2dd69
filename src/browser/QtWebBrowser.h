#pragma once

#include "browser/EngineView.h"
#include "platform/WebBrowser.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>

namespace korvan {

// The portal browser over a web engine view (EngineView). The view is made
// on first use by the factory (the window's browser box creates its engine
// lazily), and made again when it was destroyed since. Each DOM step
// runs a small script, wrapped in try/catch, and waits for its answer in a
// nested event loop with a time limit; every text from outside reaches the
// script as a JSON string literal.
//
// The structural steps (find, kind checks, set value, submit, click, body
// text) run in an isolated script world: the page shares the document with
// it but not its JavaScript objects, so a page that redefines
// getElementById, a prototype's submit or click, instanceof or innerText
// cannot change what the client finds, fills in or reads. Only ExecScript,
// which calls the page's own functions, runs in the page's main world.
//
// TLS: the engine verifies certificates against the system and NSS trust
// stores. A certificate it rejects is accepted only on the portal's HTTPS
// port and only when its public key matches the configured SHA-256 pin.
class QtWebBrowser final : public QObject, public WebBrowser {
public:
    using ViewFactory = std::function<EngineView*()>;
    struct Options {
        QString portalHost; // host[:port] of the portal, as in the endpoints
        QString certPin;    // base64 SHA-256 of the SPKI; empty: no pin
        int stepTimeoutMs = 10000;
    };

    QtWebBrowser(ViewFactory factory, Options options, QObject* parent = nullptr);
    ~QtWebBrowser() override;

    void Navigate(const QString& url) override;
    QString LocationURL() const override;
    void SetDocumentCompleteHandler(std::function<void()> handler) override;
    QString BodyText() override;
    ElementKind ElementById(const QString& id) override;
    void SetInputValue(const QString& id, const QString& value) override;
    void SubmitForm(const QString& id) override;
    void Click(const QString& id) override;
    void ExecScript(const QString& code) override;

    // Lets the view go, and with it the page's renderer process (some 65 MB
    // while the client is online), keeping the location it showed:
    // LocationURL() answers it until the next navigation, which makes a new
    // view. Only for a page nobody needs the document of any more; a DOM
    // step before the next navigation would meet an empty page.
    void ReleaseView();

    // BodyText returns at most this many UTF-16 code units (1 MiB of text in
    // memory as the page holds it): a page cannot make the client copy
    // whatever it likes into its own memory.
    static constexpr int kBodyTextLimit = 1 << 19;

    // Whether a certificate the engine rejected for `url` is accepted: only
    // on https at the portal's host and port 8443, and only when the leaf's
    // pin (QtEngineView::PublicKeyPin) is the configured one.
    static bool AcceptsRejectedCertificate(const QUrl& url, const QString& leafPin,
                                           const QString& portalHost, const QString& pin);
    // A JavaScript string literal that evaluates to exactly `text`.
    static QString JsString(const QString& text);

private:
    EngineView* ensureView();
    // Runs `body` (a function body that may `return` a value) in the script
    // world `worldId` and returns its value; raises KorvanError with the
    // page's error or on the limit.
    QVariant run(const QString& body, quint32 worldId);
    // The structural steps' world, isolated from the page's own scripts.
    QVariant runIsolated(const QString& body);
    void onLoadStarted();
    void onLoadFinished(bool ok);

    ViewFactory factory_;
    Options options_;
    // The view, valid while its widget lives.
    EngineView* view_ = nullptr;
    QPointer<QWidget> viewWidget_;
    std::function<void()> complete_;
    bool failed_ = false;
    QString failedUrl_;
    // The location of the view ReleaseView let go; empty otherwise.
    QString releasedLocation_;
};

} // namespace korvan
