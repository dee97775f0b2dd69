#include "browser/QtWebBrowser.h"

#include "core/Errors.h"
#include "core/SecretWipe.h"

#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace korvan {

QtWebBrowser::QtWebBrowser(ViewFactory factory, Options options, QObject* parent)
    : QObject(parent), factory_(std::move(factory)), options_(std::move(options)) {}

QtWebBrowser::~QtWebBrowser() {
    // The view may outlive us (it belongs to its window): its handlers
    // point here.
    if (viewWidget_)
        view_->setHandlers({});
}

EngineView* QtWebBrowser::ensureView() {
    if (viewWidget_)
        return view_;
    view_ = factory_();
    if (!view_ || !view_->widget())
        throw KorvanError(QStringLiteral("浏览器控件不可用"));
    viewWidget_ = view_->widget();
    releasedLocation_.clear(); // the new view's location is its own
    EngineView::Handlers handlers;
    handlers.loadStarted = [this] { onLoadStarted(); };
    handlers.loadFinished = [this](bool ok) { onLoadFinished(ok); };
    handlers.certificateRejected = [this](const QUrl& url, const QString& leafPin) {
        return AcceptsRejectedCertificate(url, leafPin, options_.portalHost, options_.certPin);
    };
    view_->setHandlers(std::move(handlers));
    return view_;
}

void QtWebBrowser::Navigate(const QString& url) {
    EngineView* v = ensureView();
    failed_ = false;
    v->load(QUrl(url));
}

void QtWebBrowser::ReleaseView() {
    if (!viewWidget_)
        return;
    // Read before the view goes: after a failed load this is the failed
    // location's form, which stays as it is (failed_ is kept).
    const QString location = LocationURL();
    view_->setHandlers({});
    delete viewWidget_.data();
    view_ = nullptr;
    releasedLocation_ = location;
}

namespace {

// A URL as the browser holds it: fully percent-encoded. The pretty form
// would decode %20 to a blank and %E5%8C%97 to 北, text the browser never
// held, so logged addresses and prefix comparisons would be wrong.
QString Encoded(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

QString QtWebBrowser::LocationURL() const {
    if (failed_)
        return QString::fromLatin1(kFailedLoadPrefix) + failedUrl_;
    if (viewWidget_)
        return Encoded(view_->url());
    return releasedLocation_.isEmpty() ? QStringLiteral("about:blank") : releasedLocation_;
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
        failedUrl_ = viewWidget_ ? Encoded(view_->url()) : QString();
    if (complete_)
        complete_();
}

bool QtWebBrowser::AcceptsRejectedCertificate(const QUrl& url, const QString& leafPin,
                                              const QString& portalHost, const QString& pin) {
    const bool portal = url.scheme() == QLatin1String("https") &&
                        url.host() == portalHost.section(QLatin1Char(':'), 0, 0) &&
                        url.port(443) == 8443;
    // No key read, no pin: an empty pin never stands for a certificate.
    return portal && !pin.isEmpty() && !leafPin.isEmpty() && leafPin == pin;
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

QVariant QtWebBrowser::run(const QString& body, quint32 worldId) {
    EngineView* v = ensureView();
    QString script =
        QStringLiteral("(function(){try{return {ok:true,value:(function(){%1})()};}"
                       "catch(e){return {ok:false,error:(e&&e.name&&e.message!==undefined)?"
                       "e.name+': '+e.message:String(e)};}})()")
            .arg(body);
    // A step may carry the password (SetInputValue); the engine keeps its own copy.
    const auto wipe = qScopeGuard([&] { WipeSecret(script); });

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
    v->runJavaScript(script, worldId, [answer](const QVariant& r) {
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

QVariant QtWebBrowser::runIsolated(const QString& body) {
    return run(body, EngineView::kIsolatedWorld);
}

QString QtWebBrowser::BodyText() {
    // Cut inside the page, before the text crosses to us; never between the
    // two halves of a surrogate pair.
    return runIsolated(QStringLiteral("var b=document.body;if(!b)return '';"
                                      "var t=b.innerText;if(t.length<=%1)return t;"
                                      "var n=%1;var c=t.charCodeAt(n-1);"
                                      "if(c>=0xD800&&c<=0xDBFF)n--;"
                                      "return t.slice(0,n);")
                           .arg(kBodyTextLimit))
        .toString();
}

WebBrowser::ElementKind QtWebBrowser::ElementById(const QString& id) {
    const QString kind =
        runIsolated(QStringLiteral("var e=document.getElementById(%1);"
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
    // The value may be the password: our copies of it are wiped once the
    // engine has the script, however the step ends.
    QString literal = JsString(value);
    QString script = QStringLiteral("var e=document.getElementById(%1);"
                                    "if(!(e instanceof HTMLInputElement))"
                                    "throw new TypeError('element '+%1+' is not an input field');"
                                    "e.value=%2;")
                         .arg(JsString(id), literal);
    const auto wipe = qScopeGuard([&] {
        WipeSecret(literal);
        WipeSecret(script);
    });
    runIsolated(script);
}

void QtWebBrowser::SubmitForm(const QString& id) {
    // Through the prototype: a field named "submit" would hide form.submit.
    runIsolated(QStringLiteral("var f=document.getElementById(%1);"
                               "if(!(f instanceof HTMLFormElement))"
                               "throw new TypeError('element '+%1+' is not a form');"
                               "HTMLFormElement.prototype.submit.call(f);")
                    .arg(JsString(id)));
}

void QtWebBrowser::Click(const QString& id) {
    // The click event still reaches the page's own handlers, as a user's
    // click would.
    runIsolated(QStringLiteral("var e=document.getElementById(%1);"
                               "if(!e)throw new TypeError('no element '+%1);"
                               "HTMLElement.prototype.click.call(e);")
                    .arg(JsString(id)));
}

void QtWebBrowser::ExecScript(const QString& code) {
    // Global eval of the code as a string, in the page's main world: it calls
    // the page's own functions (logoutImpl), as the page's scripts do.
    run(QStringLiteral("(0,eval)(%1);").arg(JsString(code)), EngineView::kMainWorld);
}

} // namespace korvan
