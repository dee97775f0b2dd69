#include "services/CurlProbeCheck.h"

#include "core/Errors.h"
#include "services/CurlSupport.h"

namespace korvan {

namespace {

size_t dropBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

} // namespace

ProbeAnswer CurlProbeCheck::Check(const QString& url) {
    ProbeAnswer answer;
    try {
        char errorBuffer[CURL_ERROR_SIZE] = {};
        curl::EasyHandle easy = curl::newEasy();
        CURL* h = easy.get();
        curl::setCommonOptions(h, errorBuffer, limits_.connectMs);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.requestMs));
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        const QByteArray rawUrl = url.toUtf8();
        curl_easy_setopt(h, CURLOPT_URL, rawUrl.constData());
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &dropBody);
        // The head is capped as every answer's is.
        curl::ResponseHead head;
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &curl::collectHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);

        const CURLcode result = curl_easy_perform(h);
        if (head.overCap) {
            answer.reason = curl::headCapText();
            return answer;
        }
        if (result != CURLE_OK) {
            answer.reason = curl::errorText(result, errorBuffer);
            return answer;
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        answer.status = static_cast<int>(status);
        if (status >= 200 && status <= 299) {
            answer.kind = ProbeAnswer::Kind::Page;
        } else if (status >= 300 && status <= 399) {
            answer.kind = ProbeAnswer::Kind::Intercepted;
            char* location = nullptr;
            if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
                answer.location = QString::fromUtf8(location);
        } else {
            answer.kind = ProbeAnswer::Kind::Other;
        }
    } catch (const std::exception& e) {
        answer.reason = errorText(e);
    }
    return answer;
}

} // namespace korvan
