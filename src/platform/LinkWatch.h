#pragma once

#include "portal/KeepOnline.h"

#include <QString>
#include <functional>

namespace korvan {

// Listens for what the system says about the wireless link and the machine
// (NetworkManager's signals, logind's wake-up) on behalf of keep-online.
// What it hears arrives through `heard` on the calling thread, while its
// event loop runs. Nothing here waits without a time limit.
class LinkWatch {
public:
    using Heard = std::function<void(LinkSignal)>;
    using Say = std::function<void(const QString&)>;
    virtual ~LinkWatch() = default;

    // Subscribes. A bus that is not there now is looked for again by Check().
    virtual void Start(Heard heard, Say say) = 0;
    // Called every few seconds: notices a lost bus and subscribes again once
    // it is back (heard as LinkSignal::BusBack).
    virtual void Check() = 0;
    // Whether the subscription is in place.
    virtual bool Listening() const = 0;
};

} // namespace korvan
