#pragma once

#include <QString>
#include <memory>

namespace korvan {

class HttpClient;
class Downloader;
class ProbeCheck;
class UpdateVerifier;
class SecretStore;

// Makes the services built on the network, crypto and keyring libraries
// (libcurl with its TLS stack, OpenSSL, libpsl, libsecret). Those libraries
// are most of what a program of ours loads before main, so the window gets
// them from a module it loads beside its own start (app/ServicesModule),
// while korvan-cli, the tests and the module itself link them in
// (LinkedServices).
class ServiceFactory {
public:
    virtual ~ServiceFactory() = default;
    virtual std::unique_ptr<HttpClient> MakeHttpClient() = 0;
    virtual std::unique_ptr<Downloader> MakeDownloader() = 0;
    virtual std::unique_ptr<ProbeCheck> MakeProbeCheck() = 0;
    virtual std::unique_ptr<UpdateVerifier> MakeUpdateVerifier(const QString& publicKeyBase64) = 0;
    virtual std::unique_ptr<SecretStore> MakeSecretStore() = 0;
};

// The Linux implementations, linked into the program that calls this.
ServiceFactory& LinkedServices();

// The module's entry: `kServicesModuleEntry` returns this table. The module
// file carries the identity of this header and of the interfaces it makes,
// derived from them at build time (ModuleInterfaces.h), so a module left from
// another build is refused before it is loaded (core/ModuleLoader).
inline constexpr char kServicesModuleEntry[] = "korvan_services_module";
inline constexpr char kServicesModuleFile[] = "korvan-services.so";
struct ServicesModuleTable {
    ServiceFactory* (*factory)();
};

} // namespace korvan
