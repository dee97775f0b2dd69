#pragma once

#include "platform/ProbeCheck.h"

namespace korvan {

// The probe request over libcurl: a GET without cookies or redirects whose
// body is read and dropped, so a slow or endless page cannot hold the
// caller beyond the limits.
class CurlProbeCheck final : public ProbeCheck {
public:
    struct Limits {
        int connectMs = 3000;
        int requestMs = 5000;
    };

    CurlProbeCheck() = default;
    explicit CurlProbeCheck(Limits limits) : limits_(limits) {}

    ProbeAnswer Check(const QString& url) override;

private:
    Limits limits_;
};

} // namespace korvan
