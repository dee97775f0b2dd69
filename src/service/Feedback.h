#pragma once

#include <QString>

namespace korvan {

class HttpClient;
class Notifier;

// The feedback panel's fields as the submission sees them.
class FeedbackView {
public:
    virtual ~FeedbackView() = default;
    virtual QString ContentText() const = 0; // RichEditContent, as typed
    virtual QString ContactText() const = 0; // EditContact, as typed
    virtual void ClearFeedback() = 0;        // empties both
};

// The feedback document, blanks included, with both texts as typed (escaped
// for XML).
QString BuildFeedbackDocument(const QString& contact, const QString& content);

// The most the feedback post's answer may hold; it is read and dropped.
inline constexpr qsizetype kFeedbackAnswerCap = 64 * 1024;

// The submit button: refuses blank content with a notice, else posts the
// document (its content's line breaks as CR LF) as "xmlData=" on IdHTTP1 to
// url. Sent (a 2xx answer): clears the fields and confirms. Not sent (no
// connection, another status, an answer past its cap, which is logged):
// keeps both texts and says it failed. Never raises.
void SubmitFeedback(FeedbackView& view, HttpClient& IdHTTP1, Notifier& notifier,
                    const QString& url);

} // namespace korvan
