# The client's network endpoints are fixed at build time. The defaults are the
# bundled testbed's loopback addresses so that a fresh build works against
# build/karu-testbed out of the box; a distributor passes the operator's values,
# e.g. cmake -DKORVAN_PORTAL_HOST=10.1.2.3 -DKORVAN_PROBE_URL=http://www.example.com
set(KORVAN_PORTAL_HOST "127.0.0.1" CACHE STRING
    "Operator portal host (HTTP on port 8001, HTTPS on port 8443)")
set(KORVAN_PROBE_URL "http://127.0.0.1:8080" CACHE STRING
    "Public home page used as the connectivity probe (http, no trailing slash)")
set(KORVAN_CONTENT_HOST "127.0.0.1:8081" CACHE STRING
    "Maker's content server (ad description, online content pages)")
set(KORVAN_SERVICE_HOST "127.0.0.1:8082" CACHE STRING
    "Maker's statistics and feedback service")
set(KORVAN_UPDATE_HOST "127.0.0.1:8083" CACHE STRING "Host of the update-info page")
set(KORVAN_OPERATOR_HOME_URL "http://127.0.0.1:8081/wlan/" CACHE STRING
    "Operator's WLAN home page")
set(KORVAN_DEFAULT_WEIBO_URL "http://127.0.0.1:8081/weibo/korvan" CACHE STRING
    "Maker's microblog page")
set(KORVAN_PORTAL_CERT_PIN "" CACHE STRING
    "Optional SHA-256 pin (base64) of the portal's TLS certificate public key")
set(KORVAN_UPDATE_PUBLIC_KEY "" CACHE STRING
    "Base64 of the maker's raw Ed25519 public key that signs updates; empty refuses every update")

# A build whose addresses still point at loopback (the testbed's defaults) is
# a testbed build: on a real hotspot its logon waits for a portal that is not
# there. Configure says so loudly, and the build says so where a user looks
# (korvan-cli --version, the 关于 panel, the package's description).
set(KORVAN_TESTBED_SETTINGS)
foreach(setting PORTAL_HOST PROBE_URL CONTENT_HOST SERVICE_HOST UPDATE_HOST OPERATOR_HOME_URL
    DEFAULT_WEIBO_URL)
  if("${KORVAN_${setting}}" MATCHES "^(https?://)?(127\\.[0-9.]+|localhost)([:/]|$)")
    list(APPEND KORVAN_TESTBED_SETTINGS KORVAN_${setting})
  endif()
endforeach()
if(KORVAN_TESTBED_SETTINGS)
  set(KORVAN_TESTBED_BUILD ON)
  set(KORVAN_TESTBED_BUILD_CXX true)
  list(JOIN KORVAN_TESTBED_SETTINGS " " _korvan_testbed_list)
  message(WARNING
    "\n"
    "  ************************************************************************\n"
    "  TESTBED BUILD: the operator's addresses were not given.\n"
    "  ************************************************************************\n"
    "  These settings still point at the bundled testbed on 127.0.0.1:\n"
    "    ${_korvan_testbed_list}\n"
    "  A client built so cannot sign on at a real KARU hotspot; it says it is a\n"
    "  testbed build in korvan-cli --version, its 关于 panel and its package.\n"
    "  For a real build give the operator's addresses, e.g.\n"
    "    scripts/package -DKORVAN_PORTAL_HOST=<portal> -DKORVAN_PROBE_URL=http://<site> ...\n"
    "  (every -D setting: docs/DISTRIBUTING.md, \"The endpoints\").\n")
else()
  set(KORVAN_TESTBED_BUILD OFF)
  set(KORVAN_TESTBED_BUILD_CXX false)
endif()
