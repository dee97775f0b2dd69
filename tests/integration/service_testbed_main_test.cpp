// The maker's hosts in the testbed (content, service, update), spoken to with
// raw HTTP so that what they answer and what they journal is seen byte for
// byte; every fault the scene can ask for; and the update statements the
// testbed signs, checked with the client's Ed25519 verifier.

#include "services/OpenSslUpdateVerifier.h"
#include "support/PortalTestbed.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QImage>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <optional>

using namespace korvan;
using namespace korvan::test;

namespace {

constexpr quint16 kContent = 8081;
constexpr quint16 kService = 8082;
constexpr quint16 kUpdate = 8083;

struct Answer {
    QByteArray raw;
    int status = 0; // 0: nothing (or no status line) came back
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool closedByPeer = false;

    QByteArray header(const QByteArray& name) const {
        for (const auto& [k, v] : headers)
            if (k.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
};

// Sends `request` as it is and reads until the server closes the connection,
// or until nothing has come for `quietMs`.
Answer exchange(quint16 port, const QByteArray& request, int quietMs = 10000) {
    Answer a;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return a;
    socket.write(request);
    socket.waitForBytesWritten(5000);
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(quietMs))
        a.raw += socket.readAll();
    a.raw += socket.readAll();
    a.closedByPeer = socket.error() == QAbstractSocket::RemoteHostClosedError;
    socket.abort();
    const qsizetype headEnd = a.raw.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return a;
    const QList<QByteArray> lines = a.raw.left(headEnd).split('\n');
    a.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        a.headers.append({lines[i].left(colon), lines[i].mid(colon + 1).trimmed()});
    }
    a.body = a.raw.mid(headEnd + 4);
    return a;
}

QByteArray getRequest(quint16 port, const QByteArray& target, const QByteArray& extra = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" +
           extra + "Accept: text/html, */*\r\n\r\n";
}

Answer get(quint16 port, const QByteArray& target) {
    return exchange(port, getRequest(port, target));
}

Answer post(quint16 port, const QByteArray& target, const QByteArray& body,
            const QByteArray& extra = {}) {
    return exchange(port, "POST " + target + " HTTP/1.0\r\nConnection: keep-alive\r\n" + extra +
                              "Content-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: " +
                              QByteArray::number(body.size()) + "\r\nHost: 127.0.0.1:" +
                              QByteArray::number(port) + "\r\n\r\n" + body);
}

// A host that took the request and is still silent: nothing came back and the
// connection is still open.
bool hangs(quint16 port, const QByteArray& target) {
    const Answer a = exchange(port, getRequest(port, target), 300);
    return a.raw.isEmpty() && !a.closedByPeer;
}

// The children of the document element as the client looks at them: comments
// skipped, "name=text" for a text-only element, "name:<child>..." for one that
// holds elements. nullopt when the document is not well-formed.
std::optional<QStringList> childrenOf(const QByteArray& xml) {
    QXmlStreamReader r(xml);
    QStringList out;
    int depth = 0;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            ++depth;
            if (depth == 2)
                out << r.name().toString() + QLatin1Char('=');
            else if (depth == 3)
                out.last().replace(QLatin1Char('='), QLatin1Char(':')) +=
                    QLatin1Char('<') + r.name().toString() + QLatin1Char('>');
        } else if (r.isEndElement()) {
            --depth;
        } else if (r.isCharacters() && !r.isWhitespace() && depth == 2) {
            out.last() += r.text().toString();
        }
    }
    if (r.hasError())
        return std::nullopt;
    return out;
}

std::unique_ptr<PortalTestbed> startTestbed(const QStringList& settings) {
    auto tb = std::make_unique<PortalTestbed>(settings);
    QString error;
    EXPECT_TRUE(tb->start(&error)) << error.toStdString();
    return tb;
}

QString journalLine(const PortalTestbed& tb, const QString& suffix) {
    for (const QString& line : tb.journal())
        if (line.endsWith(suffix))
            return line;
    return {};
}

