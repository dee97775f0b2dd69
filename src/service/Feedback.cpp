#include "service/Feedback.h"

#include "core/LogManagement.h"
#include "core/Notifier.h"
#include "core/Text.h"
#include "platform/HttpClient.h"
#include "service/ServiceText.h"
#include "service/UsageReport.h"

namespace korvan {

QString BuildFeedbackDocument(const QString& contact, const QString& content) {
    // The blanks are part of the format the service has always received.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>   <reqInfo>       <req>   "
                          "<mobile></mobile>   <contact>") +
           XmlEscape(contact) + QStringLiteral("</contact> ") + QStringLiteral("   <content>") +
           XmlEscape(content) + QStringLiteral("</content>") +
           QStringLiteral("           <pcNo></pcNo>") +
           QStringLiteral("           <channelNo></channelNo>") +
           QStringLiteral("           <osVersion></osVersion>") +
           QStringLiteral("           <clientVersion></clientVersion>") +
           QStringLiteral("       </req>") + QStringLiteral("   </reqInfo>");
}

void SubmitFeedback(FeedbackView& view, HttpClient& IdHTTP1, Notifier& notifier,
                    const QString& url) {
    const QString content = view.ContentText();
    if (TrimBlanks(content).isEmpty()) {
        notifier.warn(QStringLiteral("请填写反馈内容！"));
        return;
    }
    // The service reads line breaks as the edit control it was written for
    // reports them; Qt's edit reports a lone LF.
    const QString document = BuildFeedbackDocument(view.ContactText(), CrLfLineBreaks(content));
    // Stays on the shared client for its later requests, as it always has.
    IdHTTP1.settings().contentType = QByteArrayLiteral("application/x-www-form-urlencoded");
    // Only an answer of the service's own (a 2xx read whole) is a sent
    // opinion. Anything else keeps the user's text for another try: thanking
    // them for a comment that never arrived loses it for good.
    bool sent = false;
    try {
        (void)IdHTTP1.Post(url, EncodeFormBody({QStringLiteral("xmlData=") + document}),
                           kFeedbackAnswerCap);
        sent = true;
    } catch (const AnswerTooLarge& e) {
        // Not the service's answer but someone else's on the way: worth a
        // line for whoever reads the log.
        WriteLog(QStringLiteral("提交意见反馈,exception:") + e.message());
    } catch (const std::exception&) {
        // The service is down or said no; the notice tells the user.
    }
    if (!sent) {
        notifier.warn(QStringLiteral("提交失败，请稍后再试！"));
        return;
    }
    view.ClearFeedback();
    notifier.warn(QStringLiteral("您的意见已提交！"));
}

} // namespace korvan
