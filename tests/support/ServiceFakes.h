#pragma once

// Fakes for the service client's logic: scripted HTTP clients that record
// every request with the settings it went out with, a downloader that writes
// real files, a shell that records, a verifier with a key of its own, and
// recorders for the banner, the feedback fields and the progress bar. Views,
// pump, notifier and shell share one event list, so tests can check the
// order across them.

#include "core/Clock.h"
#include "core/Endpoints.h"
#include "core/Errors.h"
#include "core/EventPump.h"
#include "core/Notifier.h"
#include "core/OnlineState.h"
#include "core/ProcessGuard.h"
#include "platform/Downloader.h"
#include "platform/HttpClient.h"
#include "platform/Shell.h"
#include "platform/UpdateVerifier.h"
#include "service/Feedback.h"
#include "service/PromoContent.h"
#include "service/ServiceClient.h"
#include "service/Update.h"
#include "support/Fakes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <unistd.h>
#include <vector>

namespace korvan::test {

struct Answer {
    std::optional<HttpResponse> response; // empty: fail with error
    QString error;

    static Answer ok(const QByteArray& body, const QByteArray& contentType = {}) {
        HttpResponse r;
        r.status = 200;
        r.statusLine = "HTTP/1.1 200 OK";
        r.contentType = contentType;
        r.body = body;
        return {r, {}};
    }
    static Answer fail(const QString& message) { return {std::nullopt, message}; }
};

class FakeHttpClient final : public HttpClient {
public:
    struct Request {
        QString method;
        QString url;
        QByteArray body;
        HttpRequestSettings settings; // as they were when the request went out
        qsizetype answerCap = 0;
    };
    std::vector<Request> requests;
    std::map<QString, Answer> byUrl;  // answers for a URL, every time
    std::deque<Answer> queue;         // otherwise the next of these
    Answer fallback = Answer::ok({}); // otherwise this
    HttpRequestSettings current;

    HttpRequestSettings& settings() override { return current; }
    HttpResponse Get(const QString& url, qsizetype answerCap) override {
        return take(QStringLiteral("GET"), url, {}, answerCap);
    }
    HttpResponse Post(const QString& url, const QByteArray& body, qsizetype answerCap) override {
        return take(QStringLiteral("POST"), url, body, answerCap);
    }

private:
    // An answer past the request's cap fails as the real client's does.
    HttpResponse take(const QString& method, const QString& url, const QByteArray& body,
                      qsizetype answerCap) {
        requests.push_back({method, url, body, current, answerCap});
        Answer a = fallback;
        if (auto it = byUrl.find(url); it != byUrl.end()) {
            a = it->second;
        } else if (!queue.empty()) {
            a = queue.front();
            queue.pop_front();
        }
        if (!a.response)
            throw KorvanError(a.error);
        if (a.response->body.size() > answerCap)
            throw AnswerTooLarge(QStringLiteral("larger than its cap of %1 bytes").arg(answerCap));
        return *a.response;
    }
};

// Serves URLs from a table and writes the file for real, so a folder that
// cannot be written fails as it would; content past the download's byte cap
// fails as the real downloader's does, before anything is written.
class FakeDownloader final : public Downloader {
public:
    std::map<QString, QByteArray> files; // URL -> content; others answer 404
    QStringList downloads;               // "url -> path"
    std::vector<DownloadLimits> limits;  // each download's
    std::function<void()> duringProgress;

    void Download(const QString& url, const QString& path, const DownloadLimits& limit,
                  const Progress& progress) override {
        downloads << url + QStringLiteral(" -> ") + path;
        limits.push_back(limit);
        auto it = files.find(url);
        if (it == files.end())
            throw KorvanError(QStringLiteral("HTTP/1.1 404 Not Found"));
        const QByteArray& content = it->second;
        if (static_cast<quint64>(content.size()) > limit.maxBytes)
            throw KorvanError(
                QStringLiteral("larger than its cap of %1 bytes").arg(limit.maxBytes));
        const auto size = static_cast<quint64>(content.size());
        for (const quint64 received : {quint64{0}, size / 2, size}) {
            progress(received, size);
            if (duringProgress)
                duringProgress();
        }
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size() || !f.commit())
            throw KorvanError(QStringLiteral("cannot write ") + path);
    }
};

class FakeShell final : public Shell {
public:
    explicit FakeShell(Events& ev) : ev_(ev) {}
    void OpenUrl(const QString& url) override { ev_ << QStringLiteral("open:") + url; }
    void RunScriptHidden(const QString& script, const QString& directory,
                         const QStringList& arguments) override {
        ev_ << QStringLiteral("run:") + script + QStringLiteral(" in ") + directory;
        lastArguments = arguments;
    }
    QStringList lastArguments; // of the last script run

private:
    Events& ev_;
};

