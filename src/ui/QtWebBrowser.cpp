#include "ui/QtWebBrowser.h"

#include "core/Errors.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QSslCertificate>
#include <QSslKey>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <memory>

namespace korvan {

QtWebBrowser::QtWebBrowser(ViewFactory factory, Options options, QObject* parent)
    : QObject(parent), factory_(std::move(factory)), options_(std::move(options)) {}

QWebEngineView* QtWebBrowser::ensureView() {
    if (view_)
        return view_;
    view_ = factory_();
    if (!view_)
        throw KorvanError(QStringLiteral("浏览器控件不可用"));
    QWebEnginePage* page = view_->page();
    connect(page, &QWebEnginePage::loadStarted, this, &QtWebBrowser::onLoadStarted);
    connect(page, &QWebEnginePage::loadFinished, this, &QtWebBrowser::onLoadFinished);
    connect(page, &QWebEnginePage::certificateError, this, &QtWebBrowser::onCertificateError);
    return view_;
}

void QtWebBrowser::Navigate(const QString& url) {
    QWebEngineView* v = ensureView();
    failed_ = false;
    v->load(QUrl(url));
}

QString QtWebBrowser::LocationURL() const {
    if (failed_)
        return QString::fromLatin1(kFailedLoadPrefix) + failedUrl_;
    return view_ ? view_->url().toString() : QStringLiteral("about:blank");
}

void QtWebBrowser::SetDocumentCompleteHandler(std::function<void()> handler) {
    complete_ = std::move(handler);
}

void QtWebBrowser::onLoadStarted() {
    failed_ = false;
}

void QtWebBrowser::onLoadFinished(bool ok) {
    // An error page is a document too, but never the page that failed: the
    // location says so, and nothing on it is read as the portal's.
    failed_ = !ok;
    if (!ok)
        failedUrl_ = view_ ? view_->url().toString() : QString();
    if (complete_)
        complete_();
}

void QtWebBrowser::onCertificateError(const QWebEngineCertificateError& error) {
    QWebEngineCertificateError e = error;
    const QUrl url = error.url();
    QString portalHost = options_.portalHost;
    portalHost = portalHost.section(QLatin1Char(':'), 0, 0);
    const bool portal =
        url.scheme() == QLatin1String("https") && url.host() == portalHost && url.port(443) == 8443;
    const QList<QSslCertificate> chain = error.certificateChain();
    if (portal && !options_.certPin.isEmpty() && !chain.isEmpty() &&
        PublicKeyPin(chain.first()) == options_.certPin) {
        e.acceptCertificate();
        return;
    }
    e.rejectCertificate();
}

QString QtWebBrowser::PublicKeyPin(const QSslCertificate& certificate) {
    const QByteArray spki = certificate.publicKey().toDer();
    return QString::fromLatin1(
        QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toBase64());
}

QString QtWebBrowser::JsString(const QString& text) {
    // Printable ASCII goes in as it is and every other UTF-16 unit as \uXXXX:
    // JSON would leave line and paragraph separators raw (a syntax error for
    // engines before ES2019) and turn a lone surrogate half into U+FFFD.
    QString out(1, u'"');
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += u'\\';
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out + u'"';
}

QVariant QtWebBrowser::run(const QString& body) {
    QWebEngineView* v = ensureView();
    const QString script =
        QStringLiteral("(function(){try{return {ok:true,value:(function(){%1})()};}"
                       "catch(e){return {ok:false,error:(e&&e.name&&e.message!==undefined)?"
                       "e.name+': '+e.message:String(e)};}})()")
            .arg(body);

    struct Answer {
        bool done = false;
        QVariant value;
        QEventLoop* loop = nullptr;
    };
    auto answer = std::make_shared<Answer>();
    QEventLoop loop;
    answer->loop = &loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    v->page()->runJavaScript(script, QWebEngineScript::MainWorld, [answer](const QVariant& r) {
        answer->done = true;
        answer->value = r;
        if (answer->loop)
            answer->loop->quit();
    });
    if (!answer->done) {
        limit.start(options_.stepTimeoutMs);
        loop.exec(QEventLoop::AllEvents);
    }
    answer->loop = nullptr; // a late answer finds nobody waiting
    if (!answer->done)
        throw KorvanError(QStringLiteral("页面没有响应"));
    const QVariantMap m = answer->value.toMap();
    if (m.isEmpty())
        throw KorvanError(QStringLiteral("页面已关闭或正在加载"));
    if (!m.value(QStringLiteral("ok")).toBool())
        throw KorvanError(m.value(QStringLiteral("error")).toString());
    return m.value(QStringLiteral("value"));
}

QString QtWebBrowser::BodyText() {
    return run(QStringLiteral("return document.body?document.body.innerText:'';")).toString();
}

WebBrowser::ElementKind QtWebBrowser::ElementById(const QString& id) {
    const QString kind = run(QStringLiteral("var e=document.getElementById(%1);"
                                            "if(!e)return 'none';"
                                            "if(e instanceof HTMLInputElement)return 'input';"
                                            "if(e instanceof HTMLFormElement)return 'form';"
                                            "return 'other';")
                                 .arg(JsString(id)))
                             .toString();
    if (kind == QLatin1String("input"))
        return ElementKind::Input;
    if (kind == QLatin1String("form"))
        return ElementKind::Form;
    if (kind == QLatin1String("other"))
        return ElementKind::Other;
    return ElementKind::None;
}

void QtWebBrowser::SetInputValue(const QString& id, const QString& value) {
    run(QStringLiteral("var e=document.getElementById(%1);"
                       "if(!(e instanceof HTMLInputElement))"
                       "throw new TypeError('element '+%1+' is not an input field');"
                       "e.value=%2;")
            .arg(JsString(id), JsString(value)));
}

void QtWebBrowser::SubmitForm(const QString& id) {
    // Through the prototype: a field named "submit" would hide form.submit.
    run(QStringLiteral("var f=document.getElementById(%1);"
                       "if(!(f instanceof HTMLFormElement))"
                       "throw new TypeError('element '+%1+' is not a form');"
                       "HTMLFormElement.prototype.submit.call(f);")
            .arg(JsString(id)));
}

void QtWebBrowser::Click(const QString& id) {
    run(QStringLiteral("var e=document.getElementById(%1);"
                       "if(!e)throw new TypeError('no element '+%1);"
                       "HTMLElement.prototype.click.call(e);")
            .arg(JsString(id)));
}

void QtWebBrowser::ExecScript(const QString& code) {
    // Global eval of the code as a string: it runs in the page's scope, as the
    // page's own scripts do.
    run(QStringLiteral("(0,eval)(%1);").arg(JsString(code)));
}

} // namespace korvan
