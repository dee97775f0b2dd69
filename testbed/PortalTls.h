#pragma once

#include <string>

namespace testbed {

// The portal's HTTPS identity. Either files named in the scene
// (portal.cert, portal.key) or a fresh test CA and a leaf certificate for
// the portal host, written into portal.tls_dir:
//   ca.pem        the CA to trust (tests import it into an NSS database)
//   portal.pem    leaf + CA chain served on 8443
//   portal.key    the leaf's key
//   pin.txt       base64 SHA-256 of the leaf's public key (PortalCertPin)
//   endpoints.ini [endpoints] PortalCertPin=... for KORVAN_ENDPOINTS
struct PortalTlsFiles {
    std::string chain;
    std::string key;
};

bool MakePortalTls(const std::string& dir, const std::string& host, PortalTlsFiles* out,
                   std::string* error);

} // namespace testbed