// Signs with a key of its own: the signature is SHA-512 over key and
// statement, 64 bytes like an Ed25519 one.
class FakeUpdateVerifier final : public UpdateVerifier {
public:
    QByteArray key = "maker's key";
    QByteArray sign(const QByteArray& statement) const {
        return QCryptographicHash::hash(key + statement, QCryptographicHash::Sha512);
    }
    bool Verify(const QByteArray& statement, const QByteArray& signature) const override {
        return signature == sign(statement);
    }
};

// The lock a running window holds and the hand-over waits for, held by the
// test for the life of the object in a per-user folder of its own.
struct HeldRunningLock {
    QTemporaryDir dir;
    QString file = RunningLockFile(dir.filePath(QStringLiteral("Korvan")));
    int fd = -1;
    HeldRunningLock() {
        QString why;
        fd = TryTakeRunningLock(file, &why);
    }
    ~HeldRunningLock() {
        if (fd >= 0)
            ::close(fd);
    }
    HeldRunningLock(const HeldRunningLock&) = delete;
    HeldRunningLock& operator=(const HeldRunningLock&) = delete;
};

// The modules and the headless client the fakes offer beside the program.
inline const QByteArray kOfferedEngineModule = "engine module of the offer";
inline const QByteArray kOfferedServicesModule = "services module of the offer";
inline const QByteArray kOfferedCli = "headless client of the offer";

// A statement for the set of program and the offered files beside it at version,
// signed by verifier; size -1 states the program's own.
inline QByteArray signedStatement(const FakeUpdateVerifier& verifier, const QByteArray& version,
                                  const QByteArray& program, qint64 size = -1) {
    const auto line = [](const QByteArray& name, const QByteArray& content, qint64 stated) {
        return "file " + name + ' ' + QByteArray::number(stated < 0 ? content.size() : stated) +
               ' ' + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() + '\n';
    };
    const QByteArray lines = "korvan-update-statement 3\nversion " + version + "\n" +
                             line("Korvan", program, size) +
                             line("korvan-webengine.so", kOfferedEngineModule, -1) +
                             line("korvan-services.so", kOfferedServicesModule, -1) +
                             line("korvan-cli", kOfferedCli, -1);
    return lines + "signature " + verifier.sign(lines).toBase64() + "\n";
}

// Loads like the window's banner: a file that is missing or not a PNG
// picture is refused.
class FakeBannerView final : public BannerView {
public:
    QStringList loaded;   // every picture shown, in order
    QStringList attempts; // every path asked for
    void LoadAdPicture(const QString& path) override {
        attempts << path;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw KorvanError(QStringLiteral("cannot open ") + path);
        if (!f.read(8).startsWith("\x89PNG\r\n\x1a\n"))
            throw KorvanError(QStringLiteral("not a PNG picture: ") + path);
        loaded << path;
    }
};

// The first bytes of a PNG file: all the fake banner looks at.
inline QByteArray pngBytes(const QByteArray& tag = "banner") {
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + tag;
}

class FakeFeedbackView final : public FeedbackView {
public:
    QString content, contact;
    QString ContentText() const override { return content; }
    QString ContactText() const override { return contact; }
    void ClearFeedback() override {
        content.clear();
        contact.clear();
    }
};

class FakeProgressView final : public UpdateProgressView {
public:
    explicit FakeProgressView(Events& ev) : ev_(ev) {}
    void ShowProgress() override { ev_ << QStringLiteral("show"); }
    void HideProgress() override { ev_ << QStringLiteral("hide"); }
    void SetProgressMaximum(quint64 m) override { ev_ << QStringLiteral("max:%1").arg(m); }
    void SetProgressValue(quint64 v) override { ev_ << QStringLiteral("value:%1").arg(v); }

private:
    Events& ev_;
};

class FixedClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2013, 4, 18), QTime(9, 5, 7)); }
    qint64 monotonicMs() const override { return 0; }
};

// The service client after a logon, with a program folder of its own that
// holds an images/ folder, on the hosts content.test and svc.test.
struct ServiceWorld {
    QTemporaryDir programDir;
    FakeHttpClient ad, data;
    FakeDownloader downloader;
    FakePump pump;
    FakeBannerView banner;
    FixedClock clock;
    OnlineState state;
    Endpoints endpoints{[] {
        Endpoints::Settings s;
        s.ContentHost = QStringLiteral("content.test");
        s.ServiceHost = QStringLiteral("svc.test");
        return s;
    }()};
    ServiceClient client{ServiceDeps{
        ad, data, downloader, pump, endpoints, state, banner, programDir.path(), clock,
        [] { return QUuid(QStringLiteral("{6f1c2e3a-1b2c-4d5e-8f90-a1b2c3d4e5f6}")); }}};

    ServiceWorld() { QDir(programDir.path()).mkdir(QStringLiteral("images")); }

    QString programFile(const QString& name) const {
        return QDir(programDir.path()).filePath(name);
    }
    void write(const QString& path, const QByteArray& bytes) const {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            throw KorvanError(QStringLiteral("cannot write ") + path);
    }
    void dataIni(const QByteArray& bytes) const {
        write(programFile(QStringLiteral("data.ini")), bytes);
    }
};

} // namespace korvan::test
