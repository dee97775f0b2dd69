#pragma once

#include "platform/HttpClient.h"

#include <memory>

namespace korvan {

// One named HTTP client of the window on its own libcurl handle, so that its
// connection is reused from request to request and its cookies stay its own.
// Clients never share a handle: one can be called from an event handler
// while another one's download is pumping events.
class CurlHttpClient final : public HttpClient {
public:
    struct Limits {
        int connectMs = 3000;  // name lookup and connection
        int requestMs = 10000; // the whole request, the answer read to its end
    };

    CurlHttpClient();
    explicit CurlHttpClient(Limits limits);
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    HttpRequestSettings& settings() override { return settings_; }
    HttpResponse Get(const QString& url, qsizetype answerCap) override;
    HttpResponse Post(const QString& url, const QByteArray& body, qsizetype answerCap) override;

private:
    struct Handle;

    HttpResponse perform(const QString& url, const QByteArray* body, qsizetype answerCap);

    Limits limits_;
    HttpRequestSettings settings_;
    std::unique_ptr<Handle> handle_;
};

} // namespace korvan