// The offered program file: any bytes, NULs and all.
// The offered set: the program, its two modules and the headless client.
struct OfferedFile {
    QTemporaryDir dir;
    QString path = dir.path() + QStringLiteral("/Korvan-new");
    QByteArray bytes = QByteArray("\x7f"
                                  "ELF new Korvan\0\x01\x02 build 1.0.1\n",
                                  31)
                           .repeated(40);
    QByteArray engine = "new engine module";
    QByteArray services = "new services module";
    QByteArray cli = "new headless client";
    OfferedFile() {
        write(path, bytes);
        write(dir.filePath(QStringLiteral("korvan-webengine.so")), engine);
        write(dir.filePath(QStringLiteral("korvan-services.so")), services);
        write(dir.filePath(QStringLiteral("korvan-cli")), cli);
    }
    static void write(const QString& name, const QByteArray& content) {
        QFile f(name);
        f.open(QIODevice::WriteOnly);
        f.write(content);
    }
};

// The statement as the client reads it: the six signed lines, and the
// signature decoded. Empty when the text is not exactly the seven lines.
struct Statement {
    QByteArray signedPart;
    QByteArray version;
    QByteArray size;    // of the program
    QByteArray sha256;  // of the program
    QByteArray modules; // the lines of the modules and the headless client
    QByteArray signature;
};

std::optional<Statement> parseStatement(const QByteArray& text) {
    static const QRegularExpression re(QStringLiteral(
        "^(korvan-update-statement 3\\nversion ([0-9.]+)\\nfile Korvan ([1-9][0-9]*) "
        "([0-9a-f]{64})\\n(file korvan-webengine.so [1-9][0-9]* [0-9a-f]{64}\\n"
        "file korvan-services.so [1-9][0-9]* [0-9a-f]{64}\\n"
        "file korvan-cli [1-9][0-9]* [0-9a-f]{64}\\n))signature ([A-Za-z0-9+/]+=*)\\n$"));
    const auto m = re.match(QString::fromLatin1(text));
    if (!m.hasMatch())
        return std::nullopt;
    const auto sig = QByteArray::fromBase64Encoding(m.captured(6).toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    return Statement{m.captured(1).toLatin1(), m.captured(2).toLatin1(),
                     m.captured(3).toLatin1(), m.captured(4).toLatin1(),
                     m.captured(5).toLatin1(), sig ? sig.decoded : QByteArray()};
}

QByteArray sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

const QByteArray kOfferUrl = "http://127.0.0.1:8083/d/1.0.1/Korvan";

} // namespace

TEST(ContentHost, ServesTheAdDescriptionBannerAndPages) {
    auto tb = startTestbed({});

    const Answer ad = get(kContent, "/pcgg/");
    EXPECT_EQ(ad.status, 200);
    EXPECT_TRUE(ad.header("Content-Type").contains("xml"));
    EXPECT_EQ(childrenOf(ad.body), QStringList({"id=1", "imgUrl=http://127.0.0.1:8081/banner.png",
                                                "goUrl=http://127.0.0.1:8081/promo/"}));

    const Answer banner = get(kContent, "/banner.png");
    const QImage picture = QImage::fromData(banner.body, "PNG");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(335, 70));
    EXPECT_EQ(picture.pixel(0, 0), qRgb(255, 255, 255)); // the frame
    EXPECT_NE(picture.pixel(167, 35), qRgb(255, 255, 255));

    // Each page names itself; paths match exactly, so a client that builds
    // one wrong gets a 404 rather than a page that looks right.
    const struct {
        QByteArray path;
        int status;
        const char* title;
    } pages[] = {
        {"/pczzyyt/", 200, "Self page"},
        {"/pcsjyydh/", 200, "Fun page"},
        {"/pcwzdh/", 200, "Online page"},
        {"/pcsjzs/", 200, "Mobile page"},
        {"/pcbz", 200, "Help page"},
        {"/wlan/", 200, "Operator home"},
        {"/weibo/korvan", 200, "Maker on Weibo"},
        {"/weibo/live", 200, "Weibo live"},
        {"/promo/", 200, "Banner target"},
        {"/pcbz/", 404, nullptr},
        {"/pczzyyt", 404, nullptr},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.path.toStdString());
        const Answer a = get(kContent, p.path);
        EXPECT_EQ(a.status, p.status);
        if (p.title) {
            EXPECT_TRUE(a.body.contains("<title>" + QByteArray(p.title) + "</title>"));
        }
    }

    // Journaled as the bytes arrived, header order and spelling included.
    const QByteArray odd = "GET /pcgg/ HTTP/1.1\r\nhost: 127.0.0.1:8081\r\nX-Odd:  two  blanks\r\n"
                           "Accept-Encoding: identity\r\n\r\n";
    ASSERT_EQ(exchange(kContent, odd).status, 200);
    EXPECT_EQ(tb->rawRequests("GET /pcgg/").value(1), odd);
    EXPECT_TRUE(journalLine(*tb, "GET /pcgg/").contains(" content 8081 GET /pcgg/"));
}

