// Time from the logon click to the end of the post-logon routine, per flow,
// with the link already up (the wireless link and the network checks answer
// at once) and the real QtWebEngine browser against the local testbed portal
// over verified HTTPS. Broken down into page loads (from the action that
// loads a page to its document-complete), DOM steps (the synchronous script
// calls) and the rest (log, pumping, the post-logon routine).
//   cold   the first logon of a run: the web engine's view is created inside it
//   warm   later logons, the view already there
//   class_b_new_view   later class B logons, each making a view (and so a
//          renderer) of its own: the window lets the page go after a logon
//          whose logoff does not need it, so its next logon runs like this
// Usage (under scripts/test-env, ports 8001/8443/8080 free):
//   build/bench/portal_logon_bench [runs]        (default 7)

#include "browser/QtWebBrowser.h"
#include "browser/WebEngineModule.h"
#include "support/PortalTestbed.h"
#include "support/PortalWorld.h"
#include "webengine/QtEngineView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace korvan;
using namespace korvan::test;

namespace {

// Passes every call through and times it.
class TimingBrowser final : public WebBrowser {
public:
    explicit TimingBrowser(WebBrowser& inner) : inner_(inner) { clock_.start(); }
    qint64 domNs = 0, loadNs = 0;
    int loads = 0, steps = 0;

    // Runs one DOM step and adds its time.
    template <typename F> auto dom(F&& f) {
        const qint64 t = clock_.nsecsElapsed();
        auto r = f();
        domNs += clock_.nsecsElapsed() - t;
        ++steps;
        return r;
    }

    void Navigate(const QString& url) override {
        inner_.Navigate(url);
        startLoad();
    }
    QString LocationURL() const override { return inner_.LocationURL(); }
    void SetDocumentCompleteHandler(std::function<void()> h) override {
        inner_.SetDocumentCompleteHandler([this, h = std::move(h)] {
            if (loadStart_ >= 0) {
                loadNs += clock_.nsecsElapsed() - loadStart_;
                loadStart_ = -1;
                ++loads;
            }
            h();
        });
    }
    QString BodyText() override {
        return dom([&] { return inner_.BodyText(); });
    }
    ElementKind ElementById(const QString& id) override {
        return dom([&] { return inner_.ElementById(id); });
    }
    void SetInputValue(const QString& id, const QString& v) override {
        dom([&] {
            inner_.SetInputValue(id, v);
            return 0;
        });
    }
    void SubmitForm(const QString& id) override {
        dom([&] {
            inner_.SubmitForm(id);
            return 0;
        });
        startLoad();
    }
    void Click(const QString& id) override {
        dom([&] {
            inner_.Click(id);
            return 0;
        });
        startLoad();
    }
    void ExecScript(const QString& code) override {
        dom([&] {
            inner_.ExecScript(code);
            return 0;
        });
    }

private:
    void startLoad() { loadStart_ = clock_.nsecsElapsed(); }
    WebBrowser& inner_;
    QElapsedTimer clock_;
    qint64 loadStart_ = -1;
};

struct Sample {
    double total, loads, dom, rest;
    int pageLoads, domSteps;
    bool ok;
};

// With `view` null, each logon makes a view of its own and lets it go at
// the end, as the window does after a logon whose logoff needs no page.
Sample runOnce(QWebEngineView* view, const QStringList& scene, const QString& number) {
    PortalTestbed tb(PortalAccounts(QStringLiteral("karu2026")) + scene);
    QString error;
    if (!tb.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return {0, 0, 0, 0, 0, 0, false};
    }
    ScopedWorkingDir wd;
    Events ev;
    SystemClock clock;
    FakeView v(ev);
    FakeNotifier notifier(ev);
    FakeWireless wireless(ev);
    FakeInternet internet;
    QtEventPump pump;
    FakeSecrets secrets;
    OnlineState state;
    Endpoints::Settings s;
    s.PortalHost = "127.0.0.1";
    s.ProbeUrl = "http://127.0.0.1:8080";
    Endpoints endpoints(s);
    QtWebBrowser real(
        [&]() -> EngineView* {
            return view ? QtEngineView::Over(view) : QtEngineView::Create(nullptr);
        },
        {"127.0.0.1", {}, 10000});
    TimingBrowser browser(real);
    PortalDeps d{v, state, clock, pump, notifier, endpoints};
    d.wireless = &wireless;
    d.internet = &internet;
    d.browser = &browser;
    d.secrets = &secrets;
    Portal portal(d);
    v.number = number;
    v.password = QStringLiteral("karu2026");

    QElapsedTimer t;
    t.start();
    portal.ImageLogonClick();
    const double total = t.nsecsElapsed() / 1e6;
    if (!view)
        real.ReleaseView();
    const double loads = browser.loadNs / 1e6, dom = browser.domNs / 1e6;
    return {total, loads, dom, total - loads - dom, browser.loads, browser.steps, state.LoggedOn};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    PortalTrust::Install();
    // As the client starts its engine.
    PrepareWebEngine();
    QtEngineView::PrepareRendering();
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    struct Flow {
        const char* name;
        QStringList scene;
        QString number;
    } flows[] = {
        {"already_online", {"portal.state.signed_on=1"}, kPortalNumberA},
        {"already_signed_on",
         {"portal.state.signed_on=1", "portal.keep_intercepting=1"},
         kPortalNumberA},
        {"class_a", {}, kPortalNumberA},
        {"class_b", {}, kPortalNumberB},
    };
    for (const Flow& f : flows) {
        // A fresh view per flow: its first logon is the cold one.
        QWebEngineView view;
        std::vector<double> total, loads, dom, rest;
        Sample cold{};
        for (int i = 0; i <= runs; ++i) {
            const Sample s = runOnce(&view, f.scene, f.number);
            if (!s.ok) {
                std::fprintf(stderr, "%s: logon failed\n", f.name);
                return 1;
            }
            if (i == 0) {
                cold = s;
                continue;
            }
            total.push_back(s.total);
            loads.push_back(s.loads);
            dom.push_back(s.dom);
            rest.push_back(s.rest);
            if (i == runs)
                std::printf("portal_logon_%s_page_loads: %d count\n"
                            "portal_logon_%s_dom_steps: %d count\n",
                            f.name, s.pageLoads, f.name, s.domSteps);
        }
        std::printf("portal_logon_%s_cold_total: %.1f ms\n", f.name, cold.total);
        std::printf("portal_logon_%s_warm_total: %.1f ms\n", f.name, median(total));
        std::printf("portal_logon_%s_warm_page_loads: %.1f ms\n", f.name, median(loads));
        std::printf("portal_logon_%s_warm_dom_steps: %.1f ms\n", f.name, median(dom));
        std::printf("portal_logon_%s_warm_rest: %.1f ms\n", f.name, median(rest));
        std::fflush(stdout);
    }
    // The engine is up (the flows above), as at a window's later logon.
    std::vector<double> fresh;
    for (int i = 0; i < runs; ++i) {
        const Sample s = runOnce(nullptr, {}, kPortalNumberB);
        if (!s.ok) {
            std::fprintf(stderr, "class_b_new_view: logon failed\n");
            return 1;
        }
        fresh.push_back(s.total);
    }
    std::printf("portal_logon_class_b_new_view_total: %.1f ms\n", median(fresh));
    return 0;
}
