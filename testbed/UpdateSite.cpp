// The maker's update host. The client sends nothing about its own version:
// the info page is empty for a current client and otherwise holds exactly the
// download address of the offered program file. Next to the file lies its
// signed statement, address + ".sig", which the client reads first: five
// lines each ending in LF,
//
//   korvan-update-statement 2
//   version <update.version>
//   size <bytes of the file>
//   sha256 <64 lower-case hex digits of the file>
//   signature <base64 of the Ed25519 signature over the four lines above, LFs included>
//
// The signing key is made fresh for every run; its public half (base64 of the
// raw 32 bytes) goes to the file named by update.pubkey-out, for the client's
// UpdatePublicKey endpoint setting.
//
//   GET /d/wlan1.htm               empty, or http://<host>:<port>/d/Korvan-<version>
//   GET /d/Korvan-<version>        the offered file, read when asked for
//   GET /d/Korvan-<version>.sig    its statement
//
// Scene keys:
//   update.port        8083 (0: any free port)
//   update.host        address in the URLs it hands out (127.0.0.1)
//   update.down = 1    no update host at all (connections refused)
//   update.file        path of the program file to offer; unset: no update
//   update.version     the version the statement states (needed with update.file);
//                      a test offers an older build by stating a lower one
//   update.once = 1    offer once, then the info page is empty again
//   update.pubkey-out  file that receives the public key
//   update.fault       500, redirect, hang: the info page (see HostFault);
//                      url-newline  the address is followed by CR LF
//                      tampered     the file served differs from the one signed
//                      badsig       the signature does not match the statement
//                      nosig        the statement is missing (404)
//                      cut          the file breaks off half way, connection closed

#include "Crypto.h"
#include "Testbed.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace testbed {

namespace {

bool readFile(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    *bytes = all.str();
    return !in.bad();
}

bool validVersion(const std::string& v) {
    return !v.empty() && v.find_first_not_of("0123456789.") == std::string::npos;
}

// Replaces the file in one step, so whoever waits for it never reads half a key.
bool writeFileAtomically(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!(out << text) || !out.flush())
            return false;
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

struct UpdateHost {
    Scene& scene;
    std::unique_ptr<Ed25519Key> key;
    std::atomic<bool> offered{false};

    std::string filePath() const { return "/d/Korvan-" + scene.get("update.version"); }

    Response info(const Request& req, const std::string& fault) {
        const bool offering = !scene.get("update.file").empty() &&
                              !(scene.get("update.once") == "1" && offered.exchange(true));
        if (!offering)
            return Response::text("", "text/html");
        const std::string url = OriginOf(scene, "update", req) + filePath();
        return Response::text(fault == "url-newline" ? url + "\r\n" : url, "text/html");
    }

    Response file(const std::string& fault) const {
        std::string bytes;
        if (!readFile(scene.get("update.file"), &bytes)) {
            std::fprintf(stderr, "karu-testbed: cannot read update.file %s\n",
                         scene.get("update.file").c_str());
            return Response::html("<html><body>Internal Server Error</body></html>", 500);
        }
        if (fault == "tampered" && bytes.empty())
            bytes = "\x7f";
        else if (fault == "tampered")
            bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
        Response r = Response::text(std::move(bytes), "application/octet-stream");
        if (fault == "cut")
            r.cutBodyAt = r.body.size() / 2;
        return r;
    }

    Response statement(const std::string& fault) const {
        std::string bytes;
        if (fault == "nosig")
            return Response::html("<html><body>Not found</body></html>", 404);
        if (!readFile(scene.get("update.file"), &bytes))
            return Response::html("<html><body>Internal Server Error</body></html>", 500);
        const std::string signedPart =
            "korvan-update-statement 2\nversion " + scene.get("update.version") + "\nsize " +
            std::to_string(bytes.size()) + "\nsha256 " + Sha256Hex(bytes) + "\n";
        std::string signature = key->sign(signedPart);
        if (signature.empty())
            return Response::html("<html><body>Internal Server Error</body></html>", 500);
        if (fault == "badsig")
            signature[0] = static_cast<char>(signature[0] ^ 0x01);
        return Response::text(signedPart + "signature " + Base64(signature) + "\n",
                              "text/plain; charset=us-ascii");
    }

    Response handle(const Request& req) {
        const std::string fault = scene.get("update.fault");
        std::string path = req.path;
        if (req.path == "/d/wlan1.htm" || req.path == "/moved/d/wlan1.htm") {
            if (auto faulted = HostFault(fault, OriginOf(scene, "update", req), req, &path))
                return *faulted;
            return info(req, fault);
        }
        if (!scene.get("update.file").empty() && path == filePath())
            return file(fault);
        if (!scene.get("update.file").empty() && path == filePath() + ".sig")
            return statement(fault);
        return Response::html("<html><body>Not found</body></html>", 404);
    }
};

} // namespace

bool addUpdateSite(Testbed& tb, std::string* error) {
    Scene& scene = tb.scene();
    auto host = std::make_shared<UpdateHost>(scene);
    host->key = Ed25519Key::Generate(error);
    if (!host->key)
        return false;
    const std::string keyFile = scene.get("update.pubkey-out");
    if (!keyFile.empty() && !writeFileAtomically(keyFile, Base64(host->key->publicKey()) + "\n")) {
        *error = "cannot write the update public key to " + keyFile;
        return false;
    }
    const std::string offered = scene.get("update.file");
    std::string bytes;
    if (!offered.empty() && !readFile(offered, &bytes)) {
        *error = "cannot read update.file " + offered;
        return false;
    }
    if (!offered.empty() && !validVersion(scene.get("update.version"))) {
        *error = "update.file needs update.version of digits and dots, got \"" +
                 scene.get("update.version") + "\"";
        return false;
    }
    if (scene.get("update.down") == "1")
        return true;
    tb.addServer("update", scene.getInt("update.port", 8083),
                 [host](const Request& req) { return host->handle(req); });
    return true;
}

} // namespace testbed
