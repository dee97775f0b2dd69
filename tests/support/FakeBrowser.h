#pragma once

#include "core/Errors.h"
#include "platform/WebBrowser.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>

namespace korvan::test {

// A portal site in miniature: pages by URL, what a navigation, a submit or a
// click leads to. Loads complete at the next round of events.
class FakeBrowser final : public WebBrowser {
public:
    struct Page {
        QString body;
        std::map<QString, ElementKind> elements;
        // Where submitting a form leads, given the values set on the page.
        std::function<QString(const std::map<QString, QString>&)> onSubmit;
        std::map<QString, QString> clickTo;
        bool hasLogout = true;
    };
    std::map<QString, Page> pages;
    std::map<QString, QString> redirects;
    QString location = QStringLiteral("about:blank");
    std::map<QString, QString> values;
    QStringList scripts;
    bool stalled = false; // loads never complete
    int navigations = 0;
    // Runs inside every DOM step, where the real browser waits for the page's
    // answer in a nested event loop (timer ticks run there).
    std::function<void()> duringStep;

    void Navigate(const QString& url) override {
        ++navigations;
        go(url);
    }
    QString LocationURL() const override { return location; }
    void SetDocumentCompleteHandler(std::function<void()> h) override { complete_ = std::move(h); }
    QString BodyText() override {
        step();
        return page().body;
    }
    ElementKind ElementById(const QString& id) override {
        step();
        auto it = page().elements.find(id);
        return it == page().elements.end() ? ElementKind::None : it->second;
    }
    void SetInputValue(const QString& id, const QString& v) override {
        step();
        values[id] = v;
    }
    void SubmitForm(const QString&) override {
        step();
        go(page().onSubmit(values));
    }
    void Click(const QString& id) override {
        step();
        go(page().clickTo.at(id));
    }
    void ExecScript(const QString& code) override {
        step();
        if (!page().hasLogout)
            throw KorvanError(QStringLiteral("ReferenceError: logoutImpl is not defined"));
        scripts << code;
    }
    // Called by the pump.
    void deliver() {
        if (!pending_ || stalled)
            return;
        pending_ = false;
        location = next_;
        if (complete_)
            complete_();
    }

private:
    void step() {
        if (duringStep)
            duringStep();
    }
    void go(QString url) {
        while (redirects.count(url))
            url = redirects[url];
        next_ = url;
        pending_ = true;
    }
    Page& page() {
        static Page none;
        auto it = pages.find(location);
        return it == pages.end() ? none : it->second;
    }
    std::function<void()> complete_;
    QString next_;
    bool pending_ = false;
};

} // namespace korvan::test
