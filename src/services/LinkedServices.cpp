#include "platform/ServiceFactory.h"
#include "services/CurlDownloader.h"
#include "services/CurlHttpClient.h"
#include "services/CurlProbeCheck.h"
#include "services/LibsecretStore.h"
#include "services/OpenSslUpdateVerifier.h"

namespace korvan {

namespace {

class Linked final : public ServiceFactory {
public:
    std::unique_ptr<HttpClient> MakeHttpClient() override {
        return std::make_unique<CurlHttpClient>();
    }
    std::unique_ptr<Downloader> MakeDownloader() override {
        return std::make_unique<CurlDownloader>();
    }
    std::unique_ptr<ProbeCheck> MakeProbeCheck() override {
        return std::make_unique<CurlProbeCheck>();
    }
    std::unique_ptr<UpdateVerifier> MakeUpdateVerifier(const QString& publicKeyBase64) override {
        return std::make_unique<OpenSslUpdateVerifier>(publicKeyBase64);
    }
    std::unique_ptr<SecretStore> MakeSecretStore() override {
        return std::make_unique<LibsecretStore>();
    }
};

} // namespace

ServiceFactory& LinkedServices() {
    static Linked linked;
    return linked;
}

} // namespace korvan
