# Deployment settings: the remote service's hosts. The default hosts lie under the reserved
# top-level domain ".invalid" (RFC 6761), which never resolves: a build without the service's
# values sends nothing to anyone and its remote-server check fails at once. Test builds set
# loopback values.
set(QUAV_PRODUCTION_HOST "api.quav.invalid" CACHE STRING "production host (HTTPS)")
set(QUAV_TEST_HOST "testapi.quav.invalid" CACHE STRING "test host (HTTPS); also serves releases")
set(QUAV_DEV_ADDRESS "127.10.10.10:8888" CACHE STRING "built-in development address (plain HTTP)")
