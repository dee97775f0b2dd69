#include "app/ServicesModule.h"

#include "ModuleInterfaces.h"
#include "core/Errors.h"
#include "core/InstallLayout.h"
#include "core/LogManagement.h"
#include "core/ModuleLoader.h"
#include "core/StartupTrace.h"
#include "platform/Downloader.h"
#include "platform/HttpClient.h"
#include "platform/ProbeCheck.h"
#include "platform/SecretStore.h"
#include "platform/UpdateVerifier.h"

#include <QCoreApplication>
#include <QDebug>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvan {

namespace {

struct Loading {
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;
    bool finished = false;
    bool failed = false; // a failure was reported; every later use repeats it
    ServiceFactory* factory = nullptr;
    QString error;
};

// Never destroyed: a program that ends soon after its start (a later copy
// handing over to the running one) may still have the load running when
// its static objects go.
Loading& State() {
    static Loading* const loading = new Loading;
    return *loading;
}

// Runs on the loading thread: file checks and dlopen, nothing of Qt's that
// belongs to the window's thread.
void Load(const QStringList& candidates, const QString& programDir, ServiceFactory** factory,
          QString* error) {
    const ModuleKind kind{QStringLiteral("网络组件模块"), QString::fromLatin1(kServicesModuleFile),
                          kServicesModuleEntry, KORVAN_SERVICES_INTERFACE};
    const LoadedModule module = LoadModule(kind, candidates, programDir);
    using Entry = const ServicesModuleTable* (*)();
    const ServicesModuleTable* table =
        module.entry ? reinterpret_cast<Entry>(module.entry)() : nullptr;
    if (!table || !table->factory) {
        *error = module.error.isEmpty()
                     ? QStringLiteral("网络组件模块与程序版本不符：%1").arg(module.file)
                     : module.error;
        return;
    }
    *factory = table->factory();
}

// Loading a library from the local disk takes milliseconds; the limit, the
// longest any call outside the process may hold the window, only keeps a
// hung file system from freezing it.
constexpr auto kLoadLimit = std::chrono::seconds(3);

// The module's factory, waiting for the load if it is still running. A
// failure, a missed limit included, is logged once and remembered: later
// uses fail at once with the same reason instead of waiting again.
ServiceFactory& Loaded() {
    StartLoadingServices();
    Loading& s = State();
    std::unique_lock lock(s.mutex);
    if (s.failed)
        throw KorvanError(s.error);
    if (!s.done.wait_for(lock, kLoadLimit, [&s] { return s.finished; }))
        s.error = QStringLiteral("网络组件模块加载超时（%1 秒）").arg(kLoadLimit.count());
    else if (s.factory)
        return *s.factory;
    s.failed = true;
    const QString error = s.error;
    lock.unlock();
    WriteLog(error);
    qWarning().noquote() << error;
    throw KorvanError(error);
}

class DeferredHttpClient final : public HttpClient {
public:
    // The settings are the caller's to change at any time; they reach the
    // module's client before each request.
    HttpRequestSettings& settings() override { return settings_; }
    HttpResponse Get(const QString& url, qsizetype answerCap) override {
        return Real().Get(url, answerCap);
    }
    HttpResponse Post(const QString& url, const QByteArray& body, qsizetype answerCap) override {
        return Real().Post(url, body, answerCap);
    }

private:
    HttpClient& Real() {
        if (!real_)
            real_ = Loaded().MakeHttpClient();
        real_->settings() = settings_;
        return *real_;
    }
    HttpRequestSettings settings_;
    std::unique_ptr<HttpClient> real_;
};

class DeferredDownloader final : public Downloader {
public:
    void Download(const QString& url, const QString& path, const DownloadLimits& limits,
                  const Progress& progress) override {
        if (!real_)
            real_ = Loaded().MakeDownloader();
        real_->Download(url, path, limits, progress);
    }

private:
    std::unique_ptr<Downloader> real_;
};

class DeferredProbeCheck final : public ProbeCheck {
public:
    ProbeAnswer Check(const QString& url) override {
        if (!real_)
            real_ = Loaded().MakeProbeCheck();
        return real_->Check(url);
    }

private:
    std::unique_ptr<ProbeCheck> real_;
};

class DeferredUpdateVerifier final : public UpdateVerifier {
public:
    explicit DeferredUpdateVerifier(const QString& key) : key_(key) {}
    bool Verify(const QByteArray& statement, const QByteArray& signature) const override {
        if (!real_)
            real_ = Loaded().MakeUpdateVerifier(key_);
        return real_->Verify(statement, signature);
    }

private:
    QString key_;
    mutable std::unique_ptr<UpdateVerifier> real_;
};

class DeferredSecretStore final : public SecretStore {
public:
    void Store(const QString& key, const QString& secret) override { Real().Store(key, secret); }
    std::optional<QString> Lookup(const QString& key) override { return Real().Lookup(key); }
    void Remove(const QString& key) override { Real().Remove(key); }

private:
    SecretStore& Real() {
        if (!real_)
            real_ = Loaded().MakeSecretStore();
        return *real_;
    }
    std::unique_ptr<SecretStore> real_;
};

class Deferred final : public ServiceFactory {
public:
    std::unique_ptr<HttpClient> MakeHttpClient() override {
        return std::make_unique<DeferredHttpClient>();
    }
    std::unique_ptr<Downloader> MakeDownloader() override {
        return std::make_unique<DeferredDownloader>();
    }
    std::unique_ptr<ProbeCheck> MakeProbeCheck() override {
        return std::make_unique<DeferredProbeCheck>();
    }
    std::unique_ptr<UpdateVerifier> MakeUpdateVerifier(const QString& publicKeyBase64) override {
        return std::make_unique<DeferredUpdateVerifier>(publicKeyBase64);
    }
    std::unique_ptr<SecretStore> MakeSecretStore() override {
        return std::make_unique<DeferredSecretStore>();
    }
};

} // namespace

void StartLoadingServices() {
    Loading& s = State();
    {
        std::lock_guard lock(s.mutex);
        if (s.started)
            return;
        s.started = true;
    }
    const QString programDir = QCoreApplication::applicationDirPath();
    const QStringList candidates =
        ModuleFileCandidates(programDir, QString::fromLatin1(kServicesModuleFile));
    std::thread([candidates, programDir] {
        ServiceFactory* factory = nullptr;
        QString error;
        Load(candidates, programDir, &factory, &error);
        TraceStartup("(beside) services module loaded");
        Loading& state = State();
        {
            std::lock_guard lock(state.mutex);
            state.factory = factory;
            if (!state.failed)
                state.error = error;
            state.finished = true;
        }
        state.done.notify_all();
    }).detach();
}

ServiceFactory& DeferredServices() {
    static Deferred deferred;
    return deferred;
}

} // namespace korvan
