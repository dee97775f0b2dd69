#pragma once

namespace korvan {

// One named HTTP client (cookies kept, no redirects, exact header order, time limits). Linux: libcurl.
class HttpClient {
public:
    virtual ~HttpClient() = default;
};

} // namespace korvan
