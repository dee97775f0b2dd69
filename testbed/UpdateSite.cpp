// The maker's update host. The client sends nothing about its own version:
// the info page is empty for a current client and otherwise holds exactly the
// download address of the offered program; its modules and the headless
// client lie beside it. Next
// to the program lies the signed statement, address + ".sig", which the
// client reads first: seven lines each ending in LF,
//
//   korvan-update-statement 3
//   version <update.version>
//   file Korvan <bytes> <64 lower-case hex digits of its SHA-256>
//   file korvan-webengine.so <bytes> <sha256>
//   file korvan-services.so <bytes> <sha256>
//   file korvan-cli <bytes> <sha256>
//   signature <base64 of the Ed25519 signature over the six lines above, LFs included>
//
// The signing key is made fresh for every run; its public half (base64 of the
// raw 32 bytes) goes to the file named by update.pubkey-out, for the client's
// UpdatePublicKey endpoint setting.
//
//   GET /d/wlan1.htm                   empty, or http://<host>:<port>/d/<version>/Korvan
//   GET /d/<version>/<file of the set> the offered file, read when asked for
//   GET /d/<version>/Korvan.sig        the statement
//
// Scene keys:
//   update.port        8083 (0: any free port)
//   update.host        address in the URLs it hands out (127.0.0.1)
//   update.down = 1    no update host at all (connections refused)
//   update.file        path of the program file to offer; unset: no update
//   update.modules     folder of the modules and korvan-cli offered with it
//                      (default: the program file's folder)
//   update.version     the version the statement states (needed with update.file);
//                      a test offers an older build by stating a lower one
//   update.once = 1    offer once, then the info page is empty again
//   update.pubkey-out  file that receives the public key
//   update.fault       500, redirect, hang: the info page (see HostFault);
//                      url-newline  the address is followed by CR LF
//                      tampered     the program served differs from the one signed
//                      badsig       the signature does not match the statement
//                      nosig        the statement is missing (404)
//                      cut          the program breaks off half way, connection closed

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

const char* const kSetNames[] = {"Korvan", "korvan-webengine.so", "korvan-services.so",
                                 "korvan-cli"};

struct UpdateHost {
    Scene& scene;
    std::unique_ptr<Ed25519Key> key;
    std::atomic<bool> offered{false};

    std::string folderPath() const { return "/d/" + scene.get("update.version") + "/"; }

    // Where the file of the set with that name is read from.
    std::string sourceOf(const std::string& name) const {
        const std::string program = scene.get("update.file");
        if (name == kSetNames[0])
            return program;
        std::string modules = scene.get("update.modules");
        if (modules.empty()) {
            const size_t slash = program.rfind('/');
            modules = slash == std::string::npos ? "." : program.substr(0, slash);
        }
        return modules + "/" + name;
    }

    Response info(const Request& req, const std::string& fault) {
        const bool offering = !scene.get("update.file").empty() &&
                              !(scene.get("update.once") == "1" && offered.exchange(true));
        if (!offering)
            return Response::text("", "text/html");
        const std::string url = OriginOf(scene, "update", req) + folderPath() + kSetNames[0];
        return Response::text(fault == "url-newline" ? url + "\r\n" : url, "text/html");
    }

    Response file(const std::string& name, const std::string& fault) const {
        std::string bytes;
        if (!readFile(sourceOf(name), &bytes)) {
            std::fprintf(stderr, "karu-testbed: cannot read %s\n", sourceOf(name).c_str());
            return Response::html("<html><body>Internal Server Error</body></html>", 500);
        }
        const bool program = name == kSetNames[0];
        if (program && fault == "tampered" && bytes.empty())
            bytes = "\x7f";
        else if (program && fault == "tampered")
            bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
        Response r = Response::text(std::move(bytes), "application/octet-stream");
        if (program && fault == "cut")
            r.cutBodyAt = r.body.size() / 2;
        return r;
    }

    Response statement(const std::string& fault) const {
        if (fault == "nosig")
            return Response::html("<html><body>Not found</body></html>", 404);
        std::string signedPart =
            "korvan-update-statement 3\nversion " + scene.get("update.version") + "\n";
        for (const char* name : kSetNames) {
            std::string bytes;
            if (!readFile(sourceOf(name), &bytes))
                return Response::html("<html><body>Internal Server Error</body></html>", 500);
            signedPart += std::string("file ") + name + " " + std::to_string(bytes.size()) + " " +
                          Sha256Hex(bytes) + "\n";
        }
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
        if (!scene.get("update.file").empty()) {
            for (const char* name : kSetNames)
                if (path == folderPath() + name)
                    return file(name, fault);
            if (path == folderPath() + kSetNames[0] + ".sig")
                return statement(fault);
        }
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
    for (const char* name : kSetNames) {
        std::string bytes;
        if (!offered.empty() && !readFile(host->sourceOf(name), &bytes)) {
            *error = "cannot read " + host->sourceOf(name) + " of the offered update";
            return false;
        }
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