TEST(ContentHost, Faults) {
    const QString img = "imgUrl=http://127.0.0.1:8081/banner.png";
    const QString go = "goUrl=http://127.0.0.1:8081/promo/";
    const struct Case {
        const char* fault;
        int status;                          // of /pcgg/
        std::optional<QStringList> children; // of the ad description
        bool bannerIsPng;
    } cases[] = {
        {"500", 500, std::nullopt, false},
        {"malformed", 200, std::nullopt, true},
        {"notpng", 200, QStringList{"id=1", img, go}, false},
        {"gourl-first", 200, QStringList{"id=1", go, img}, true},
        {"empty-gourl", 200, QStringList{"id=1", img, "goUrl="}, true},
        {"imgurl-children", 200, QStringList{"id=1", "imgUrl:<url>", go}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        auto tb = startTestbed({QStringLiteral("content.fault=") + c.fault});
        const Answer ad = get(kContent, "/pcgg/");
        EXPECT_EQ(ad.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(childrenOf(ad.body), c.children);
        }
        EXPECT_EQ(!QImage::fromData(get(kContent, "/banner.png").body, "PNG").isNull(),
                  c.bannerIsPng);
    }

    {
        SCOPED_TRACE("redirect");
        auto tb = startTestbed({"content.fault=redirect"});
        const Answer ad = get(kContent, "/pcgg/");
        EXPECT_EQ(ad.status, 302);
        EXPECT_EQ(ad.header("Location"), "http://127.0.0.1:8081/moved/pcgg/");
        // Where it leads, the description is whole: only a client that
        // follows redirects gets a banner.
        EXPECT_EQ(childrenOf(get(kContent, "/moved/pcgg/").body), QStringList({"id=1", img, go}));
    }
    {
        SCOPED_TRACE("hang");
        auto tb = startTestbed({"content.fault=hang"});
        EXPECT_TRUE(hangs(kContent, "/pcgg/"));
        EXPECT_EQ(tb->count("GET /pcgg/"), 1);
    }
}

TEST(ServiceHost, AnswersWithASessionCookieAndTheMicroblogLink) {
    auto tb = startTestbed({});

    const QByteArray report = "<?xml version=\"1.0\"%20encoding=\"utf-8\"?>%3CreqInfo%3E";
    const Answer gather = post(kService, "/quillpost/gather", report);
    EXPECT_EQ(gather.status, 200);
    const QByteArray cookie = gather.header("Set-Cookie");
    EXPECT_TRUE(QRegularExpression("^JSESSIONID=[0-9A-F]{32}; Path=/$")
                    .match(QString::fromLatin1(cookie))
                    .hasMatch())
        << cookie.toStdString();
    EXPECT_TRUE(tb->rawRequest("POST /quillpost/gather").endsWith("\r\n\r\n" + report));

    // A client that brings its session back keeps it.
    const QByteArray session = "Cookie: " + cookie.left(cookie.indexOf(';')) + "\r\n";
    const Answer feedback = post(kService, "/quillpost/feedback", "xmlData=x", session);
    EXPECT_EQ(feedback.status, 200);
    EXPECT_TRUE(feedback.header("Set-Cookie").isEmpty());
    EXPECT_TRUE(tb->rawRequest("POST /quillpost/feedback").contains(session));

    const Answer weibo = get(kService, "/quillpost/getWeiboUrl");
    EXPECT_EQ(weibo.status, 200);
    EXPECT_EQ(childrenOf(weibo.body),
              QStringList({"code=0", "result=http://127.0.0.1:8081/weibo/live"}));
    EXPECT_TRUE(get(kContent, "/weibo/live").body.contains("<title>Weibo live</title>"));
    EXPECT_TRUE(journalLine(*tb, "GET /quillpost/getWeiboUrl").contains(" service 8082 "));

    EXPECT_EQ(get(kService, "/quillpost/gather").status, 404); // posts only
}

TEST(ServiceHost, Faults) {
    const struct Case {
        const char* fault;
        int status;
        std::optional<QStringList> children;
    } cases[] = {
        {"500", 500, std::nullopt},
        {"weibo-empty", 200, QStringList{"code=0", "result="}},
        {"weibo-element", 200, QStringList{"code=0", "result:<url>"}},
        {"weibo-nonhttp", 200, QStringList{"code=0", "result=/tmp/korvan-weibo.html"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        auto tb = startTestbed({QStringLiteral("service.fault=") + c.fault});
        const Answer weibo = get(kService, "/quillpost/getWeiboUrl");
        EXPECT_EQ(weibo.status, c.status);
        EXPECT_FALSE(weibo.header("Set-Cookie").isEmpty());
        if (c.children) {
            EXPECT_EQ(childrenOf(weibo.body), c.children);
        }
    }

    {
        SCOPED_TRACE("weibo-element holds the address");
        auto tb = startTestbed({"service.fault=weibo-element"});
        EXPECT_TRUE(get(kService, "/quillpost/getWeiboUrl")
                        .body.contains("<result><url>http://127.0.0.1:8081/weibo/live</url>"));
    }
    {
        SCOPED_TRACE("500 on posts");
        auto tb = startTestbed({"service.fault=500"});
        EXPECT_EQ(post(kService, "/quillpost/gather", "x").status, 500);
        EXPECT_EQ(post(kService, "/quillpost/feedback", "x").status, 500);
    }
    {
        SCOPED_TRACE("redirect");
        auto tb = startTestbed({"service.fault=redirect"});
        const Answer weibo = get(kService, "/quillpost/getWeiboUrl");
        EXPECT_EQ(weibo.status, 302);
        EXPECT_EQ(weibo.header("Location"), "http://127.0.0.1:8082/moved/quillpost/getWeiboUrl");
        EXPECT_EQ(childrenOf(get(kService, "/moved/quillpost/getWeiboUrl").body),
                  QStringList({"code=0", "result=http://127.0.0.1:8081/weibo/live"}));
    }
    {
        SCOPED_TRACE("hang");
        auto tb = startTestbed({"service.fault=hang"});
        EXPECT_TRUE(hangs(kService, "/quillpost/getWeiboUrl"));
        EXPECT_EQ(tb->count("GET /quillpost/getWeiboUrl"), 1);
    }
}

TEST(UpdateHost, OffersASignedFileOnlyWhenTheSceneDoes) {
    {
        SCOPED_TRACE("nothing offered");
        auto tb = startTestbed({});
        const Answer info = get(kUpdate, "/d/wlan1.htm");
        EXPECT_EQ(info.status, 200);
        EXPECT_EQ(info.body, QByteArray());
        EXPECT_TRUE(journalLine(*tb, "GET /d/wlan1.htm").contains(" update 8083 "));
    }

    OfferedFile file;
    auto tb = startTestbed({"update.file=" + file.path, "update.version=1.0.1"});
    const QString key = tb->updatePublicKey();
    const auto rawKey =
        QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(rawKey);
    EXPECT_EQ(rawKey.decoded.size(), 32);

    EXPECT_EQ(get(kUpdate, "/d/wlan1.htm").body, kOfferUrl); // no line break after it
    EXPECT_EQ(get(kUpdate, "/d/wlan1.htm").body, kOfferUrl); // offered every time
    const Answer download = get(kUpdate, "/d/1.0.1/Korvan");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, file.bytes);

    const auto statement = parseStatement(get(kUpdate, "/d/1.0.1/Korvan.sig").body);
    ASSERT_TRUE(statement);
    EXPECT_EQ(statement->version, "1.0.1");
    EXPECT_EQ(statement->size, QByteArray::number(file.bytes.size()));
    EXPECT_EQ(statement->sha256, sha256Hex(file.bytes));
    // The modules beside the program, and stated with it.
    EXPECT_EQ(get(kUpdate, "/d/1.0.1/korvan-webengine.so").body, file.engine);
    EXPECT_EQ(get(kUpdate, "/d/1.0.1/korvan-services.so").body, file.services);
    EXPECT_EQ(get(kUpdate, "/d/1.0.1/korvan-cli").body, file.cli);
    EXPECT_EQ(statement->modules,
              "file korvan-webengine.so " + QByteArray::number(file.engine.size()) + ' ' +
                  sha256Hex(file.engine) + "\nfile korvan-services.so " +
                  QByteArray::number(file.services.size()) + ' ' + sha256Hex(file.services) +
                  "\nfile korvan-cli " + QByteArray::number(file.cli.size()) + ' ' +
                  sha256Hex(file.cli) + '\n');
    EXPECT_TRUE(OpenSslUpdateVerifier(key).Verify(statement->signedPart, statement->signature));

    EXPECT_EQ(get(kUpdate, "/d/1.0.2/Korvan").status, 404);
}

TEST(UpdateHost, OfferedOnceThenCurrentAgain) {
    OfferedFile file;
    auto tb = startTestbed({"update.file=" + file.path, "update.version=1.0.1", "update.once=1"});
    EXPECT_EQ(get(kUpdate, "/d/wlan1.htm").body, kOfferUrl);
    EXPECT_EQ(get(kUpdate, "/d/wlan1.htm").body, QByteArray());
    EXPECT_EQ(get(kUpdate, "/d/1.0.1/Korvan").body, file.bytes); // the file stays
}

TEST(UpdateHost, RefusesToStartWithAnOfferItCannotMake) {
    OfferedFile file;
    const QStringList scenes[] = {
        {"update.file=" + file.path},                              // no version
        {"update.file=" + file.path, "update.version=1.0.1-beta"}, // not digits and dots
        {"update.file=" + file.path + ".missing", "update.version=1.0.1"},
        // The modules must be there to be stated.
        {"update.file=" + file.path, "update.version=1.0.1", "update.modules=" + file.path},
    };
    for (const QStringList& settings : scenes) {
        SCOPED_TRACE(settings.join(' ').toStdString());
        PortalTestbed tb(settings);
        QString error;
        EXPECT_FALSE(tb.start(&error));
        EXPECT_TRUE(error.contains("exited")) << error.toStdString();
    }
}

TEST(UpdateHost, Faults) {
    OfferedFile file;
    const QStringList offer = {"update.file=" + file.path, "update.version=1.0.1"};
    auto withFault = [&](const QString& fault) {
        return startTestbed(offer + QStringList{"update.fault=" + fault});
    };
    {
        SCOPED_TRACE("500");
        auto tb = withFault("500");
        EXPECT_EQ(get(kUpdate, "/d/wlan1.htm").status, 500);
    }
    {
        SCOPED_TRACE("redirect");
        auto tb = withFault("redirect");
        const Answer info = get(kUpdate, "/d/wlan1.htm");
        EXPECT_EQ(info.status, 302);
        EXPECT_EQ(info.header("Location"), "http://127.0.0.1:8083/moved/d/wlan1.htm");
        EXPECT_EQ(get(kUpdate, "/moved/d/wlan1.htm").body, kOfferUrl);
    }
    {
        SCOPED_TRACE("hang");
        auto tb = withFault("hang");
        EXPECT_TRUE(hangs(kUpdate, "/d/wlan1.htm"));
        EXPECT_EQ(tb->count("GET /d/wlan1.htm"), 1);
    }
    {
        SCOPED_TRACE("url-newline");
        auto tb = withFault("url-newline");
        EXPECT_EQ(get(kUpdate, "/d/wlan1.htm").body, kOfferUrl + "\r\n");
    }
    {
        SCOPED_TRACE("nosig");
        auto tb = withFault("nosig");
        EXPECT_EQ(get(kUpdate, "/d/1.0.1/Korvan.sig").status, 404);
        EXPECT_EQ(get(kUpdate, "/d/1.0.1/Korvan").body, file.bytes);
    }
    {
        SCOPED_TRACE("cut");
        auto tb = withFault("cut");
        const Answer download = get(kUpdate, "/d/1.0.1/Korvan");
        EXPECT_EQ(download.header("Content-Length"), QByteArray::number(file.bytes.size()));
        EXPECT_EQ(download.body, file.bytes.left(file.bytes.size() / 2));
        EXPECT_TRUE(download.closedByPeer);
    }
    // A statement that is well-formed either way: one fault breaks the file's
    // hash, the other the signature.
    for (const char* fault : {"tampered", "badsig"}) {
        SCOPED_TRACE(fault);
        auto tb = withFault(fault);
        const QByteArray served = get(kUpdate, "/d/1.0.1/Korvan").body;
        EXPECT_EQ(served.size(), file.bytes.size());
        const auto statement = parseStatement(get(kUpdate, "/d/1.0.1/Korvan.sig").body);
        ASSERT_TRUE(statement);
        const bool tampered = QByteArray(fault) == "tampered";
        EXPECT_EQ(statement->sha256 == sha256Hex(served), !tampered);
        EXPECT_EQ(statement->sha256, sha256Hex(file.bytes));
        EXPECT_EQ(OpenSslUpdateVerifier(tb->updatePublicKey())
                      .Verify(statement->signedPart, statement->signature),
                  tampered);
    }
}

TEST(OpenSslUpdateVerifier, VerifiesOnlyTheMakersSignatureOverTheExactStatement) {
    OfferedFile file;
    auto tb = startTestbed({"update.file=" + file.path, "update.version=1.0.1"});
    const auto statement = parseStatement(get(kUpdate, "/d/1.0.1/Korvan.sig").body);
    ASSERT_TRUE(statement);
    const QString key = tb->updatePublicKey();
    const QByteArray text = statement->signedPart;
    const QByteArray sig = statement->signature;
    ASSERT_EQ(sig.size(), 64);
    QByteArray newer = text;
    newer.replace("version 1.0.1", "version 9.0.1");
    // A valid Ed25519 public key that is not this run's (RFC 8032, test 1).
    const QString otherKey = QString::fromLatin1(
        QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
            .toBase64());

    const struct Case {
        const char* name;
        QString key;
        QByteArray statement;
        QByteArray signature;
        bool verifies;
    } cases[] = {
        {"the testbed's statement", key, text, sig, true},
        {"statement changed", key, newer, sig, false},
        {"statement without its last LF", key, text.chopped(1), sig, false},
        {"another key", otherKey, text, sig, false},
        {"signature cut short", key, text, sig.left(63), false},
        {"signature with a byte more", key, text, sig + '\0', false},
        {"no signature", key, text, QByteArray(), false},
        {"empty key", QString(), text, sig, false},
        {"key not base64", QStringLiteral("not*a*key"), text, sig, false},
        {"key of 31 bytes", QString::fromLatin1(QByteArray(31, 'k').toBase64()), text, sig, false},
        {"key with a line break", key + QLatin1Char('\n'), text, sig, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenSslUpdateVerifier(c.key).Verify(c.statement, c.signature), c.verifies);
    }
    EXPECT_TRUE(OpenSslUpdateVerifier(key).HasKey());
    EXPECT_FALSE(OpenSslUpdateVerifier(QString()).HasKey());
}

TEST(OpenSslUpdateVerifier, AgreesWithTheEd25519KnownAnswers) {
    // RFC 8032, section 7.1, tests 1 (empty message) and 2 (one byte).
    const struct {
        const char* key;
        const char* message;
        const char* signature;
    } vectors[] = {
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
         "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
         "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.key);
        const OpenSslUpdateVerifier verifier(
            QString::fromLatin1(QByteArray::fromHex(v.key).toBase64()));
        const QByteArray message = QByteArray::fromHex(v.message);
        const QByteArray signature = QByteArray::fromHex(v.signature);
        EXPECT_TRUE(verifier.Verify(message, signature));
        EXPECT_FALSE(verifier.Verify(message + 'x', signature));
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
