#include "app/ServicesModule.h"

#include "core/Errors.h"
#include "core/InstallLayout.h"
#include "core/StartupTrace.h"
#include "platform/Downloader.h"
#include "platform/HttpClient.h"
#include "platform/ProbeCheck.h"
#include "platform/SecretStore.h"
#include "platform/UpdateVerifier.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <thread>

namespace korvan {

namespace {

struct Loading {
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;
    bool finished = false;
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

// Runs on the loading thread: plain file checks and dlopen, nothing of Qt's
// that belongs to the window's thread.
void Load(const QStringList& candidates, ServiceFactory** factory, QString* error) {
    for (const QString& file : candidates) {
        if (!QFileInfo(file).isFile())
            continue;
        // Resolved in full now: a missing symbol is an error here, not a
        // crash at the first request. Never closed: its objects live as
        // long as the program.
        void* handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            *error = QStringLiteral("网络组件模块无法加载：%1").arg(QString::fromLocal8Bit(::dlerror()));
            return;
        }
        using Entry = const ServicesModuleTable* (*)();
        auto entry = reinterpret_cast<Entry>(::dlsym(handle, kServicesModuleEntry));
        const ServicesModuleTable* table = entry ? entry() : nullptr;
        if (!table || table->abi != kServicesModuleAbi || !table->factory) {
            *error = QStringLiteral("网络组件模块与程序版本不符：%1").arg(file);
            return;
        }
        *factory = table->factory();
        return;
    }
    *error = QStringLiteral("找不到网络组件模块（%1）").arg(candidates.join(QStringLiteral("、")));
}

// The module's factory, waiting for the load if it is still running.
ServiceFactory& Loaded() {
    StartLoadingServices();
    Loading& s = State();
    std::unique_lock lock(s.mutex);
    // Loading a library from the local disk; the limit only keeps a hung
    // file system from holding the window for good.
    if (!s.done.wait_for(lock, std::chrono::seconds(30), [&s] { return s.finished; }))
        throw KorvanError(QStringLiteral("网络组件模块加载超时"));
    if (!s.factory)
        throw KorvanError(s.error);
    return *s.factory;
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
    const QStringList candidates = ModuleFileCandidates(
        QCoreApplication::applicationDirPath(), QString::fromLatin1(kServicesModuleFile));
    std::thread([candidates] {
        ServiceFactory* factory = nullptr;
        QString error;
        Load(candidates, &factory, &error);
        TraceStartup("(beside) services module loaded");
        Loading& state = State();
        {
            std::lock_guard lock(state.mutex);
            state.factory = factory;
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
