#pragma once

#include <QString>

namespace korvan {

// What a request for the probe page met. The public page answers as itself
// once the subscriber is signed on; until then the portal takes its place
// and sends the browser to its logon page.
struct ProbeAnswer {
    enum class Kind {
        Page,        // a 2xx answer: the page itself
        Intercepted, // a redirect: something else took the page's place
        Other,       // an answer that is neither (an error status)
        NoAnswer,    // no answer within the limits
    };
    Kind kind = Kind::NoAnswer;
    int status = 0;
    QString location; // where a redirect points
    QString reason;   // why there was no answer
};

// One request for the probe page, redirects not followed, within a time
// limit. The headless client's status and keep-online look with it; the
// logon sequence itself never does (its browser is the only channel to the
// portal).
class ProbeCheck {
public:
    virtual ~ProbeCheck() = default;
    virtual ProbeAnswer Check(const QString& url) = 0;
};

} // namespace korvan
