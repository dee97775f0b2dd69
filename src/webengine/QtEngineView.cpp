#include "webengine/QtEngineView.h"

#include <QCryptographicHash>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSslCertificate>
#include <QSslKey>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace korvan {

static_assert(EngineView::kMainWorld == QWebEngineScript::MainWorld);
static_assert(EngineView::kIsolatedWorld == QWebEngineScript::ApplicationWorld);

QtEngineView::QtEngineView(QWebEngineView* view) : QObject(view), view_(view) {
    QWebEnginePage* page = view_->page();
    // Nobody sees a tab icon here, and each page's /favicon.ico would be one
    // more request after every load.
    page->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        if (handlers_.loadStarted)
            handlers_.loadStarted();
    });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (handlers_.loadFinished)
            handlers_.loadFinished(ok);
    });
    connect(page, &QWebEnginePage::certificateError, this, &QtEngineView::onCertificateError);
}

QtEngineView* QtEngineView::Over(QWebEngineView* view) {
    return new QtEngineView(view);
}

void QtEngineView::PrepareRendering() {
    static bool done = false;
    if (done)
        return;
    done = true;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

EngineView* QtEngineView::Create(QWidget* parent) {
    PrepareRendering();
    return new QtEngineView(new QWebEngineView(parent));
}

QWidget* QtEngineView::widget() {
    return view_;
}

void QtEngineView::load(const QUrl& url) {
    view_->load(url);
}

QUrl QtEngineView::url() const {
    return view_->url();
}

void QtEngineView::runJavaScript(const QString& script, quint32 world,
                                 std::function<void(const QVariant&)> done) {
    view_->page()->runJavaScript(script, world, std::move(done));
}

void QtEngineView::setHandlers(Handlers handlers) {
    handlers_ = std::move(handlers);
}

QString QtEngineView::PublicKeyPin(const QSslCertificate& certificate) {
    const QSslKey key = certificate.publicKey();
    if (key.isNull())
        return {};
    const QByteArray spki = key.toDer();
    if (spki.isEmpty())
        return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toBase64());
}

void QtEngineView::onCertificateError(const QWebEngineCertificateError& error) {
    // Without a handler the engine's own answer stands: rejected. (Another
    // adapter over the same view may hold the handler.)
    if (!handlers_.certificateRejected)
        return;
    QWebEngineCertificateError e = error;
    const QList<QSslCertificate> chain = e.certificateChain();
    if (handlers_.certificateRejected(e.url(),
                                      chain.isEmpty() ? QString() : PublicKeyPin(chain.first())))
        e.acceptCertificate();
    else
        e.rejectCertificate();
}

} // namespace korvan
