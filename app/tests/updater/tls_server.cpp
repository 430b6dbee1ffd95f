/*
 * Provides the HTTPS side of the updater tests. TestPki builds a throwaway CA and one server
 * certificate per loopback address with the openssl command line. TlsServer answers a single
 * request on each TLS connection from a table of canned replies keyed by request target. Each
 * socket accepted by the LoopbackListener runs in its own detached coroutine on the shared
 * io_context, so replies must be registered before the client connects. Every target that is read
 * is recorded for the test to inspect. SilentServer accepts connections and holds them without
 * reading, so clients run into their own time-outs.
 */
#include "tls_server.hpp"

#include "common/use_tuple.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <cstdlib>

namespace quav::desktop::updater::test {
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
namespace {}

TestPki::TestPki() {
  // Maps a file name to its path in the scratch directory as a string, because every step below is
  // a shell command built by concatenation.
  auto at = [this](const char* name) { return (dir_.path() / name).string(); };
  // The CA is self-signed, uses P-256 and is valid for two days. CA:TRUE with keyCertSign lets it
  // sign the server certificates below, and -nodes leaves keys unencrypted so later openssl calls
  // need no passphrase.
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
      "/CN=quav-test-ca"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
      " -keyout " +
      at("ca.key") + " -out " + at("ca.pem"));
  for (std::string address : {"127.0.0.1", "127.0.0.2"}) {
    write_file(at(("ext-" + address).c_str()), "subjectAltName=IP:" + address + "\n");
    run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" + address +
        " -keyout " + at(("key-" + address).c_str()) + " -out " + at(("csr-" + address).c_str()));
    // The CSR for each address is signed by the CA made above; -CAcreateserial lets openssl create
    // the serial file on first use.
    run("openssl x509 -req -days 2 -in " + at(("csr-" + address).c_str()) + " -CA " + at("ca.pem") +
        " -CAkey " + at("ca.key") + " -CAcreateserial -extfile " + at(("ext-" + address).c_str()) +
        " -out " + at(("cert-" + address).c_str()));
  }
  ::setenv("SSL_CERT_FILE", ca_file().c_str(), 1);
}

// Builds a fresh context on each call. TlsServer keeps only a reference to it, so the caller must
// keep the returned context alive as long as the server.
net::ssl::context TestPki::server_context(const std::string& address) const {
  net::ssl::context tls(net::ssl::context::tls_server);
  tls.use_certificate_chain_file((dir_.path() / ("cert-" + address)).string());
  tls.use_private_key_file((dir_.path() / ("key-" + address)).string(), net::ssl::context::pem);
  return tls;
}

// Sessions use this server's reply table and target list, so the server must outlive any session
// still running on the io_context.
TlsServer::TlsServer(net::io_context& io, net::ssl::context& tls, unsigned short port)
    : tls_(tls), listener_(io, port, [this, &io](tcp::socket socket) {
        net::co_spawn(io, session(std::move(socket)), net::detached);
      }) {}

net::awaitable<void> TlsServer::session(tcp::socket socket) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls_);
  // A failed handshake, as when the client rejects the certificate, ends the session before any
  // target is recorded.
  if (auto [ec] = co_await stream.async_handshake(net::ssl::stream_base::server, use_tuple); ec)
    co_return;
  beast::flat_buffer buffer;
  http::request<http::empty_body> request;
  if (auto [ec, _] = co_await http::async_read(stream, buffer, request, use_tuple); ec)
    co_return;
  // Every request that is read is recorded, including targets with no reply, which get 404 with an
  // empty body.
  std::string target(request.target());
  targets_.push_back(target);
  auto found = replies_.find(target);
  Reply reply = found != replies_.end() ? found->second : Reply{404, ""};
  // Beast encodes HTTP/1.1 as version 11.
  http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
  response.body() = reply.body;
  if (!reply.location.empty())
    response.set(http::field::location, reply.location);
  // prepare_payload sets Content-Length from the body, and keep_alive(false) adds Connection:
  // close, matching one request per session.
  response.prepare_payload();
  response.keep_alive(false);
  co_await http::async_write(stream, response, use_tuple);
  // Write and shutdown errors are ignored; either way the session simply ends.
  co_await stream.async_shutdown(use_tuple);
}

// Accepted sockets are kept open in held_, so a client sees the connection succeed but never
// receives a byte. They close only when the server is destroyed.
SilentServer::SilentServer(net::io_context& io)
    : listener_(io, 0, [this](tcp::socket socket) { held_.push_back(std::move(socket)); }) {}

} // namespace quav::desktop::updater::test
