#pragma once

#include <QString>
#include <functional>

namespace korvan {

// The embedded portal browser and its document. Every DOM step is
// synchronous for the caller: it returns once the page has answered (or
// raises KorvanError when the page raised, the step took too long, or an
// element is not of the kind the step needs). Texts given to the page travel
// as data, never as code.
class WebBrowser {
public:
    enum class ElementKind { None, Input, Form, Other };

    virtual ~WebBrowser() = default;

    // Starts loading url and returns at once.
    virtual void Navigate(const QString& url) = 0;
    // The URL of the document shown. After a failed load this is not the
    // URL that failed (an error page is never mistaken for the page asked
    // for): it starts with kFailedLoadPrefix.
    virtual QString LocationURL() const = 0;
    // Called whenever a document has finished loading, failed loads included.
    virtual void SetDocumentCompleteHandler(std::function<void()> handler) = 0;

    // innerText of the document's body; empty when there is none.
    virtual QString BodyText() = 0;
    virtual ElementKind ElementById(const QString& id) = 0;
    // Replace the value of the input field `id`.
    virtual void SetInputValue(const QString& id, const QString& value) = 0;
    // Submit the form `id` as its submit button would; a new document loads.
    virtual void SubmitForm(const QString& id) = 0;
    // Click the element `id` as the user would.
    virtual void Click(const QString& id) = 0;
    // Runs code in the page's own script world; an error it raises is
    // raised to the caller with the page's message.
    virtual void ExecScript(const QString& code) = 0;

    static constexpr const char* kFailedLoadPrefix = "about:neterror#";
};

} // namespace korvan
